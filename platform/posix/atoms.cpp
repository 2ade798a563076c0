// atoms.cpp - the stand-in's atom tables: the process's local table and the global table, with string atoms
// from 0xC000 and integer atoms named "#N". Platform-specific (posix).
#include "platform/posix/desktopstate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr DWORD ERROR_MORE_DATA_CODE = 234u;

std::string lowered(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One atom table: string atoms from 0xC000, found by number through a vector and by name (case-blind)
// through a hash map, so both lookups take constant time.
class AtomTable {
 public:
  ATOM add(LPCSTR name) {
    std::lock_guard<std::mutex> guard(lock);
    ATOM integer = 0;
    if (integeranswer(name, integer)) return integer;
    std::string text(name);
    if (text.empty() || text.size() > 255) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::string key = lowered(text);
    auto found = bykey.find(key);
    if (found != bykey.end()) {
      ++entries[found->second - 0xC000].references;
      return found->second;
    }
    size_t slot;
    if (!freeslots.empty()) {
      slot = freeslots.back();
      freeslots.pop_back();
    } else {
      if (entries.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      slot = entries.size();
      entries.emplace_back();
    }
    ATOM atom = static_cast<ATOM>(0xC000 + slot);
    entries[slot] = Entry{text, 1, true};
    bykey.emplace(key, atom);
    return atom;
  }

  ATOM find(LPCSTR name) {
    std::lock_guard<std::mutex> guard(lock);
    ATOM integer = 0;
    if (integeranswer(name, integer)) return integer;
    auto found = bykey.find(lowered(name));
    if (found == bykey.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    return found->second;
  }

  // 0 on success, the atom itself on failure (as DeleteAtom reports it).
  ATOM remove(ATOM atom) {
    std::lock_guard<std::mutex> guard(lock);
    if (atom != 0 && atom < 0xC000) return 0;
    Entry* entry = at(atom);
    if (!entry) {
      SetLastError(ERROR_INVALID_HANDLE);
      return atom;
    }
    if (--entry->references == 0) {
      bykey.erase(lowered(entry->name));
      entry->used = false;
      entry->name.clear();
      freeslots.push_back(atom - 0xC000u);
    }
    return 0;
  }

  UINT name(ATOM atom, LPSTR buffer, int size) {
    std::string text;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (atom == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      if (atom < 0xC000) {
        char number[8] = "#";
        text.assign(number, std::to_chars(number + 1, number + sizeof number, atom).ptr);
      } else {
        Entry* entry = at(atom);
        if (!entry) {
          SetLastError(ERROR_INVALID_HANDLE);
          return 0;
        }
        text = entry->name;
      }
    }
    if (!buffer || size <= 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    if (n < text.size()) SetLastError(ERROR_MORE_DATA_CODE);
    return static_cast<UINT>(n);
  }

  // The name of a string atom, or empty; for the stand-in's own use (property names).
  std::string text(ATOM atom) {
    std::lock_guard<std::mutex> guard(lock);
    Entry* entry = at(atom);
    return entry ? entry->name : std::string();
  }

 private:
  struct Entry {
    std::string name;
    unsigned references = 0;
    bool used = false;
  };
  enum Kind { String, Integer, Invalid };

  // MAKEINTATOM values and "#N" texts name integer atoms: N taken modulo 65536, valid from 1 to 0xBFFF.
  static Kind integeratom(LPCSTR name, ATOM& atom) {
    uintptr_t value = reinterpret_cast<uintptr_t>(name);
    if (value <= 0xFFFF) {
      atom = static_cast<ATOM>(value);
    } else if (name[0] == '#' && name[1] != '\0' &&
               std::all_of(name + 1, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; })) {
      unsigned long number = 0;
      for (const char* c = name + 1; *c; ++c) number = (number * 10 + static_cast<unsigned long>(*c - '0')) & 0xFFFFu;
      atom = static_cast<ATOM>(number);
    } else {
      return String;
    }
    return (atom == 0 || atom >= 0xC000) ? Invalid : Integer;
  }

  // True when `name` names an integer atom: then `atom` is the answer, 0 (with the last error set) for an
  // invalid one. False for a string name.
  static bool integeranswer(LPCSTR name, ATOM& atom) {
    switch (integeratom(name, atom)) {
      case Integer:
        return true;
      case Invalid:
        SetLastError(ERROR_INVALID_PARAMETER);
        atom = 0;
        return true;
      case String:
        break;
    }
    return false;
  }

  Entry* at(ATOM atom) {
    if (atom < 0xC000) return nullptr;
    size_t slot = atom - 0xC000u;
    if (slot >= entries.size() || !entries[slot].used) return nullptr;
    return &entries[slot];
  }

  std::mutex lock;
  std::vector<Entry> entries;
  std::unordered_map<std::string, ATOM> bykey;
  std::vector<size_t> freeslots;
};

AtomTable& localatoms() {
  static AtomTable table;
  return table;
}

AtomTable& globalatoms() {
  static AtomTable table;
  return table;
}

} // namespace

namespace standin::desktopstate {

ATOM addglobalatom(LPCSTR name) { return globalatoms().add(name); }
ATOM findglobalatom(LPCSTR name) { return globalatoms().find(name); }
ATOM removeglobalatom(ATOM atom) { return globalatoms().remove(atom); }

} // namespace standin::desktopstate

using namespace standin::desktopstate;

ATOM AddAtomA(LPCSTR name) { return localatoms().add(name); }
ATOM FindAtomA(LPCSTR name) { return localatoms().find(name); }
ATOM DeleteAtom(ATOM atom) { return localatoms().remove(atom); }
UINT GetAtomNameA(ATOM atom, LPSTR name, int size) { return localatoms().name(atom, name, size); }
ATOM GlobalAddAtomA(LPCSTR name) {
  desktop(); // the system class names come first, as they do on a running desktop
  return globalatoms().add(name);
}
ATOM GlobalFindAtomA(LPCSTR name) {
  desktop();
  return globalatoms().find(name);
}
ATOM GlobalDeleteAtom(ATOM atom) { return globalatoms().remove(atom); }
UINT GlobalGetAtomNameA(ATOM atom, LPSTR name, int size) {
  desktop();
  return globalatoms().name(atom, name, size);
}

namespace {

// A name's narrow form for the narrow tables; false when a unit above U+00FF means no atom can have it.
bool narrowname(LPCWSTR name, std::string& text) {
  text.clear();
  for (; *name; ++name) {
    if (*name > 0xFF) return false;
    text.push_back(static_cast<char>(*name));
  }
  return true;
}

UINT widename(UINT length, const char* narrow, LPWSTR name, int size) {
  if (length == 0) return 0;
  std::basic_string<WCHAR> units = widened(narrow);
  return static_cast<UINT>(copywide(units.data(), units.size(), name, size));
}

} // namespace

UINT GetAtomNameW(ATOM atom, LPWSTR name, int size) {
  char narrow[256];
  return widename(localatoms().name(atom, narrow, sizeof narrow), narrow, name, size);
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR name, int size) {
  desktop();
  char narrow[256];
  return widename(globalatoms().name(atom, narrow, sizeof narrow), narrow, name, size);
}

ATOM GlobalFindAtomW(LPCWSTR name) {
  if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) return GlobalFindAtomA(reinterpret_cast<LPCSTR>(name));
  std::string text;
  if (!narrowname(name, text)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return GlobalFindAtomA(text.c_str());
}
