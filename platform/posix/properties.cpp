// properties.cpp - the stand-in's window properties: SetPropA, GetPropA, RemovePropA and EnumPropsExA.
// Platform-specific (posix).
#include "platform/posix/desktopstate.h"

#include <string>
#include <vector>

using namespace standin::desktopstate;

namespace {

// The atom a property name stands for: the atom itself, or the global atom of the string (0 if none).
ATOM propertyatom(LPCSTR name, bool add) {
  if (value(name) <= 0xFFFF) return static_cast<ATOM>(value(name));
  return add ? GlobalAddAtomA(name) : GlobalFindAtomA(name);
}

} // namespace

BOOL SetPropA(HWND window, LPCSTR name, HANDLE data) {
  std::lock_guard<std::recursive_mutex> guard(desktop().lock);
  Window* w = validwindow(window);
  if (!w || !name) {
    if (w) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool bystring = value(name) > 0xFFFF;
  ATOM atom = propertyatom(name, false);
  for (Property& p : w->properties) {
    if (atom && p.atom == atom) {
      p.data = data;
      return TRUE;
    }
  }
  // A string name becomes a global atom that the property holds until it is removed.
  if (bystring) atom = propertyatom(name, true);
  if (!atom) return FALSE;
  if (!bystring && atom >= 0xC000) {
    // An atom name must exist; keep a reference of our own as for a string name.
    char text[256];
    if (!GlobalGetAtomNameA(atom, text, sizeof text)) return FALSE;
    GlobalAddAtomA(text);
  }
  w->properties.push_back(Property{atom, bystring, bystring ? std::string(name) : std::string(), data});
  return TRUE;
}

HANDLE GetPropA(HWND window, LPCSTR name) {
  std::lock_guard<std::recursive_mutex> guard(desktop().lock);
  Window* w = validwindow(window);
  if (!w || !name) return nullptr;
  ATOM atom = propertyatom(name, false);
  for (Property& p : w->properties) {
    if (atom && p.atom == atom) return p.data;
  }
  return nullptr;
}

HANDLE RemovePropA(HWND window, LPCSTR name) {
  std::lock_guard<std::recursive_mutex> guard(desktop().lock);
  Window* w = validwindow(window);
  if (!w || !name) return nullptr;
  ATOM atom = propertyatom(name, false);
  for (auto it = w->properties.begin(); it != w->properties.end(); ++it) {
    if (atom && it->atom == atom) {
      HANDLE data = it->data;
      if (atom >= 0xC000) GlobalDeleteAtom(atom);
      w->properties.erase(it);
      return data;
    }
  }
  return nullptr;
}

int EnumPropsExA(HWND window, PROPENUMPROCEXA proc, LPARAM lparam) {
  std::vector<Property> list;
  {
    std::lock_guard<std::recursive_mutex> guard(desktop().lock);
    Window* w = validwindow(window);
    if (!w) return -1;
    list = w->properties;
  }
  if (list.empty()) return -1;
  // The callback gets a string name in a buffer of its own (valid during the call) and an atom name as
  // the atom, so it may change the window's properties while it runs.
  int result = -1;
  for (Property& p : list) {
    std::string text(p.name);
    text.reserve(16);
    LPSTR name = p.bystring ? text.data() : reinterpret_cast<LPSTR>(static_cast<uintptr_t>(p.atom));
    result = proc(window, name, p.data, static_cast<ULONG_PTR>(lparam));
    if (!result) break;
  }
  return result;
}

int EnumPropsExW(HWND window, PROPENUMPROCEXW proc, LPARAM lparam) {
  std::vector<Property> list;
  {
    std::lock_guard<std::recursive_mutex> guard(desktop().lock);
    Window* w = validwindow(window);
    if (!w) return -1;
    list = w->properties;
  }
  if (list.empty()) return -1;
  // As EnumPropsExA, with each byte of a string name widened to a code unit.
  int result = -1;
  for (Property& p : list) {
    std::basic_string<WCHAR> text = widened(p.name.c_str());
    LPWSTR name = p.bystring ? text.data() : reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(p.atom));
    result = proc(window, name, p.data, static_cast<ULONG_PTR>(lparam));
    if (!result) break;
  }
  return result;
}
