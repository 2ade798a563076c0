// formatfloat.cpp - the formatting core's floating conversions: "%a" of a double in full, the others with
// their digits from the C library and the Windows runtime's exponents and padding. Portable.
#include "support/formatsink.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

namespace formatdetail {

namespace {

// "%a" of a finite double: sign, "0x", the leading digit (1, or 0 for zero and subnormal numbers, 2
// after a carry), the fraction's 13 digits rounded or zero-extended to the precision, and the binary
// exponent in decimal with its sign.
template <class C>
void puthexfloat(Sink<C>& out, const Field& field, bool upper, double value) {
  constexpr unsigned kFractionDigits = 13;
  const auto bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  unsigned lead = biased == 0 ? 0 : 1;
  int exponent = biased == 0 ? (fraction == 0 ? 0 : -1022) : biased - 1023;
  const size_t precision = field.hasprecision ? field.precision : kFractionDigits;
  if (precision < kFractionDigits) {
    const unsigned drop = 4 * (kFractionDigits - static_cast<unsigned>(precision));
    const uint64_t rest = fraction & ((uint64_t{1} << drop) - 1);
    fraction >>= drop;
    if (rest >= uint64_t{1} << (drop - 1)) {
      ++fraction;
      if (fraction >> (4 * precision)) {
        fraction = 0;
        ++lead;
      }
    }
  }
  const char* digitset = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char head[4];
  size_t nhead = 0;
  if (negative)
    head[nhead++] = '-';
  else if (field.plus)
    head[nhead++] = '+';
  else if (field.space)
    head[nhead++] = ' ';
  head[nhead++] = '0';
  head[nhead++] = upper ? 'X' : 'x';
  char body[24];
  size_t nbody = 0;
  body[nbody++] = digitset[lead];
  const size_t shown = std::min<size_t>(precision, kFractionDigits);
  if (precision > 0 || field.alternate) body[nbody++] = '.';
  for (size_t i = shown; i > 0; --i) body[nbody++] = digitset[(fraction >> (4 * (i - 1))) & 15];
  const size_t zeros = precision - shown;
  char tail[8];
  int n = std::snprintf(tail, sizeof tail, "%c%+d", upper ? 'P' : 'p', exponent);
  const auto ntail = static_cast<size_t>(n);

  const size_t count = nhead + nbody + zeros + ntail;
  const size_t pad = field.width > count ? field.width - count : 0;
  if (!field.left && !field.zero) out.fill(C(' '), pad);
  out.copy(head, nhead);
  if (!field.left && field.zero) out.fill(C('0'), pad);
  out.copy(body, nbody);
  out.fill(C('0'), zeros);
  out.copy(tail, ntail);
  if (field.left) out.fill(C(' '), pad);
}

} // namespace

// Floating conversions: the digits come from the C library's snprintf (given the sign, '#' and the
// precision); the width and the padding are ours. Exponents get at least three digits, as the Windows
// runtime prints them. A finite "%a" of a double is ours entirely (puthexfloat).
template <class C>
void putfloat(Sink<C>& out, const Field& field, char conversion, va_list& args) {
  char format[16];
  size_t k = 0;
  format[k++] = '%';
  if (field.plus)
    format[k++] = '+';
  else if (field.space)
    format[k++] = ' ';
  if (field.alternate) format[k++] = '#';
  format[k++] = '.';
  format[k++] = '*';
  if (field.longdouble) format[k++] = 'L';
  format[k++] = conversion;
  format[k] = 0;
  int precision = field.hasprecision ? static_cast<int>(field.precision) : -1;

  std::string text;
  if (field.longdouble) {
    long double value = va_arg(args, long double);
    int n = std::snprintf(nullptr, 0, format, precision, value);
    if (n < 0) return;
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), format, precision, value);
    text.resize(static_cast<size_t>(n));
  } else {
    double value = va_arg(args, double);
    if ((conversion == 'a' || conversion == 'A') && std::isfinite(value)) {
      puthexfloat(out, field, conversion == 'A', value);
      return;
    }
    int n = std::snprintf(nullptr, 0, format, precision, value);
    if (n < 0) return;
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), format, precision, value);
    text.resize(static_cast<size_t>(n));
  }

  bool hex = conversion == 'a' || conversion == 'A';
  bool finite = text.find_first_of("iInN") == std::string::npos;
  if (finite && !hex) {
    size_t e = text.find_first_of("eE");
    if (e != std::string::npos && e + 1 < text.size() && (text[e + 1] == '+' || text[e + 1] == '-')) {
      size_t digits = text.size() - (e + 2);
      if (digits < 3) text.insert(e + 2, 3 - digits, '0');
    }
  }
  // Zeros of the padding go after the sign and, for hexadecimal digits, after the "0x".
  size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
  if (hex && finite) sign = std::min(text.size(), sign + 2);
  size_t pad = field.width > text.size() ? field.width - text.size() : 0;
  if (field.left) {
    out.copy(text.data(), text.size());
    out.fill(C(' '), pad);
  } else if (field.zero && finite) {
    out.copy(text.data(), sign);
    out.fill(C('0'), pad);
    out.copy(text.data() + sign, text.size() - sign);
  } else {
    out.fill(C(' '), pad);
    out.copy(text.data(), text.size());
  }
}

template void putfloat<char>(Sink<char>& out, const Field& field, char conversion, va_list& args);
template void putfloat<WCHAR>(Sink<WCHAR>& out, const Field& field, char conversion, va_list& args);

} // namespace formatdetail
