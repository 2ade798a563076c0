// devicepath_fuzz.cpp - libFuzzer target: the mapping of device paths to host paths below the device root;
// no mapped path may leave the root. Linux-only (device emulator).
//
// Input: the device path (UTF-8 bytes, as the wire delivers it). The root is a temporary directory with a
// few directories and files whose names differ from the paths' in case.
#include "device/emulator/devicefs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string makeroot() {
  char pattern[] = "/tmp/devicepath-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  const std::string root = std::string(pattern) + "/root";
  for (const char* d : {"", "/Windows", "/Windows/System", "/My Documents", "/Program Files"})
    if (mkdir((root + d).c_str(), 0755) != 0) std::abort();
  for (const char* f : {"/Windows/Tavrix.dll", "/readme.txt", "/My Documents/Notes"}) {
    FILE* file = std::fopen((root + f).c_str(), "w");
    if (file == nullptr) std::abort();
    std::fclose(file);
  }
  return root;
}

const std::string& root() {
  static const std::string path = makeroot();
  return path;
}

void removeroot() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(root()).parent_path(), ignored);
}

// The canonical form of the longest existing prefix of `path`.
std::string canonicalprefix(std::string path) {
  while (true) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
  }
}

bool under(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    root();
    std::atexit(removeroot);
    return true;
  }();
  (void)prepared;
  const std::string devicepath(reinterpret_cast<const char*>(data), size);
  std::string host = "unchanged";
  bool parentexists = true;
  uint32_t error = 0;
  if (!resolvedevicepath(root(), devicepath, host, parentexists, error)) {
    if (error == 0) std::abort(); // a refusal always names its error
    return 0;
  }
  if (error != 0) std::abort();
  // The host path is the root or below it, and none of its components climbs or stays in place.
  if (!under(host, root())) std::abort();
  const std::string below = host.substr(root().size());
  for (size_t at = 0; at < below.size();) {
    const size_t next = std::min(below.find('/', at + 1), below.size());
    const std::string part = below.substr(at + 1, next - at - 1);
    if (below[at] != '/' || part.empty() || part == "." || part == "..") std::abort();
    at = next;
  }
  // What exists of it on the host is inside the root as well, links followed.
  static const std::string canonicalroot = canonicalprefix(root());
  if (!under(canonicalprefix(host), canonicalroot)) std::abort();
  return 0;
}
