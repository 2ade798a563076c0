// files.cpp - the stand-in's file services over POSIX descriptors: open, read, write, size, seek, pipes,
// the standard handles, directory searches and the program's own file name. Platform-specific (posix).
#include "platform/posix/files.h"
#include "platform/posix/handles.h"
#include "platform/posix/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The permissions of a file the stand-in creates: read and write for everyone, less the umask, since a
// Windows file has no owner, group and other bits to take them from.
constexpr mode_t NEWFILE_MODE = 0666;

// An open file or pipe end; the descriptor is closed by CloseHandle (or when the last reference goes).
struct FileObject : standin::KernelObject {
  int fd = -1;
  bool readable = false;
  bool writable = false;
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
  bool close() override {
    int result = ::close(fd);
    fd = -1;
    if (result != 0) {
      SetLastError(standin::win32error(errno));
      return false;
    }
    return true;
  }
};

// A directory search: every matching entry, taken when the search starts, handed out one per call.
struct SearchObject : standin::KernelObject {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

std::string hostpath(const char* name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

void fail(int err) { SetLastError(standin::win32error(err)); }

// A missing file in a folder that exists is ERROR_FILE_NOT_FOUND; a missing folder ERROR_PATH_NOT_FOUND.
void failopen(int err, const std::string& path) {
  if (err == ENOENT) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  fail(err);
}

// Seconds since 1970 as the 100-nanosecond intervals since 1601 that Windows file times count.
FILETIME filetime(const struct timespec& when) {
  uint64_t ticks =
      (static_cast<uint64_t>(when.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(when.tv_nsec) / 100u;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void fillfinddata(WIN32_FIND_DATAA& data, const std::string& name, const struct stat& info) {
  std::memset(&data, 0, sizeof data);
  if (S_ISDIR(info.st_mode)) {
    data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    data.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    data.nFileSizeLow = static_cast<DWORD>(size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  }
  if ((info.st_mode & S_IWUSR) == 0) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  data.ftCreationTime = filetime(info.st_ctim);
  data.ftLastAccessTime = filetime(info.st_atim);
  data.ftLastWriteTime = filetime(info.st_mtim);
  std::strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows wildcard match, case-insensitive as the Windows file system is: "*" any run, "?" one character.
bool wildmatch(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && lower(*pattern) == lower(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

std::shared_ptr<FileObject> findfile(HANDLE file) {
  auto object = standin::findobject<FileObject>(file);
  if (!object || object->fd < 0) SetLastError(ERROR_INVALID_HANDLE);
  return object && object->fd >= 0 ? object : nullptr;
}

} // namespace

namespace standin {

int filedescriptor(HANDLE handle) {
  auto file = standin::findobject<FileObject>(handle);
  return file ? file->fd : -1;
}

} // namespace standin

BOOL CreatePipe(PHANDLE readend, PHANDLE writeend, LPSECURITY_ATTRIBUTES, DWORD) {
  int fds[2];
  if (readend == nullptr || writeend == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Close-on-exec: a child process gets only the handles it is given as its standard ones.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fail(errno);
    return FALSE;
  }
  auto in = std::make_shared<FileObject>();
  in->fd = fds[0];
  in->readable = true;
  auto out = std::make_shared<FileObject>();
  out->fd = fds[1];
  out->writable = true;
  *readend = standin::addhandle(in);
  *writeend = standin::addhandle(out);
  return TRUE;
}

// Only the standard handles given to CreateProcessA reach a child, so inheritance needs no bookkeeping.
BOOL SetHandleInformation(HANDLE handle, DWORD, DWORD) {
  if (!standin::findhandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool readable = (access & GENERIC_READ) != 0;
  bool writable = (access & GENERIC_WRITE) != 0;
  int flags = writable ? (readable ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Without O_NONBLOCK, opening a FIFO waits for its other end, possibly for ever. Wine's CreateFileA
  // opens one at once, with size 0 (and a read then returns no bytes when no writer is connected). The
  // flag is cleared again once the descriptor is open, so the transfers block as usual.
  flags |= O_CLOEXEC | O_NONBLOCK;
  switch (creation) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  std::string path = hostpath(name);
  struct stat before;
  bool existed = ::stat(path.c_str(), &before) == 0;
  int fd = ::open(path.c_str(), flags, NEWFILE_MODE);
  if (fd < 0) {
    failopen(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    fail(errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // Opening a directory as a file is refused, as Windows does without backup semantics.
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->readable = readable;
  file->writable = writable;
  HANDLE handle = standin::addhandle(file);
  bool reopened = existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
  SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  auto file = findfile(handle);
  if (!file) return FALSE;
  if (!file->readable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A file read returns everything up to the count or the end of the file, as Windows does.
  DWORD done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t got = ::read(file->fd, out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      if (read) *read = done;
      return FALSE;
    }
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto file = findfile(handle);
  if (!file) return FALSE;
  if (!file->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  const char* in = static_cast<const char*>(data);
  while (done < count) {
    ssize_t put = ::write(file->fd, in + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(put);
  }
  if (written) *written = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizehigh) {
  auto file = findfile(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat info;
  if (::fstat(file->fd, &info) != 0) {
    fail(errno);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (sizehigh) *sizehigh = static_cast<DWORD>(size >> 32);
  // A size whose low half is all ones is told from a failure by a last error of 0.
  if (static_cast<DWORD>(size) == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distancehigh, DWORD method) {
  auto file = findfile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t move = distancehigh
                     ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distancehigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = ::lseek(file->fd, 0, whence == SEEK_SET ? SEEK_CUR : whence);
  if (base < 0) {
    fail(errno);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = (whence == SEEK_SET ? 0 : static_cast<int64_t>(base)) + move;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    fail(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distancehigh) *distancehigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  if (static_cast<DWORD>(target) == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = findfile(handle);
  if (!file) return FALSE;
  off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(file->fd, here) != 0) {
    fail(errno);
    return FALSE;
  }
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (pattern == nullptr || *pattern == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = hostpath(pattern);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<SearchObject>();
  while (struct dirent* entry = ::readdir(dir)) {
    if (!wildmatch(leaf.c_str(), entry->d_name)) continue;
    struct stat info;
    std::string full = folder + "/" + entry->d_name;
    if (::stat(full.c_str(), &info) != 0) continue;
    WIN32_FIND_DATAA found;
    fillfinddata(found, entry->d_name, info);
    search->entries.push_back(found);
  }
  ::closedir(dir);
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = search->entries[0];
  search->next = 1;
  return standin::addhandle(search);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto search = standin::findobject<SearchObject>(handle);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (!standin::findobject<SearchObject>(handle) || !standin::removehandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
  int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Each stream gets one handle for the run, over a duplicate of its descriptor, so that closing the
  // handle never closes the stream that the C runtime also writes to.
  static std::mutex lock;
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  std::lock_guard<std::mutex> guard(lock);
  if (handles[fd] == nullptr || !standin::findobject<FileObject>(handles[fd])) {
    int copy = ::dup(fd);
    if (copy < 0) {
      SetLastError(standin::win32error(errno));
      return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->fd = copy;
    file->readable = fd == 0;
    file->writable = fd != 0;
    handles[fd] = standin::addhandle(file);
  }
  return handles[fd];
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) {
    fail(errno);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit fills the whole buffer without a terminator; the buffer size is returned.
  DWORD total = static_cast<DWORD>(length);
  if (total >= size) {
    std::memcpy(buffer, path, size);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, total);
  buffer[total] = 0;
  SetLastError(ERROR_SUCCESS);
  return total;
}
