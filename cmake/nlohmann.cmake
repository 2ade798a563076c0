# nlohmann/json, header-only, from the distribution's package (nlohmann-json3-dev), as the target nlohmann_json::nlohmann_json on both builds. Portable build logic.
if(NOT WIN32)
  find_package(nlohmann_json 3.11 REQUIRED CONFIG)
else()
  # The toolchain confines find_package to the mingw root, and the Windows compiler must not see the host's
  # /usr/include: the header is found on the host and reached through a directory that holds only it.
  find_path(KIT_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(kit_nlohmann_dir ${CMAKE_BINARY_DIR}/thirdparty/include)
  file(MAKE_DIRECTORY ${kit_nlohmann_dir})
  file(CREATE_LINK ${KIT_NLOHMANN_INCLUDE}/nlohmann ${kit_nlohmann_dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${kit_nlohmann_dir})
endif()
