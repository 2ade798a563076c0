// properties.cpp - the property lines of a window and the guarded renderings of property names and
// values, which never read a byte that a probe did not find readable. Portable.
#include "support/debug.h"
#include "wndlist/wndlist.h"

namespace {

constexpr size_t DUMP_BYTES = 16;

bool readable(const uint8_t* at, size_t count) { return !IsBadReadPtr(at, count); }

bool printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

int indent(uint32_t depth) { return static_cast<int>(3 * depth); }

} // namespace

bool isnarrowtext(const void* pointer) {
  for (const uint8_t* at = static_cast<const uint8_t*>(pointer);; ++at) {
    if (!readable(at, 1)) return false;
    if (*at == 0) return true;
    if (!printable(*at)) return false;
  }
}

bool iswidetext(const void* pointer) {
  for (const uint8_t* at = static_cast<const uint8_t*>(pointer);; at += 2) {
    if (!readable(at, 2)) return false;
    if (at[1] != 0) return false;
    if (at[0] == 0) return true;
    if (!printable(at[0])) return false;
  }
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
  if (iswidetext(data)) return stringformat("L'%ls'", static_cast<const WCHAR*>(data));
  if (isnarrowtext(data)) return stringformat("'%s'", static_cast<const char*>(data));
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  ByteVector prefix(bytes, bytes + readableprefix(data, DUMP_BYTES));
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
