// properties.cpp - the property lines of a window and the guarded renderings of property names and
// values, which never read a byte that a probe did not find readable. Portable.
#include "support/debug.h"
#include "wndlist/wndlist.h"

namespace {

constexpr size_t DUMP_BYTES = 16;

bool readable(const uint8_t* at, size_t count) { return !IsBadReadPtr(at, count); }

// Every read of a property's memory goes through here, after a probe found the byte readable. The probe,
// not the sanitizer, guards these reads: an instrumented read of an address the sanitizer does not own
// (its own shadow memory, say) would fault in the sanitizer's check although the byte is readable.
[[gnu::no_sanitize_address]] uint8_t peek(const uint8_t* at) { return *at; }

bool printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

int indent(uint32_t depth) { return static_cast<int>(3 * depth); }

// The narrow and wide walks; each byte is probed before it is read. On success `length` is the count
// of characters before the terminator.
bool narrowwalk(const uint8_t* at, size_t& length) {
  for (length = 0;; ++length, ++at) {
    if (!readable(at, 1)) return false;
    uint8_t byte = peek(at);
    if (byte == 0) return true;
    if (!printable(byte)) return false;
  }
}

bool widewalk(const uint8_t* at, size_t& length) {
  for (length = 0;; ++length, at += 2) {
    if (!readable(at, 2)) return false;
    if (peek(at + 1) != 0) return false;
    uint8_t low = peek(at);
    if (low == 0) return true;
    if (!printable(low)) return false;
  }
}

} // namespace

bool isnarrowtext(const void* pointer) {
  size_t length;
  return narrowwalk(static_cast<const uint8_t*>(pointer), length);
}

bool iswidetext(const void* pointer) {
  size_t length;
  return widewalk(static_cast<const uint8_t*>(pointer), length);
}

size_t readableprefix(const void* pointer, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(pointer);
  for (size_t i = 0; i < count; ++i) {
    if (!readable(bytes + i, 1)) return i;
  }
  return count;
}

std::string propertyname(LPCSTR name) {
  // A name whose first 4 bytes cannot be read is an atom in the low word, not a string.
  if (IsBadReadPtr(name, 4)) return stringformat("%08lx", handlevalue(name));
  return stringformat("'%s'", name);
}

std::string propertyvalue(const void* data) {
  if (IsBadReadPtr(data, 4)) return stringformat("%08lx", handlevalue(data));
  // The text or bytes are copied once, through the probed reads, and rendered from the copy: the
  // rendering then shows exactly what the walk found printable, even if the memory changes meanwhile.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t length = 0;
  if (widewalk(bytes, length)) {
    widestring text(length, 0);
    for (size_t i = 0; i < length; ++i) text[i] = peek(bytes + 2 * i);
    return stringformat("L'%ls'", text.c_str());
  }
  if (narrowwalk(bytes, length)) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(peek(bytes + i));
    return stringformat("'%s'", text.c_str());
  }
  ByteVector prefix(readableprefix(data, DUMP_BYTES));
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = peek(bytes + i);
  return stringformat("%08lx: ", handlevalue(data)) + quoteddump(prefix, "\r\n\t\"'", false);
}

BOOL CALLBACK propenumproc(HWND window, LPSTR name, HANDLE data, ULONG_PTR context) {
  PropContext& c = *reinterpret_cast<PropContext*>(context);
  if (c.count == 0 && c.depth != 0) {
    debugprint("%*sproperties of wnd%08lx {\n", indent(c.depth) - 3, "", handlevalue(window));
  }
  std::string value = propertyvalue(data);
  std::string text = propertyname(name);
  debugprint("%*sproperty%02d %s=%s\n", indent(c.depth), "", c.count, text.c_str(), value.c_str());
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
