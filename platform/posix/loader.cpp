// loader.cpp - the stand-in's dynamic loading over dlopen/dlsym, with the ordinal exports of the modules the
// kit loads. Platform-specific (posix).
#include "platform/posix/loader.h"
#include "platform/posix/kernel.h"
#include "platform/posix/process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <map>
#include <set>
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

// The stand-in's own modules and the exports that programs bind by name.
struct Builtin {
  const char* module;
  const char* name;
  FARPROC address;
};
template <class F>
FARPROC farproc(F function) {
  FARPROC proc;
  static_assert(sizeof proc == sizeof function, "function pointers have one size here");
  std::memcpy(&proc, &function, sizeof proc);
  return proc;
}
const Builtin builtins[] = {
    {"kernel32", "QueryFullProcessImageNameW", farproc(&standin::QueryFullProcessImageNameW)},
    {"psapi", "GetModuleFileNameExW", farproc(&standin::GetModuleFileNameExW)},
};
// One byte per module: its address is the module's handle.
const char kernel32module = 0, psapimodule = 0;
std::set<std::string> hidden;

// The handle of one of the stand-in's own modules, by base name; null for any other.
HMODULE builtinmodule(const std::string& base) {
  if (base == "kernel32") return reinterpret_cast<HMODULE>(const_cast<char*>(&kernel32module));
  if (base == "psapi") return reinterpret_cast<HMODULE>(const_cast<char*>(&psapimodule));
  return nullptr;
}

const char* builtinname(HMODULE module) {
  if (module == builtinmodule("kernel32")) return "kernel32";
  if (module == builtinmodule("psapi")) return "psapi";
  return nullptr;
}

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
  if (standin::shouldfail("LoadLibraryA")) return nullptr;
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string base = modulebase(name);
  if (HMODULE builtin = builtinmodule(base)) return builtin;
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
  if (standin::shouldfail("GetProcAddress")) return nullptr;
  void* handle = reinterpret_cast<void*>(module);
  if (const char* owner = builtinname(module)) {
    std::lock_guard<std::mutex> guard(lock);
    for (const Builtin& b : builtins) {
      if (!IS_INTRESOURCE(name) && owner == std::string(b.module) && std::strcmp(name, b.name) == 0 &&
          hidden.count(b.name) == 0) {
        return b.address;
      }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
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
  if (standin::shouldfail("FreeLibrary")) return FALSE;
  void* handle = reinterpret_cast<void*>(module);
  if (builtinname(module)) return TRUE;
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

HMODULE GetModuleHandleA(LPCSTR name) {
  HMODULE module = name ? builtinmodule(modulebase(name)) : nullptr;
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

namespace standin {

void hideexport(const char* name, bool missing) {
  std::lock_guard<std::mutex> guard(lock);
  if (missing) {
    hidden.insert(name);
  } else {
    hidden.erase(name);
  }
}

} // namespace standin
