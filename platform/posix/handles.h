// handles.h - the stand-in's table of kernel object handles, shared by its mutexes, files and searches. Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
#include <memory>

namespace standin {

struct KernelObject {
  virtual ~KernelObject() = default;
  // Called by CloseHandle before the handle is forgotten; false makes CloseHandle fail (last error already set).
  virtual bool close() { return true; }
  // WaitForSingleObject on the object; objects that cannot be waited for fail with ERROR_INVALID_HANDLE.
  virtual DWORD wait(DWORD milliseconds);
};

// Stores the object and returns its new handle (a multiple of 4, never null or INVALID_HANDLE_VALUE).
HANDLE addhandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findhandle(HANDLE handle);
// Removes the handle from the table; false if it was not there.
bool removehandle(HANDLE handle);

template <class T>
std::shared_ptr<T> findobject(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(findhandle(handle));
}

} // namespace standin
