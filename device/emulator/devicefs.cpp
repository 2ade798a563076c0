// devicefs.cpp - device paths confined to the device root, device file writes made durable on close, and the
// device library files that CeRapiInvoke runs. Linux-only (device emulator).
//
// A device library is a text file of the emulator's own format:
//   DEVLIB 1
//   version 23
//   export TXGetVersion version
//   export TXOther 0x80004005
// An export answers either the library's version or a fixed 32-bit status.
#include "device/emulator/devicefs.h"
#include "device/emulator/state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t errorof(int err) {
  switch (err) {
    case ENOENT:
      return CE_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return CE_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return CE_ERROR_ACCESS_DENIED;
    case ENOSPC:
      return CE_ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return CE_ERROR_INVALID_NAME;
    default:
      return CE_ERROR_GEN_FAILURE;
  }
}

size_t utf16length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n; // a character outside the basic plane takes two UTF-16 units
  }
  return n;
}

// Finds the existing entry of `dir` whose name matches `name` case-insensitively (ASCII letters).
bool findentry(const std::string& dir, const std::string& name, std::string& actual) {
  struct stat st;
  std::string direct = dir + "/" + name;
  if (::lstat(direct.c_str(), &st) == 0) {
    actual = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string want = lowercase(name);
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (lowercase(e->d_name) == want) {
      actual = e->d_name;
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool isdirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool resolvedevicepath(const std::string& root, const std::string& path, std::string& host, bool& parentexists,
                       uint32_t& error) {
  error = CE_ERROR_INVALID_NAME;
  parentexists = false;
  if (path.empty() || path[0] != '\\' || utf16length(path) > 259) return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == '/' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return false;
  // "\" alone is the root; one trailing backslash may close a directory path. Any other empty component
  // ("\\server\share", "\a\\b") is refused.
  std::string body = path.substr(1);
  if (!body.empty() && body.back() == '\\') body.pop_back();
  std::vector<std::string> parts;
  if (!body.empty()) {
    size_t start = 0;
    while (true) {
      size_t end = body.find('\\', start);
      std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
      parts.push_back(std::move(part));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else if (path.size() > 1) {
    return false; // "\\"
  }
  host = root;
  parentexists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string actual;
    if (parentexists && findentry(host, parts[i], actual)) {
      host += "/" + actual;
      if (i + 1 < parts.size() && !isdirectory(host)) parentexists = false;
    } else {
      host += "/" + parts[i];
      if (i + 1 < parts.size()) parentexists = false;
    }
  }
  error = 0;
  return true;
}

bool preparedevicefiles(const std::string& datadir, DeviceFiles& files, std::string& reason) {
  files.root = datadir + "/root";
  files.spool = datadir + "/spool";
  for (const std::string& d : {files.root, files.root + "/Windows", files.spool}) {
    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
      reason = "cannot create " + d + ": " + std::strerror(errno);
      return false;
    }
  }
  // Files that were being written when an earlier run ended were never acknowledged as closed.
  if (DIR* d = ::opendir(files.spool.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ::unlink((files.spool + "/" + e->d_name).c_str());
    ::closedir(d);
  }
  syncdirectory(files.root);
  syncdirectory(datadir);
  return true;
}

uint32_t deviceattributes(const DeviceFiles& files, const std::string& devicepath, uint32_t& error) {
  std::string host;
  bool parent = false;
  if (!resolvedevicepath(files.root, devicepath, host, parent, error)) return CE_INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    error = parent ? CE_ERROR_FILE_NOT_FOUND : CE_ERROR_PATH_NOT_FOUND;
    return CE_INVALID_FILE_ATTRIBUTES;
  }
  error = 0;
  // A file is an archive: written since its creation.
  return S_ISDIR(st.st_mode) ? CE_FILE_ATTRIBUTE_DIRECTORY : CE_FILE_ATTRIBUTE_ARCHIVE;
}

uint32_t devicecreate(const DeviceFiles& files, std::map<uint32_t, OpenFile>& open, const std::string& devicepath,
                      uint32_t access, uint32_t creation, uint32_t& error) {
  std::string host;
  bool parent = false;
  if (!resolvedevicepath(files.root, devicepath, host, parent, error)) return 0;
  if (!(access & CE_GENERIC_WRITE) || (creation != CE_CREATE_NEW && creation != CE_CREATE_ALWAYS)) {
    error = CE_ERROR_NOT_SUPPORTED; // the device offers writing new files only
    return 0;
  }
  if (!parent) {
    error = CE_ERROR_PATH_NOT_FOUND;
    return 0;
  }
  if (host == files.root || isdirectory(host)) {
    error = CE_ERROR_ACCESS_DENIED;
    return 0;
  }
  struct stat st;
  if (creation == CE_CREATE_NEW && ::lstat(host.c_str(), &st) == 0) {
    error = CE_ERROR_FILE_EXISTS;
    return 0;
  }
  static uint64_t serial = 0;
  uint32_t handle = 4;
  while (open.count(handle)) handle += 4;
  OpenFile f;
  f.spoolpath = files.spool + "/" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".part";
  f.finalpath = host;
  f.fd = ::open(f.spoolpath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (f.fd < 0) {
    error = errorof(errno);
    return 0;
  }
  open[handle] = std::move(f);
  error = 0;
  return handle;
}

bool devicewrite(std::map<uint32_t, OpenFile>& open, uint32_t handle, const std::string& bytes, uint32_t& written,
                 uint32_t& error) {
  written = 0;
  auto it = open.find(handle);
  if (it == open.end()) {
    error = CE_ERROR_INVALID_HANDLE;
    return false;
  }
  if (bytes.size() > DEVICE_FILE_LIMIT - it->second.size) {
    error = CE_ERROR_DISK_FULL;
    return false;
  }
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(it->second.fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errorof(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    written += static_cast<uint32_t>(w);
    it->second.size += static_cast<uint64_t>(w);
  }
  error = 0;
  return true;
}

bool deviceclose(std::map<uint32_t, OpenFile>& open, uint32_t handle, uint32_t& error) {
  auto it = open.find(handle);
  if (it == open.end()) {
    error = CE_ERROR_INVALID_HANDLE;
    return false;
  }
  OpenFile f = std::move(it->second);
  open.erase(it);
  bool ok = ::fsync(f.fd) == 0;
  int err = errno;
  ::close(f.fd);
  if (ok && ::rename(f.spoolpath.c_str(), f.finalpath.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(f.spoolpath.c_str());
    error = errorof(err);
    return false;
  }
  std::string dir = f.finalpath.substr(0, f.finalpath.find_last_of('/'));
  syncdirectory(dir);
  error = 0;
  return true;
}

void devicediscard(std::map<uint32_t, OpenFile>& open, uint32_t handle) {
  auto it = open.find(handle);
  if (it == open.end()) return;
  ::close(it->second.fd);
  ::unlink(it->second.spoolpath.c_str());
  open.erase(it);
}

int32_t deviceinvoke(const DeviceFiles& files, const std::string& library, const std::string& function,
                     bool deniedbypolicy, uint32_t& error) {
  std::string host;
  bool parent = false;
  if (!resolvedevicepath(files.root, library, host, parent, error)) return RAPI_E_FAIL;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = CE_ERROR_FILE_NOT_FOUND;
    return RAPI_E_FAIL;
  }
  if (deniedbypolicy) {
    error = CE_ERROR_ACCESS_DENIED;
    return RAPI_E_FAIL;
  }
  error = CE_ERROR_BAD_EXE_FORMAT;
  if (st.st_size > 65536) return RAPI_E_FAIL;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = errorof(errno);
    return RAPI_E_FAIL;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (got != static_cast<ssize_t>(text.size())) return RAPI_E_FAIL;

  std::istringstream in(text);
  std::string line;
  bool header = false, hasversion = false;
  uint32_t version = 0;
  std::map<std::string, std::string> exports;
  auto number = [](const std::string& s, uint32_t& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || x > 0xFFFFFFFFull || s[0] == '-' || s[0] == '+') return false;
    v = static_cast<uint32_t>(x);
    return true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string w1, w2, w3, extra;
    words >> w1 >> w2 >> w3 >> extra;
    if (!header) {
      if (w1 != "DEVLIB" || w2 != "1" || !w3.empty()) return RAPI_E_FAIL;
      header = true;
    } else if (w1 == "version" && !w2.empty() && w3.empty()) {
      if (!number(w2, version)) return RAPI_E_FAIL;
      hasversion = true;
    } else if (w1 == "export" && !w2.empty() && !w3.empty() && extra.empty()) {
      uint32_t v = 0;
      if (w3 != "version" && !number(w3, v)) return RAPI_E_FAIL;
      exports[w2] = w3;
    } else {
      return RAPI_E_FAIL;
    }
  }
  if (!header || !hasversion) return RAPI_E_FAIL;
  auto it = exports.find(function);
  if (it == exports.end()) {
    error = CE_ERROR_PROC_NOT_FOUND;
    return RAPI_E_FAIL;
  }
  error = 0;
  uint32_t v = version;
  if (it->second != "version") number(it->second, v);
  return static_cast<int32_t>(v);
}
