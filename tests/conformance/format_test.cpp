// format_test.cpp - conformance of the formatters and conversions: the kit's format strings and the
// runtime's conventions, checked against the Windows runtime's own _vsnprintf on the Windows build.
// Portable test; the runtime comparison is Windows-only.
#include "support/stringutils.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Formatter = std::string (*)(const char*, ...);
using WideFormatter = widestring (*)(const WCHAR*, ...);

std::string ours(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstringformat(format, args);
  va_end(args);
  return text;
}

std::string limited(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstringformatlimited(format, args);
  va_end(args);
  return text;
}

widestring wlimited(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  widestring text = vwstringformatlimited(format, args);
  va_end(args);
  return text;
}

#ifdef _WIN32
// The Windows runtime's formatter; "<-1>" when it reports that the output did not fit or failed.
std::string runtime(const char* format, ...) {
  std::vector<char> buffer(70000);
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buffer.data(), buffer.size() - 1, format, args);
  va_end(args);
  return n < 0 ? std::string("<-1>") : std::string(buffer.data(), static_cast<size_t>(n));
}

widestring wruntime(const WCHAR* format, ...) {
  std::vector<WCHAR> buffer(70000);
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer.data(), buffer.size() - 1, format, args);
  va_end(args);
  return n < 0 ? widestring(WSTR("<-1>")) : widestring(buffer.data(), static_cast<size_t>(n));
}
#endif

// Pointer-width text of a small value, as "%p" prints it on this build.
std::string pointertext(const char* digits) {
  std::string text(digits);
  return std::string(2 * sizeof(void*) - text.size(), '0') + text;
}

struct Row {
  const char* format;
  std::string expected;
  std::string (*call)(Formatter);
  // The runtime prints something else here; our result is the one the kit relies on.
  bool runtimediffers;
};

#define ROW(expected, format, ...)                                              \
  Row {                                                                         \
    format, std::string(expected, sizeof(expected) - 1),                        \
        [](Formatter f) { return f(format __VA_OPT__(, ) __VA_ARGS__); }, false \
  }
#define DIFFERS(expected, format, ...)                                         \
  Row {                                                                        \
    format, std::string(expected, sizeof(expected) - 1),                       \
        [](Formatter f) { return f(format __VA_OPT__(, ) __VA_ARGS__); }, true \
  }

const std::vector<Row>& kitformats() {
  static const std::vector<Row> rows = {
      // Error reports and the TIMESTAMP line.
      ROW("ERROR: CreateFile(a.cer, READ) - File not found.\r\n\n", "ERROR: %hs - %hs\n", "CreateFile(a.cer, READ)",
          "File not found.\r\n"),
      ROW("ERROR: CeProcessConfig - UNKNOWNERROR: 0x80004005\n", "ERROR: %hs - UNKNOWNERROR: 0x%08lx\n",
          "CeProcessConfig", 0x80004005u),
      ROW("ERROR: x - UNKNOWNERROR: 0x0000002a\n", "ERROR: %hs - UNKNOWNERROR: 0x%08lx\n", "x", 42u),
      ROW("TIMESTAMP: 2026-12-30 04:05:06 @00012345(+  17) 0000002a hello",
          "TIMESTAMP: %04d-%02d-%02d %02d:%02d:%02d @%08x(+%4d) %08lx %hs", 2026, 12, 30, 4, 5, 6, 0x12345u, 17, 0x2au,
          "hello"),
      ROW("TIMESTAMP: 0999-01-02 23:59:00 @ffffffff(+-1234) 00000000 ",
          "TIMESTAMP: %04d-%02d-%02d %02d:%02d:%02d @%08x(+%4d) %08lx %hs", 999, 1, 2, 23, 59, 0, 0xFFFFFFFFu, -1234,
          0u, ""),
      ROW("C:\\logs\\run.log", "%hs%hs", "C:\\logs\\", "run.log"),
      // Debug dump lines.
      ROW("00401000: 41 42  AB\n", "%08lx: %hs\n", 0x401000u, "41 42  AB"),
      ROW("41 42\n", "%hs\n", "41 42"),
      ROW("41 42", "%hs", "41 42"),
      ROW("wide", "%ls", WSTR("wide")),
      ROW("ffffffff: \n", "%08lx: \n", 0xFFFFFFFFu),
      ROW("ab", "%02x", 0xABu),
      ROW("100", "%02x", 0x100u),
      ROW("__07", "__%02x", 7u),
      ROW("1234", "%04x", 0x1234u),
      ROW("______05", "______%02x", 5u),
      ROW("____beef", "____%04x", 0xBEEFu),
      ROW("__030201", "__%02x%04x", 3u, 0x201u),
      ROW("12345678", "%08x", 0x12345678u),
      ROW(" ff", " %02x", 0xFFu),
      ROW(" 0abc", " %04x", 0xABCu),
      ROW(" 00000001", " %08x", 1u),
      ROW("\\x27", "\\x%02x", 0x27u),
      ROW("{12345678-9abc-def0-0102-030405060708}", "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", 0x12345678u,
          0x9ABCu, 0xDEF0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
      // Files.
      ROW("CreateFile(a.cer, READ)", "CreateFile(%hs, READ)", "a.cer"),
      ROW("CreateFile(out.bin, WRITE)", "CreateFile(%hs, WRITE)", "out.bin"),
      // Provisioning documents.
      ROW("<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm name=\"4097\" value=\"-1\"/> "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm name=\"%d\" value=\"%d\"/> "
          "</characteristic> </wap-provisioningdoc>",
          4097u, 0xFFFFFFFFu),
      ROW("<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query name=\"-2147483648\"/> "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query name=\"%d\"/> "
          "</characteristic> </wap-provisioningdoc>",
          0x80000000u),
      ROW("<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"HKLM\\Soft\"  "
          "translation=\"filesystem\" > <parm name=\"v\"  datatype=\"integer\" value=\"5\" /> </characteristic> "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
          "translation=\"filesystem\" > <parm name=\"%s\" %s value=\"%s\" /> </characteristic> </characteristic> "
          "</wap-provisioningdoc>",
          "HKLM\\Soft", "v", " datatype=\"integer\"", "5"),
      ROW(" datatype=\"string\"", " datatype=\"%s\"", "string"),
      ROW("<wap-provisioningdoc> <characteristic type=\"Registry\"> <nocharacteristic type=\"HKCU\\K\" />  "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"Registry\"> <nocharacteristic type=\"%s\" />  "
          "</characteristic> </wap-provisioningdoc>",
          "HKCU\\K"),
      ROW("<noparm name=\"a b\" />", "<noparm name=\"%s\" />", "a b"),
      ROW("<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"K\"  "
          "translation=\"filesystem\" > <noparm name=\"x\" /> </characteristic> </characteristic> "
          "</wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
          "translation=\"filesystem\" > %s </characteristic> </characteristic> </wap-provisioningdoc>",
          "K", "<noparm name=\"x\" />"),
      ROW("<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic-query type=\"K\" />  "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic-query type=\"%s\" />  "
          "</characteristic> </wap-provisioningdoc>",
          "K"),
      ROW("<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"K\"  "
          "translation=\"filesystem\" > <parm-query name=\"v\" /> </characteristic> </characteristic> "
          "</wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
          "translation=\"filesystem\" > <parm-query name=\"%s\" /> </characteristic> </characteristic> "
          "</wap-provisioningdoc>",
          "K", "v"),
      ROW("<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic type=\"ROOT\"> "
          "<characteristic type=\"0a1b\"> <parm name=\"EncodedCertificate\" value=\"QUJD\"/> <parm name=\"Role\" "
          "value=\"-16\"/> </characteristic> </characteristic> </characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic type=\"%s\"> "
          "<characteristic type=\"%s\"> <parm name=\"EncodedCertificate\" value=\"%s\"/> <parm name=\"Role\" "
          "value=\"%d\"/> </characteristic> </characteristic> </characteristic> </wap-provisioningdoc>",
          "ROOT", "0a1b", "QUJD", 0xFFFFFFF0u),
      ROW("<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic-query type=\"MY\" /> "
          "</characteristic> </wap-provisioningdoc>",
          "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic-query type=\"%s\" /> "
          "</characteristic> </wap-provisioningdoc>",
          "MY"),
      ROW("-1", "%d", 0xFFFFFFFFu),
      ROW("2147483647", "%d", 0x7FFFFFFFu),
      ROW("text as is", "%s", "text as is"),
      // The provisioning call.
      ROW("CeProcessConfig - r=00000000 ce=00000057 le=00000000 hr=80042001\n",
          "CeProcessConfig - r=%08lx ce=%08lx le=%08lx hr=%08lx\n", 0u, 0x57u, 0u, 0x80042001u),
      ROW("<wap-provisioningdoc/>\n", "%ls\n", WSTR("<wap-provisioningdoc/>")),
      ROW("(null)\n", "%ls\n", static_cast<const WCHAR*>(nullptr)),
      // The helper installer.
      ROW("Source/host file does not exist 'C:\\x.dll'\n", "Source/host file does not exist '%hs'\n", "C:\\x.dll"),
      ROW("Source/host file specifies a directory 'C:\\d'\n", "Source/host file specifies a directory '%hs'\n",
          "C:\\d"),
      ROW("File already exists. '\\windows\\t.dll'\n", "File already exists. '%hs'\n", "\\windows\\t.dll"),
      ROW("Unable to open source/host file 'h'", "Unable to open source/host file '%hs'", "h"),
      ROW("Unable to open WinCE file 'd'", "Unable to open WinCE file '%hs'", "d"),
      ROW("Copying C:\\bin\\tavrix.dll to WCE:\\windows\\Tavrix.dll\n", "Copying %hs to WCE:%ls\n",
          "C:\\bin\\tavrix.dll", WSTR("\\windows\\Tavrix.dll")),
      // The window walk, details and properties.
      ROW("'Title'", "'%s'", "Title"),
      ROW("#49152", "#%d", 49152),
      ROW("atom c001 : Name\n", "atom %04x : %s\n", 0xC001u, "Name"),
      ROW("globalatom 0000 : \n", "globalatom %04x : %s\n", 0u, ""),
      ROW("   children of wnd00010010 {\n", "%*schildren of wnd%08lx {\n", 3, "", 0x10010u),
      ROW("children of wnd00010010 {\n", "%*schildren of wnd%08lx {\n", 0, "", 0x10010u),
      ROW("      win03  wnd00020022 : tid=00000024 pid=00000020 'Title'\n",
          "%*swin%02d  wnd%08lx : tid=%08lx pid=%08lx %s\n", 6, "", 3, 0x20022u, 0x24u, 0x20u, "'Title'"),
      ROW("win123  wnd00000001 : tid=00000000 pid=00000000 -\n", "%*swin%02d  wnd%08lx : tid=%08lx pid=%08lx %s\n", 0,
          "", 123, 1u, 0u, 0u, "-"),
      ROW("   win00  wnd00000abc : module 'C:\\w.exe'\n", "%*swin%02d  wnd%08lx : module %s\n", 3, "", 0, 0xABCu,
          "'C:\\w.exe'"),
      ROW("win01  wnd00000abc : class c001: 'Edit'\n", "%*swin%02d  wnd%08lx : class %s\n", 0, "", 1, 0xABCu,
          "c001: 'Edit'"),
      ROW("   EnumChildWindows(00000abc)\n", "%*sEnumChildWindows(%08lx)\n", 3, "", 0xABCu),
      ROW("   }\n", "%*s}\n", 3, ""),
      ROW("", "%*s", 0, ""),
      ROW("         ", "%*s", 9, ""),
      ROW("      - no properties found\n", "%*s- no properties found\n", 6, "", 0xABCu),
      ROW("   properties of wnd00000abc {\n", "%*sproperties of wnd%08lx {\n", 3, "", 0xABCu),
      ROW("      property00 'Name'=00000001\n", "%*sproperty%02d %s=%s\n", 6, "", 0, "'Name'", "00000001"),
      ROW("hw=00000abc: pid=00000010 tid=00000020\n", "hw=%08lx: pid=%08lx tid=%08lx\n", 0xABCu, 0x10u, 0x20u),
      ROW("GetWindowInfo(wnd00000abc)", "GetWindowInfo(wnd%08lx)", 0xABCu),
      ROW("GetWindowInfo#2(wnd00000abc)", "GetWindowInfo#2(wnd%08lx)", 0xABCu),
      ROW("wi:  0000003c 00000000\n", "wi: %s\n", " 0000003c 00000000"),
      ROW("wc:  00000030\n", "wc: %s\n", " 00000030"),
      ROW("GetClassInfoEx(c001)", "GetClassInfoEx(%04x)", 0xC001u),
      ROW("GetClassInfoEx#2(c001)", "GetClassInfoEx#2(%04x)", 0xC001u),
      ROW("wnd extra=0008  01 02\n", "wnd extra=%04x %s\n", 8u, " 01 02"),
      ROW("cls extra=0004  ff\n", "cls extra=%04x %s\n", 4u, " ff"),
      ROW("c001: 'Edit'", "%04x: '%s'", 0xC001u, "Edit"),
      ROW("c001: c002: 'Name'", "%04x: %04x: '%s'", 0xC001u, 0xC002u, "Name"),
      ROW("c001: 0001", "%04x: %04x", 0xC001u, 1u),
      ROW("0000c001", "%08lx", 0xC001u),
      ROW("L'name'", "L'%ls'", WSTR("name")),
      ROW("L'caf\xe9'", "L'%ls'", WSTR("caf\u00e9")),
      ROW("00402000: ", "%08lx: ", 0x402000u),
  };
  return rows;
}

const std::vector<Row>& conventions() {
  static const std::vector<Row> rows = {
      ROW("", ""),
      ROW("plain text", "plain text"),
      // Null strings.
      ROW("(null)|(null)|(null)", "%s|%hs|%ls", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
          static_cast<const WCHAR*>(nullptr)),
      ROW("(nu|    (null)|(null)  |", "%.3s|%10s|%-8s|", static_cast<const char*>(nullptr),
          static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
      // String widths: %S and %ws are wide in a narrow format, %hs narrow.
      ROW("wide|ww|n|", "%S|%ws|%hs|", WSTR("wide"), WSTR("ww"), "n"),
      ROW("\xe9\xff|", "%ls|", WSTR("\u00e9\u00ff")),
      // A wide string in a narrow format ends at its first unit above U+00FF; the format goes on.
      DIFFERS("xaby5", "x%lsy%d", WSTR("ab\u4e2dcd"), 5),
      DIFFERS("    a|", "%5ls|", WSTR("a\u4e2d")),
      DIFFERS("|tail", "%ls|tail", WSTR("\u4e2d")),
      ROW("\x80\x9f|\x80|", "%ls|%lc|", WSTR("\u0080\u009f"), 0x80),
      ROW("ab|", "%.2ls|", WSTR("abc")),
      // Characters; a %c of 0 writes a NUL and the text goes on.
      ROW("a\0b", "a%cb", 0),
      ROW("x|    z|q  |", "%c|%5c|%-3c|", 'x', 'z', 'q'),
      ROW("x||y|W|", "%lc|%lc|%C|%wc|", 'x', 0x4E2D, 'y', 'W'),
      ROW("\xe9|", "%c|", 0x1E9),
      // Width and precision, also from arguments; a negative width left-aligns, a negative precision
      // counts as none.
      ROW("   ab|ab    |", "%5.2s|%-6s|", "abc", "ab"),
      ROW("    ab|z  |", "%*.*s|%-*s|", 6, 2, "abcdef", 3, "z"),
      ROW("1    |abc|", "%*d|%.*s|", -5, 1, -1, "abc"),
      ROW("000ab|ab   |0000c|", "%05s|%-05s|%05c|", "ab", "ab", 'c'),
      // Integers are 32-bit whatever the "l".
      ROW("-1|4294967295|-1|ffffffff|ffffffff|-1", "%d|%u|%ld|%lx|%08lx|%li", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
          0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
      ROW("4000000000|AB|11|-2147483648", "%lu|%lX|%lo|%d", 4000000000u, 0xABu, 9u, 0x80000000u),
      ROW("-32768|32768|ffff|ABCD", "%hd|%hu|%hx|%hX", 0x18000, 0x18000, 0x1FFFF, 0xABCD),
      ROW("-5|-5|123456789|18446744073709551615", "%I64d|%lld|%I64x|%llu", -5LL, -5LL, 0x123456789LL, ~0ULL),
      ROW("    abcdef|-2        |", "%10I64x|%-10I64d|", 0xABCDEFLL, -2LL),
      ROW("7|7", "%I32d|%d", 7, 7),
      ROW("-1|FF|7", "%Id|%IX|%d", static_cast<ptrdiff_t>(-1), static_cast<size_t>(255), 7),
      // An "I" that is no size prefix of an integer conversion is printed alone, unpadded, takes no
      // argument, and the format goes on right after it.
      ROW("Ip|Is|Ic|IS|IC|Ie|7", "%Ip|%Is|%Ic|%IS|%IC|%Ie|%d", 7),
      ROW("Is|Ip|I|I5|IId|7|I", "%5Is|%-3Ip|%I|%I%d|%IId|%d|%I", 5, 7),
      // Flags.
      ROW("0x1f|0X1F|010|0|0||", "%#x|%#X|%#o|%#x|%#o|%#.0o|%#.0x", 31u, 31u, 8u, 0u, 0u, 0u, 0u),
      ROW("0x00001f|0x1f    | 0x1f", "%#08x|%-#8x|%#5x", 31u, 31u, 31u),
      ROW(" 5|+5|+5|5|5|+|-3", "% d|%+d|% +d|%+u|%+x|%+.0d|%+d", 5, 5, 5, 5u, 5u, 0, -3),
      ROW("00007|7    ||00000042|  -00042|00042   ", "%05.3d|%-05d|%.0d|%08.5d|%8.5d|%-8.5d", 7, 7, 0, 42, -42, 42),
      ROW("+0003|-0003|    3|+3   ", "%+05d|% 05d|%5u|%-+5d", 3, -3, 3u, 3),
      // Percent signs, unknown conversions and a format that ends inside a conversion.
      ROW("a%b|100%", "a%%b|100%%"),
      ROW("ab", "a%5%b"),
      ROW("ayb|ayb|akb|5", "a%yb|a%5yb|a%kb|%d", 5),
      ROW("Z|0", "%Z|%d", 0),
      ROW("|5", "%w|%d", 5),
      ROW("abc", "abc%"),
      ROW("abc", "abc%-5l"),
      // Floating conversions: exponents with three digits, padding by the flags.
      ROW("1.500000e+000|1.5|1.500000|      3.14|", "%e|%g|%f|%10.2f|", 1.5, 1.5, 1.5, 3.14159),
      ROW("1.234568e+004|2e+000|1e+100|1E-005|1.500e+000|-1.500000e+000|", "%e|%.0e|%g|%G|%10.3e|%012e|", 12345.678,
          2.0, 1e100, 1e-5, 1.5, -1.5),
      ROW("+1.000000| 1.000000|3.|-000003.14|1.500000e+000  |", "%+f|% f|%#.0f|%010.2f|%-15e|", 1.0, 1.0, 3.0, -3.14159,
          1.5),
      // "%a": 13 digits unless a precision is given, a cut half rounded away from zero, a carry into
      // the leading digit, subnormal numbers with the leading digit 0; zeros of the padding after "0x".
      ROW("0x1.0000000000000p+0|0X1.8000000000000P+1|-0x1.999999999999ap-4|0x0.0000000000000p+0|", "%a|%A|%a|%a|", 1.0,
          3.0, -0.1, 0.0),
      ROW("0x1.1p+0|0x1.3p+0|-0x1.1p+0|0x2p+0|0x1p+1|0x2.0p+0|0x1.p+0|0X2.000P+1023|",
          "%.1a|%.1a|%.1a|%.0a|%.0a|%.1a|%#.0a|%.3A|", 1.03125, 1.15625, -1.03125, 1.5, 2.5, 1.96875, 1.0,
          0x1.fffffp1023),
      ROW("0x0.0000000000001p-1022|0x1p-1022|0x0.00p-1022|0x1.0000000000000p-1022|", "%a|%.0a|%.2a|%a|",
          4.9406564584124654e-324, 0x0.8p-1022, 0x0.0018p-1022, 0x1p-1022),
      ROW("    0x1.0p+0|0x00001.0p+0|+0x0001.0p+0| 0x0001.0p+0|-0x000000.000p+0|0x1.00000000000000000000p+0|",
          "%12.1a|%012.1a|%+012.1a|% 012.1a|%016.3a|%.20a|", 1.0, 1.0, 1.0, 1.0, -0.0, 1.0),
      // The runtime puts a left-aligned "%a"'s blanks before the exponent ("0x1.0    p+0").
      DIFFERS("0x1.0p+0    |0x1.000p+0  |", "%-12.1a|%-012.3a|", 1.0, 1.0),
      // A negative precision from the arguments counts as none, for floating conversions too; the
      // runtime prints "0." and the exponent there.
      DIFFERS("1.500000e+000|1.5|0x1.8000000000000p+0", "%.*e|%.*g|%.*a", -1, 1.5, -2, 1.5, -1, 1.5),
      // The digits of floating conversions are the C library's, which prints infinities and rounds exact
      // halves in its own way.
      DIFFERS("inf|-INF", "%a|%A", HUGE_VAL, -HUGE_VAL),
      DIFFERS("inf|-inf|     inf", "%f|%e|%8g", HUGE_VAL, -HUGE_VAL, HUGE_VAL),
      DIFFERS("2.2", "%.1f", 2.25),
  };
  return rows;
}

void checkrows(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": \"" << row.format << "\"");
    EXPECT_EQ(row.call(stringformat), row.expected);
    EXPECT_EQ(row.call(ours), row.expected);
#ifdef _WIN32
    if (!row.runtimediffers)
      EXPECT_EQ(row.call(runtime), row.expected) << "the Windows runtime differs";
    else
      EXPECT_NE(row.call(runtime), row.expected) << "the runtime now agrees; drop the mark";
#endif
  }
}

TEST(Format, KitFormatStrings) { checkrows(kitformats()); }

TEST(Format, RuntimeConventions) { checkrows(conventions()); }

TEST(Format, PointerIsBuildWidthUpperCaseHex) {
  int local = 0;
  std::string expected = stringformat("%0*I64X", static_cast<int>(2 * sizeof(void*)),
                                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&local)));
  EXPECT_EQ(stringformat("%p", static_cast<void*>(&local)), expected);
  EXPECT_EQ(stringformat("%p|%#p|%20p|", reinterpret_cast<void*>(0xABCD), reinterpret_cast<void*>(0xABCD),
                         reinterpret_cast<void*>(0xABCD)),
            pointertext("ABCD") + "|0X" + pointertext("ABCD") + "|" + std::string(20 - 2 * sizeof(void*), ' ') +
                pointertext("ABCD") + "|");
  // The '0' flag does not apply to "%p": the width is padded with blanks.
  const std::string blanks(20 - 2 * sizeof(void*), ' ');
  EXPECT_EQ(stringformat("%020p|%-020p|%#022p|", reinterpret_cast<void*>(0xABCD), reinterpret_cast<void*>(0xABCD),
                         reinterpret_cast<void*>(0xABCD)),
            blanks + pointertext("ABCD") + "|" + pointertext("ABCD") + blanks + "|" + blanks + "0X" +
                pointertext("ABCD") + "|");
  // A precision is a minimum count of digits, as for the integers; the runtime cuts the text to it.
  EXPECT_EQ(stringformat("%.3p|%.0p|", reinterpret_cast<void*>(0xABCD), reinterpret_cast<void*>(0xABCD)),
            pointertext("ABCD") + "|" + pointertext("ABCD") + "|");
#ifdef _WIN32
  EXPECT_EQ(stringformat("%p|%#p|%20p|", &local, &local, &local), runtime("%p|%#p|%20p|", &local, &local, &local));
  EXPECT_EQ(stringformat("%020p|%-020p|%#022p|%012p|", &local, &local, &local, &local),
            runtime("%020p|%-020p|%#022p|%012p|", &local, &local, &local, &local));
  EXPECT_NE(stringformat("%.3p", &local), runtime("%.3p", &local)) << "the runtime now agrees on the precision";
#endif
}

TEST(Format, PercentNWritesNothing) {
  int count = -1;
  EXPECT_EQ(stringformat("ab%ncd|%d", &count, 7), "abcd|7");
  EXPECT_EQ(count, -1);
  EXPECT_EQ(limited("ab%ncd|%d", &count, 7), "abcd|7");
  EXPECT_EQ(count, -1);
}

TEST(Format, WideFormats) {
  struct WideRow {
    const WCHAR* format;
    widestring expected;
    widestring (*call)(WideFormatter);
  };
  const WideRow rows[] = {
      {WSTR("%s|%hs|%ls|%S|%c|%hc|%C|"), WSTR("wide|nar|w2|nar2|W|n|N|"),
       [](WideFormatter f) {
         return f(WSTR("%s|%hs|%ls|%S|%c|%hc|%C|"), WSTR("wide"), "nar", WSTR("w2"), "nar2", 'W', 'n', 'N');
       }},
      {WSTR("%s|%hs|"), WSTR("(null)|(null)|"),
       [](WideFormatter f) {
         return f(WSTR("%s|%hs|"), static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr));
       }},
      // Bytes widen to the code unit of the same value; wide text keeps units above U+00FF.
      {WSTR("%hs|%s"), WSTR("\u00e9|\u4e2d"),
       [](WideFormatter f) { return f(WSTR("%hs|%s"), "\xe9", WSTR("\u4e2d")); }},
      {WSTR("%-5s|%08lx|%d"), WSTR("ab   |0000abcd|-1"),
       [](WideFormatter f) { return f(WSTR("%-5s|%08lx|%d"), WSTR("ab"), 0xABCDu, 0xFFFFFFFFu); }},
      {WSTR("a%yb|%d"), WSTR("ayb|7"), [](WideFormatter f) { return f(WSTR("a%yb|%d"), 7); }},
      {WSTR("a%cb"), widestring(WSTR("a\0b"), 3), [](WideFormatter f) { return f(WSTR("a%cb"), 0); }},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "wide row " << i);
    EXPECT_TRUE(rows[i].call(wstringformat) == rows[i].expected) << tostring(rows[i].call(wstringformat));
#ifdef _WIN32
    EXPECT_TRUE(rows[i].call(wruntime) == rows[i].expected) << "the Windows runtime differs";
#endif
  }
}

TEST(Format, ExactLengthIsNeverCut) {
  std::string big(20000, 'a');
  EXPECT_EQ(stringformat("%s", big.c_str()), big);
  EXPECT_EQ(stringformat("%20000d", 5).size(), 20000u);
  // A NUL from %c stays in the exact-length result.
  std::string nul = stringformat("%c", 0);
  ASSERT_EQ(nul.size(), 1u);
  EXPECT_EQ(nul[0], '\0');
}

// Lengths are counted without wrapping: output longer than the address space is refused with the
// string type's std::length_error. On the 32-bit build two fields of width 2^31 - 1 and one of 5 used to
// measure as 3 characters and come back as a string of three blanks. A 64-bit string holds them.
TEST(Format, OutputLongerThanAStringCanBeThrowsLengthError) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "a 64-bit string holds 4 G characters; not built here";
  EXPECT_THROW(stringformat("%2147483647d%2147483647d%5d", 1, 2, 3), std::length_error);
  EXPECT_THROW(wstringformat(WSTR("%2147483647d%2147483647d%5d"), 1, 2, 3), std::length_error);
  // The bounded formatter lays out what fits and stops.
  EXPECT_EQ(limited("%2147483647d%2147483647d%5d", 1, 2, 3), std::string(FORMAT_LIMIT, ' '));
}

TEST(Format, BoundedCutsAtLimitOrFirstNul) {
  const std::string big(20000, 'a');
  const std::string exact(FORMAT_LIMIT, 'b');
  EXPECT_EQ(limited("%s", big.c_str()), big.substr(0, FORMAT_LIMIT));
  EXPECT_EQ(limited("%s", exact.c_str()), exact);
  EXPECT_EQ(limited("%s", exact.c_str() + 1), exact.substr(1));
  EXPECT_EQ(limited("x%sy", big.c_str()), std::string("x").append(big, 0, FORMAT_LIMIT - 1));
  EXPECT_EQ(limited(big.c_str()), big.substr(0, FORMAT_LIMIT));
  // Right-aligned padding is laid out before the cut.
  EXPECT_EQ(limited("%20000s", "z"), std::string(FORMAT_LIMIT, ' '));
  EXPECT_EQ(limited("%-20000s", "z"), std::string("z").append(FORMAT_LIMIT - 1, ' '));
  EXPECT_EQ(limited("%*s|%d", 16383, "q", 5), std::string(16382, ' ') + "q|");
  EXPECT_EQ(limited("%c", 0), "");
  EXPECT_EQ(limited("ab%cde", 0), "ab");
  EXPECT_EQ(limited(""), "");

  const widestring wbig(20000, WCHAR('w'));
  EXPECT_TRUE(wlimited(WSTR("%s"), wbig.c_str()) == wbig.substr(0, FORMAT_LIMIT));
  EXPECT_TRUE(wlimited(WSTR("%hs"), big.c_str()) == widestring(FORMAT_LIMIT, WCHAR('a')));
  EXPECT_TRUE(wlimited(WSTR("ab%cde"), 0) == WSTR("ab"));
}

#ifdef _WIN32
// A random differential run against the runtime. Each format is built from the conversions, flags,
// widths, precisions and size prefixes that the runtime knows, with arguments of the types it takes, and
// printed by ours and by _vsnprintf (narrow) or _vsnwprintf (wide). The generator leaves out what the
// rows above mark as DIFFERS: wide text above U+00FF in a narrow format, precisions on "%p", negative precisions of floating conversions, left-aligned "%a",
// infinities and NaNs, exact halves of "%e", "%f" and "%g", and "L". "%n" is left out because the
// runtime may write through it. The seed is fixed; --gtest_random_seed=N runs another.
//
// The arguments travel as 32-bit words: on this 32-bit build a variadic call lays its arguments out as
// consecutive 4-byte stack slots, so an argument of 8 bytes (a double, a 64-bit integer) is two words.
namespace differential {

static_assert(sizeof(void*) == 4 && sizeof(int) == 4, "the argument words assume the 32-bit build");

constexpr size_t kWords = 32;
using Words = std::array<uint32_t, kWords>;

template <class C, class F, size_t... I>
auto callwords(F f, const C* format, const Words& w, std::index_sequence<I...>) {
  return f(format, w[I]...);
}

struct Generated {
  std::string format;
  Words words{};
  size_t used = 0;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  Generated next(bool wideformat) {
    Generated g;
    wide_ = wideformat;
    size_t conversions = 1 + pick(6);
    for (size_t i = 0; i < conversions; ++i) {
      if (pick(3) == 0) g.format += literal();
      conversion(g);
    }
    if (pick(3) == 0) g.format += literal();
    return g;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool chance(size_t percent) { return pick(100) < percent; }
  uint32_t word() { return static_cast<uint32_t>(random_()); }

  std::string literal() {
    static const char* const texts[] = {"a", " ", "|", "x-y", ":", "\xe9", "0"};
    return texts[pick(std::size(texts))];
  }

  void push(Generated& g, uint32_t value) { g.words.at(g.used++) = value; }
  void push64(Generated& g, uint64_t value) {
    push(g, static_cast<uint32_t>(value));
    push(g, static_cast<uint32_t>(value >> 32));
  }
  void pushdouble(Generated& g, double value) { push64(g, std::bit_cast<uint64_t>(value)); }

  uint32_t integer() {
    static const uint32_t edges[] = {0,      1,       7,          9,           10,          255, 0x7FFF, 0x8000,
                                     0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 42,  100000};
    switch (pick(3)) {
      case 0:
        return edges[pick(std::size(edges))];
      case 1:
        return word() % 1000;
      default:
        return word();
    }
  }

  // Values whose decimal expansions are long or exact integers, so that no precision used here meets an
  // exact half.
  double decimalvalue() {
    static const double pool[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 123.456, 1e15, 1e100, 1e-100, 3.14159, 2.0 / 3};
    if (chance(30)) return pool[pick(std::size(pool))];
    uint64_t mantissa = (uint64_t{1} << 52) | (random_() & ((uint64_t{1} << 52) - 1)) | 1;
    int exponent = chance(20) ? static_cast<int>(pick(11)) - 52 + 52 : -static_cast<int>(20 + pick(50)) - 52;
    double value = std::ldexp(static_cast<double>(mantissa), exponent);
    return chance(50) ? -value : value;
  }

  // Any finite double, subnormal numbers and zeros included.
  double anyfinite() {
    for (;;) {
      uint64_t bits = random_();
      if (chance(10)) bits &= ~(uint64_t{0x7FF} << 52); // subnormal or zero
      double value = std::bit_cast<double>(bits);
      if (std::isfinite(value)) return value;
    }
  }

  const char* narrowtext() {
    static const char* const texts[] = {"", "a", "hello", "caf\xe9", "\xa0\xff\xe9z", "with space", "0123456789"};
    return texts[pick(std::size(texts))];
  }

  const WCHAR* widetext() {
    static const WCHAR* const texts[] = {
        WSTR(""), WSTR("w"), WSTR("wide"), WSTR("caf\u00e9"), WSTR("\u00a0\u00ff"), WSTR("\u0080\u009f")};
    return texts[pick(std::size(texts))];
  }

  std::string flags(const char* allowed) {
    std::string f;
    for (const char* c = allowed; *c; ++c)
      if (chance(15)) f += *c;
    return f;
  }

  // Width: none, a number, or '*' with an argument (of either sign unless it must not left-align).
  std::string width(Generated& g, bool negative = true) {
    switch (pick(4)) {
      case 0:
      case 1:
        return "";
      case 2:
        return std::to_string(pick(25));
      default:
        push(g, static_cast<uint32_t>(static_cast<int>(pick(41)) - (negative ? 20 : 0)));
        return "*";
    }
  }

  // Precision: none, '.', a number, or '.*' with an argument (also negative, which counts as none,
  // unless the conversion is a floating one).
  std::string precision(Generated& g, size_t max, bool negative = true) {
    switch (pick(5)) {
      case 0:
      case 1:
        return "";
      case 2:
        return ".";
      case 3:
        return "." + std::to_string(pick(max + 1));
      default:
        push(g, static_cast<uint32_t>(static_cast<int>(pick(max + 4)) - (negative ? 3 : 0)));
        return ".*";
    }
  }

  void conversion(Generated& g) {
    std::string spec = "%";
    switch (pick(9)) {
      case 0:
      case 1: { // integers
        static const char convs[] = "diuoxX";
        char c = convs[pick(6)];
        spec += flags("-+ #0");
        spec += width(g);
        spec += precision(g, 12);
        static const char* const sizes[] = {"", "", "", "h", "l", "ll", "I64", "I32", "I"};
        std::string size = sizes[pick(std::size(sizes))];
        spec += size + c;
        uint32_t low = integer();
        if (size == "ll" || size == "I64")
          push64(g, (static_cast<uint64_t>(chance(50) ? integer() : 0) << 32) | low);
        else
          push(g, low);
        break;
      }
      case 2: { // characters
        char c = chance(50) ? 'c' : 'C';
        spec += flags("-0");
        spec += width(g);
        static const char* const sizes[] = {"", "", "h", "l", "w"};
        std::string size = sizes[pick(std::size(sizes))];
        spec += size + c;
        bool widearg = size == "h" ? false : (size == "l" || size == "w") ? true : (c == 'c') == wide_;
        // A wide character goes into a narrow format only up to U+00FF.
        static const uint32_t chars[] = {'a', 'Z', ' ', 0xe9, 0xff, 0x85, 0x4e2d, 0x141};
        size_t count = widearg && !wide_ ? 6 : std::size(chars);
        push(g, chars[pick(count)]);
        break;
      }
      case 3: { // strings
        char c = chance(50) ? 's' : 'S';
        spec += flags("-0");
        spec += width(g);
        spec += precision(g, 8);
        static const char* const sizes[] = {"", "", "h", "l", "w"};
        std::string size = sizes[pick(std::size(sizes))];
        spec += size + c;
        bool widearg = size == "h" ? false : (size == "l" || size == "w") ? true : (c == 's') == wide_;
        if (chance(5))
          push(g, 0); // null: "(null)"
        else if (widearg)
          push(g, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(widetext())));
        else
          push(g, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(narrowtext())));
        break;
      }
      case 4: { // pointers, without a precision
        spec += flags("-+ #0");
        spec += width(g);
        spec += "p";
        push(g, chance(20) ? 0 : word());
        break;
      }
      case 5: { // e, f, g
        static const char convs[] = "eEfgG";
        char c = convs[pick(5)];
        spec += flags("-+ #0");
        spec += width(g);
        spec += precision(g, 12, false);
        spec += std::string(chance(20) ? "l" : "") + c;
        pushdouble(g, decimalvalue());
        break;
      }
      case 6: { // a, right-aligned
        spec += flags("+ #0");
        spec += width(g, false);
        spec += precision(g, 15, false);
        spec += chance(50) ? "a" : "A";
        pushdouble(g, chance(30) ? decimalvalue() : anyfinite());
        break;
      }
      case 7: { // an "I" that is no size prefix: printed alone, no argument
        spec += flags("-+ #0");
        spec += width(g);
        spec += std::string("I") + "spcCSeaygI|"[pick(11)];
        break;
      }
      default: { // percent signs and unknown conversions: no argument
        static const char* const specs[] = {"%%", "%5%y", "%-%%", "%.%k", "%y", "%5k", "%-3q", "%#b", "%0m"};
        g.format += specs[pick(std::size(specs))];
        return;
      }
    }
    g.format += spec;
  }

  std::mt19937_64 random_;
  bool wide_ = false;
};

} // namespace differential

TEST(Format, RandomFormatsAgreeWithTheRuntime) {
  using namespace differential;
  const int32_t flag = GTEST_FLAG_GET(random_seed);
  const uint32_t seed = flag != 0 ? static_cast<uint32_t>(flag) : 20261230u;
  constexpr int kFormats = 40000;
  Generator generator(seed);
  int differences = 0;
  for (int i = 0; i < kFormats; ++i) {
    const bool wide = i % 4 == 3;
    Generated g = generator.next(wide);
    std::string mine, theirs;
    if (wide) {
      widestring format = towstring(g.format);
      widestring a = callwords(wstringformat, format.c_str(), g.words, std::make_index_sequence<kWords>());
      widestring b = callwords(wruntime, format.c_str(), g.words, std::make_index_sequence<kWords>());
      if (a == b) continue;
      mine = tostring(a);
      theirs = tostring(b);
    } else {
      mine = callwords(stringformat, g.format.c_str(), g.words, std::make_index_sequence<kWords>());
      theirs = callwords(runtime, g.format.c_str(), g.words, std::make_index_sequence<kWords>());
      if (mine == theirs) continue;
    }
    if (++differences <= 20)
      ADD_FAILURE() << "format " << i << (wide ? " (wide)" : "") << ": \"" << g.format << "\"\n  ours:    \"" << mine
                    << "\"\n  runtime: \"" << theirs << "\"";
  }
  EXPECT_EQ(differences, 0) << "of " << kFormats << " random formats, seed " << seed;
  std::printf("differential run: %d formats, seed %u, %d differences\n", kFormats, seed, differences);
}
#endif

TEST(Conversion, WideToNarrowEndsAtFirstUnitAboveFF) {
  EXPECT_EQ(tostring(WSTR("abc\u4e2dd")), "abc");
  EXPECT_EQ(tostring(widestring(WSTR("abc\u4e2dd"))), "abc");
  EXPECT_EQ(totstring(WSTR("abc\u4e2dd")), "abc");
  EXPECT_EQ(tostring(WSTR("\u00e9")), "\xe9");
  EXPECT_EQ(tostring(widestring(WSTR("\u00e9\u00ff"))), "\xe9\xff");
  EXPECT_EQ(tostring(WSTR("")), "");
  EXPECT_TRUE(towstring("\xe9") == WSTR("\u00e9"));
  EXPECT_TRUE(towstring(std::string("\x80\xff")) == WSTR("\u0080\u00ff"));
}

TEST(Conversion, EmbeddedNulsOnlySurviveTheCopyingOverloads) {
  const std::string narrow("ab\0cd", 5);
  const widestring wide(WSTR("ab\0cd"), 5);
  EXPECT_EQ(tostring(narrow), narrow);
  EXPECT_TRUE(towstring(wide) == wide);
  EXPECT_EQ(tostring(wide), "ab");
  EXPECT_TRUE(towstring(narrow) == WSTR("ab"));
  EXPECT_EQ(totstring(narrow), "ab");
  EXPECT_EQ(totstring(wide), "ab");
  EXPECT_EQ(tostring(narrow.c_str()), "ab");
  EXPECT_TRUE(towstring(wide.c_str()) == WSTR("ab"));
  EXPECT_EQ(totstring(narrow.c_str()), "ab");
}

} // namespace
