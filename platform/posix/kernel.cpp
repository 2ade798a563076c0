// kernel.cpp - the stand-in's kernel services: thread-local last error, handle table, unnamed mutexes,
// system message texts, time, version and the debugger and message-box outputs. Platform-specific (posix).
#include "platform/posix/handles.h"
#include "platform/posix/kernel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>
#include <sys/time.h>

namespace {

thread_local DWORD lasterror = 0;

std::mutex handlelock;
std::map<uintptr_t, std::shared_ptr<standin::KernelObject>> handles;
uintptr_t nexthandle = 0x100;

// A Win32 mutex: owned by one thread at a time, recursively; a thread that ends while owning it
// is not tracked (the kit never relies on abandonment).
struct Mutex : standin::KernelObject {
  std::mutex lock;
  std::condition_variable freed;
  DWORD owner = 0;
  unsigned depth = 0;
  DWORD wait(DWORD milliseconds) override;
};

// A Win32 event: signalled or not; a wait on an auto-reset event takes the signal with it.
struct Event : standin::KernelObject {
  std::mutex lock;
  std::condition_variable signalled;
  bool manualreset = false;
  bool set = false;

  DWORD wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> guard(lock);
    auto isset = [&] { return set; };
    if (milliseconds == INFINITE) {
      signalled.wait(guard, isset);
    } else if (!signalled.wait_for(guard, std::chrono::milliseconds(milliseconds), isset)) {
      return WAIT_TIMEOUT;
    }
    if (!manualreset) set = false;
    return WAIT_OBJECT_0;
  }
};

// Windows' own texts for the codes this stand-in can report, each ending in CR LF as the real ones do.
const std::map<DWORD, const char*>& messages() {
  static const std::map<DWORD, const char*> table = {
      {0, "The operation completed successfully.\r\n"},
      {1, "Incorrect function.\r\n"},
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {4, "The system cannot open the file.\r\n"},
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {8, "Not enough memory resources are available to process this command.\r\n"},
      {14, "Not enough memory resources are available to complete this operation.\r\n"},
      {18, "There are no more files.\r\n"},
      {19, "The media is write protected.\r\n"},
      {24, "The program issued a command but the command length is incorrect.\r\n"},
      {32, "The process cannot access the file because it is being used by another process.\r\n"},
      {38, "Reached the end of the file.\r\n"},
      {50, "The request is not supported.\r\n"},
      {80, "The file exists.\r\n"},
      {87, "The parameter is incorrect.\r\n"},
      {109, "The pipe has been ended.\r\n"},
      {112, "There is not enough space on the disk.\r\n"},
      {122, "The data area passed to a system call is too small.\r\n"},
      {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
      {126, "The specified module could not be found.\r\n"},
      {127, "The specified procedure could not be found.\r\n"},
      {145, "The directory is not empty.\r\n"},
      {183, "Cannot create a file when that file already exists.\r\n"},
      {206, "The filename or extension is too long.\r\n"},
      {487, "Attempt to access invalid address.\r\n"},
      {998, "Invalid access to memory location.\r\n"},
      {1400, "Invalid window handle.\r\n"},
      {1407, "Cannot find window class.\r\n"},
      {1410, "Class already exists.\r\n"},
      {1411, "Class does not exist.\r\n"},
      {1413, "Invalid index.\r\n"},
      {1460, "This operation returned because the timeout period expired.\r\n"},
      {10053, "An established connection was aborted by the software in your host machine.\r\n"},
      {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
      {10060,
       "A connection attempt failed because the connected party did not properly respond after a period of "
       "time, or established connection failed because connected host has failed to respond.\r\n"},
      {10061, "No connection could be made because the target machine actively refused it.\r\n"},
      {0x80004005u, "Unspecified error\r\n"},
      {0x80070005u, "Access is denied.\r\n"},
      {0x8007000Eu, "Not enough memory resources are available to complete this operation.\r\n"},
      {0x80070057u, "The parameter is incorrect.\r\n"},
  };
  return table;
}

} // namespace

namespace standin {

const char* systemmessage(DWORD code) {
  // A Win32 error wrapped as an HRESULT (facility 7) has the text of the plain code.
  const auto& table = messages();
  auto it = table.find(code);
  if (it == table.end() && (code & 0xFFFF0000u) == 0x80070000u) it = table.find(code & 0xFFFFu);
  return it == table.end() ? nullptr : it->second;
}

DWORD win32error(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

HANDLE addhandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> guard(handlelock);
  uintptr_t value = nexthandle;
  nexthandle += 4;
  handles[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findhandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(handlelock);
  auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == handles.end() ? nullptr : it->second;
}

bool removehandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(handlelock);
  return handles.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

} // namespace standin

DWORD GetLastError() { return lasterror; }
void SetLastError(DWORD code) { lasterror = code; }

// No debugger is attached: the text is dropped.
void OutputDebugStringA(LPCSTR) {}

// Nobody is there to answer: the box is confirmed at once.
int MessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialowner, LPCSTR name) {
  if (name != nullptr) { // named mutexes span processes; the kit never asks for one
    lasterror = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  auto mutex = std::make_shared<Mutex>();
  if (initialowner) {
    mutex->owner = GetCurrentThreadId();
    mutex->depth = 1;
  }
  lasterror = 0;
  return standin::addhandle(mutex);
}

DWORD standin::KernelObject::wait(DWORD) {
  lasterror = ERROR_INVALID_HANDLE;
  return WAIT_FAILED;
}

DWORD Mutex::wait(DWORD milliseconds) {
  DWORD self = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(lock);
  auto available = [&] { return depth == 0 || owner == self; };
  if (milliseconds == INFINITE) {
    freed.wait(guard, available);
  } else if (!freed.wait_for(guard, std::chrono::milliseconds(milliseconds), available)) {
    return WAIT_TIMEOUT;
  }
  owner = self;
  ++depth;
  return WAIT_OBJECT_0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = standin::findhandle(handle);
  if (!object) {
    lasterror = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  return object->wait(milliseconds);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = standin::findobject<Mutex>(handle);
  if (!mutex) {
    lasterror = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(mutex->lock);
  if (mutex->depth == 0 || mutex->owner != GetCurrentThreadId()) {
    lasterror = ERROR_NOT_OWNER;
    return FALSE;
  }
  if (--mutex->depth == 0) {
    mutex->owner = 0;
    mutex->freed.notify_all();
  }
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualreset, BOOL initialstate, LPCSTR name) {
  if (name != nullptr) { // named events span processes; the kit never asks for one
    lasterror = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  auto event = std::make_shared<Event>();
  event->manualreset = manualreset != FALSE;
  event->set = initialstate != FALSE;
  lasterror = 0;
  return standin::addhandle(event);
}

BOOL SetEvent(HANDLE handle) {
  auto event = standin::findobject<Event>(handle);
  if (!event) {
    lasterror = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(event->lock);
  event->set = true;
  event->signalled.notify_all();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  auto object = standin::findhandle(handle);
  if (!object) {
    lasterror = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  bool closed = object->close();
  standin::removehandle(handle);
  return closed ? TRUE : FALSE;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageid, DWORD, LPSTR buffer, DWORD size, va_list*) {
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? standin::systemmessage(messageid) : nullptr;
  if (text == nullptr) {
    lasterror = ERROR_MR_MID_NOT_FOUND;
    return 0;
  }
  size_t length = std::strlen(text);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // The caller passes the address of its pointer in place of the buffer.
    char* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, text, length + 1);
    *reinterpret_cast<char**>(buffer) = copy;
    return static_cast<DWORD>(length);
  }
  if (buffer == nullptr || size <= length) {
    lasterror = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageid, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? standin::systemmessage(messageid) : nullptr;
  if (text == nullptr || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
    lasterror = text == nullptr ? 317 : ERROR_INVALID_PARAMETER; // 317: ERROR_MR_MID_NOT_FOUND
    return 0;
  }
  size_t length = std::strlen(text);
  if (buffer == nullptr || size <= length) {
    lasterror = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  for (size_t i = 0; i <= length; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  return static_cast<DWORD>(length);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (memory == nullptr) lasterror = ERROR_NOT_ENOUGH_MEMORY;
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

void GetLocalTime(LPSYSTEMTIME time) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}

DWORD GetTickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != OSVERSIONINFOEXA_SIZE)) {
    lasterror = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // The stand-in reports itself as Windows 6.1, build 7601, NT platform.
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
