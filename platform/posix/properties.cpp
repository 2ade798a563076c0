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

namespace {

// The properties of a window as of the call, each handed to the callback with its name text in a buffer of
// its own (valid during the call) or, for an atom name, the atom; so the callback may change the window's
// properties while it runs. -1 for a window without properties.
template <class Text, class Proc>
int enumproperties(HWND window, Proc proc, LPARAM lparam, Text (*nametext)(const std::string&)) {
  std::vector<Property> list;
  {
    std::lock_guard<std::recursive_mutex> guard(desktop().lock);
    Window* w = validwindow(window);
    if (!w) return -1;
    list = w->properties;
  }
  if (list.empty()) return -1;
  int result = -1;
  for (Property& p : list) {
    Text text = nametext(p.name);
    auto name = p.bystring ? text.data() : reinterpret_cast<typename Text::pointer>(static_cast<uintptr_t>(p.atom));
    result = proc(window, name, p.data, static_cast<ULONG_PTR>(lparam));
    if (!result) break;
  }
  return result;
}

std::string narrowname(const std::string& name) {
  std::string text(name);
  text.reserve(16);
  return text;
}

// Each byte of a string name widened to a code unit.
std::basic_string<WCHAR> widename(const std::string& name) { return widened(name.c_str()); }

} // namespace

int EnumPropsExA(HWND window, PROPENUMPROCEXA proc, LPARAM lparam) {
  return enumproperties(window, proc, lparam, narrowname);
}

int EnumPropsExW(HWND window, PROPENUMPROCEXW proc, LPARAM lparam) {
  return enumproperties(window, proc, lparam, widename);
}
