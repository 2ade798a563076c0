// properties.cpp - the property lines of a window and the guarded renderings of property names and
// values, which never read a byte that a probe did not find readable. Portable.
#include "support/debug.h"
#include "wndlist/wndlist.h"

#include <algorithm>

namespace {

constexpr size_t DUMP_BYTES = 16;
// The probe asks about at most this many bytes at a time, so that a long run costs one system call per
// step rather than per byte.
constexpr uintptr_t PROBE_STEP = 4096;
// The longest line the debug output passes on whole; a longer text is cut there.
constexpr size_t LINE_LIMIT = FORMAT_LIMIT;
// Marks a text rendering shortened to fit its line.
constexpr const char* SHORTENED = "...";

// Tells readable bytes from unreadable ones without touching memory that must not be touched. A region
// query comes first: only committed, readable pages that are not guard pages are probed at all. A probe
// would touch a guard page, which under Wine ends the process (IsBadReadPtr there catches access
// violations only) and elsewhere fires the guard, which is then gone for the page's owner. IsBadReadPtr
// then has the last word on what the region query allows. One Probe serves one rendering; it remembers
// the run of bytes it last found readable.
class Probe {
 public:
  bool readable(const uint8_t* at, size_t count) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(at);
    if (count == 0) return true;
    if (begin + count < begin) return false;
    uintptr_t end = begin + count;
    while (begin < end) {
      if (begin >= known.begin && begin < known.end) {
        begin = known.end;
      } else if (!probe(begin)) {
        return false;
      }
    }
    return true;
  }

 private:
  // Makes `known` a readable run that starts at `at`; false when the byte at `at` is not readable.
  bool probe(uintptr_t at) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || !readableprotection(info.Protect)) return false;
    uintptr_t regionleft = info.RegionSize - (at - reinterpret_cast<uintptr_t>(info.BaseAddress));
    uintptr_t count = std::min(PROBE_STEP - at % PROBE_STEP, regionleft);
    if (count == 0 || IsBadReadPtr(reinterpret_cast<const void*>(at), count)) return false;
    known = {at, at + count};
    return true;
  }

  static bool readableprotection(DWORD protect) {
    if (protect & PAGE_GUARD) return false;
    switch (protect & 0xFFu) {
      case PAGE_READONLY:
      case PAGE_READWRITE:
      case PAGE_WRITECOPY:
      case PAGE_EXECUTE_READ:
      case PAGE_EXECUTE_READWRITE:
      case PAGE_EXECUTE_WRITECOPY:
        return true;
      default:
        return false;
    }
  }

  struct Run {
    uintptr_t begin = 0, end = 0;
  } known;
};

// Every read of a property's memory goes through here, after a probe found the byte readable. The probe,
// not the sanitizer, guards these reads: an instrumented read of an address the sanitizer does not own
// (its own shadow memory, say) would fault in the sanitizer's check although the byte is readable.
[[gnu::no_sanitize_address]] uint8_t peek(const uint8_t* at) { return *at; }

bool printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

int indent(uint32_t depth) { return static_cast<int>(3 * depth); }

// The narrow and wide walks; each byte is probed before it is read. On success `length` is the count
// of characters before the terminator.
bool narrowwalk(Probe& probe, const uint8_t* at, size_t& length) {
  for (length = 0;; ++length, ++at) {
    if (!probe.readable(at, 1)) return false;
    uint8_t byte = peek(at);
    if (byte == 0) return true;
    if (!printable(byte)) return false;
  }
}

bool widewalk(Probe& probe, const uint8_t* at, size_t& length) {
  for (length = 0;; ++length, at += 2) {
    if (!probe.readable(at, 2)) return false;
    if (peek(at + 1) != 0) return false;
    uint8_t low = peek(at);
    if (low == 0) return true;
    if (!printable(low)) return false;
  }
}

size_t readableprefix(Probe& probe, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!probe.readable(bytes + i, 1)) return i;
  }
  return count;
}

// How many characters of a text of `length` characters a rendering with `quoting` characters around it
// shows within `limit`: all of them, or fewer followed by the marker.
size_t shown(size_t length, size_t quoting, size_t limit, bool& shortened) {
  size_t marker = std::char_traits<char>::length(SHORTENED);
  shortened = quoting + length > limit;
  if (!shortened) return length;
  return limit > quoting + marker ? limit - quoting - marker : 0;
}

} // namespace

bool isnarrowtext(const void* pointer) {
  Probe probe;
  size_t length;
  return narrowwalk(probe, static_cast<const uint8_t*>(pointer), length);
}

bool iswidetext(const void* pointer) {
  Probe probe;
  size_t length;
  return widewalk(probe, static_cast<const uint8_t*>(pointer), length);
}

size_t readableprefix(const void* pointer, size_t count) {
  Probe probe;
  return readableprefix(probe, static_cast<const uint8_t*>(pointer), count);
}

std::string propertyname(LPCSTR name) {
  // A name whose first 4 bytes cannot be read is an atom in the low word, not a string.
  Probe probe;
  if (!probe.readable(reinterpret_cast<const uint8_t*>(name), 4)) return stringformat("%08lx", handlevalue(name));
  return stringformat("'%s'", name);
}

std::string propertyvalue(const void* data, size_t limit) {
  Probe probe;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!probe.readable(bytes, 4)) return stringformat("%08lx", handlevalue(data));
  // The text or bytes are copied once, through the probed reads, and rendered from the copy: the
  // rendering then shows exactly what the walk found printable, even if the memory changes meanwhile.
  // A text longer than `limit` allows is shortened and marked, inside its quotes.
  size_t length = 0;
  bool shortened = false;
  if (widewalk(probe, bytes, length)) {
    widestring text(shown(length, 3, limit, shortened), 0);
    for (size_t i = 0; i < text.size(); ++i) text[i] = peek(bytes + 2 * i);
    return stringformat("L'%ls%s'", text.c_str(), shortened ? SHORTENED : "");
  }
  if (narrowwalk(probe, bytes, length)) {
    std::string text(shown(length, 2, limit, shortened), '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(peek(bytes + i));
    return stringformat("'%s%s'", text.c_str(), shortened ? SHORTENED : "");
  }
  ByteVector prefix(readableprefix(probe, bytes, DUMP_BYTES));
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = peek(bytes + i);
  return stringformat("%08lx: ", handlevalue(data)) + quoteddump(prefix, "\r\n\t\"'", false);
}

BOOL CALLBACK propenumproc(HWND window, LPSTR name, HANDLE data, ULONG_PTR context) {
  PropContext& c = *reinterpret_cast<PropContext*>(context);
  if (c.count == 0 && c.depth != 0) {
    debugprint("%*sproperties of wnd%08lx {\n", indent(c.depth) - 3, "", handlevalue(window));
  }
  // The value gets what the line leaves it, so that the line keeps its closing quote and line feed.
  std::string text = propertyname(name);
  std::string head = stringformat("%*sproperty%02d %s=", indent(c.depth), "", c.count, text.c_str());
  size_t room = LINE_LIMIT - std::min(LINE_LIMIT, head.size() + 1);
  std::string value = propertyvalue(data, room);
  debugprint("%s%s\n", head.c_str(), value.c_str());
  ++c.count;
  return TRUE;
}

void windowproperties(HWND window, uint32_t depth) {
  PropContext c{depth + 1, 0};
  if (EnumPropsExA(window, propenumproc, reinterpret_cast<LPARAM>(&c)) == -1) {
    debugprint("%*s- no properties found\n", indent(depth), "", handlevalue(window));
  }
  if (c.count != 0) debugprint("%*s}\n", indent(depth), "");
}
