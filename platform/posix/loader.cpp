// loader.cpp - the stand-in's dynamic loading over dlopen/dlsym, with the ordinal exports of the modules the
// kit loads. Platform-specific (posix).
#include "platform/posix/loader.h"
#include "platform/posix/kernel.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <map>
#include <string>

namespace {

struct Ordinal {
  const char* module; // lower-case base name without ".dll"
  unsigned ordinal;
  const char* symbol;
};
const Ordinal ordinals[] = {{"rapi", 25, "CeProcessConfig"}};

std::mutex lock;
std::map<void*, unsigned> loaded; // handles given out, with their count of loads not yet released

std::string programdirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "C:\\dir\\Rapi.DLL" -> "rapi"
std::string modulebase(const char* name) {
  std::string s = name;
  size_t cut = s.find_last_of("\\/");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
  return s;
}

// The module base name of a handle, found through one of its symbols' addresses.
std::string modulename(void* handle) {
  for (const Ordinal& o : ordinals) {
    void* sym = ::dlsym(handle, o.symbol);
    Dl_info info;
    if (sym != nullptr && ::dladdr(sym, &info) != 0 && info.dli_fname != nullptr) {
      std::string file = info.dli_fname;
      size_t slash = file.find_last_of('/');
      file = slash == std::string::npos ? file : file.substr(slash + 1);
      if (file == std::string("lib") + o.module + ".so") return o.module;
    }
  }
  return {};
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string base = modulebase(name);
  std::string path = programdirectory() + "/lib" + base + ".so";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock);
  ++loaded[handle];
  return reinterpret_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  void* handle = reinterpret_cast<void*>(module);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (module == nullptr || loaded.count(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  const char* symbol = name;
  if (!IS_INTRESOURCE(name)) {
    // An export that has only an ordinal has no name to be found by.
    std::string owner = modulename(handle);
    for (const Ordinal& o : ordinals)
      if (owner == o.module && std::strcmp(name, o.symbol) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
      }
  } else {
    auto ordinal = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name));
    std::string owner = modulename(handle);
    symbol = nullptr;
    for (const Ordinal& o : ordinals)
      if (o.ordinal == ordinal && owner == o.module) symbol = o.symbol;
    if (symbol == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc;
  static_assert(sizeof proc == sizeof address, "function and data pointers have one size here");
  std::memcpy(&proc, &address, sizeof proc);
  return proc;
}

BOOL FreeLibrary(HMODULE module) {
  void* handle = reinterpret_cast<void*>(module);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (module == nullptr || loaded.count(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // Each LoadLibraryA is matched by one dlclose, as each load is matched by one release.
  ::dlclose(handle);
  std::lock_guard<std::mutex> guard(lock);
  auto it = loaded.find(handle);
  if (it != loaded.end() && --it->second == 0) loaded.erase(it);
  return TRUE;
}
