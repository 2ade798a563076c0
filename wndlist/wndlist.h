// wndlist.h - the window and atom dumper: the tree walk, window details, window properties and the atom
// lists, as functions a test can call in-process. Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstdint>
#include <string>

// The context of one enumeration level of the walk.
struct EnumContext {
  uint32_t count; // windows handled so far at this level; the number printed after "win"
  uint32_t depth; // 0 for top-level windows, 1 for their children, ...
  HWND parent;    // the window whose children are enumerated; null at the top level
};

// The context of one window's property enumeration.
struct PropContext {
  uint32_t depth; // indentation level of the property lines (the window's level + 1)
  uint32_t count; // properties printed so far; the number printed after "property"
};

// A handle or pointer as the 32-bit value that the "%08lx" conversions take (the product is 32-bit).
inline DWORD handlevalue(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }

// The walk: every top-level window with its children, then the local and the global atom lists.
// Returns the exit code, always 0.
int wndlistwalk();
// The enumeration callback of EnumWindows and EnumChildWindows; `context` is an EnumContext*.
BOOL CALLBACK wndenumproc(HWND window, LPARAM context);
// The local atom list (GetAtomNameA) or the global one (GlobalGetAtomNameA), with its header.
void listatoms(bool global);
std::string windowtext(HWND window);
std::string windowmodule(HWND window);

// Prints the thread and process, the raw records and the extra bytes; returns the class text.
std::string windowdetails(HWND window);
// The class text from the window's class atom and the class record's name field: a name pointer (above
// 0xFFFF) is quoted; an atom is shown with its global atom name when it has one.
std::string classtext(ATOM atom, LPCSTR classname);

// Prints the property block of a window whose own level is `depth`.
void windowproperties(HWND window, uint32_t depth);
// The enumeration callback of EnumPropsExA; `context` is a PropContext*.
BOOL CALLBACK propenumproc(HWND window, LPSTR name, HANDLE data, ULONG_PTR context);
std::string propertyname(LPCSTR name);
std::string propertyvalue(const void* data);
bool isnarrowtext(const void* pointer);
bool iswidetext(const void* pointer);
size_t readableprefix(const void* pointer, size_t count);
