// certificatecheck.cpp - a certificate's bytes decoded, staged, hashed and parsed, in place or ahead of the
// parser. Linux-only (device emulator).
#include "device/emulator/certificatecheck.h"
#include "device/emulator/base64.h"
#include "device/emulator/state.h"

#include <cstring>
#include <new>
#include <system_error>

namespace {

std::shared_ptr<X509> parsecertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = der.size() > 0x7FFFFFFF ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    x = nullptr;
  }
  return std::shared_ptr<X509>(x, X509_free);
}

// The text of the first EncodedCertificate value of CHECK_AHEAD_MIN bytes or more as the document holds it
// between its quotes, written as the value right after the name; empty when there is none.
std::string_view largecertificatevalue(std::string_view doc) {
  constexpr std::string_view NAME = "name=\"EncodedCertificate\"", VALUE = "value=\"";
  for (size_t at = doc.find(NAME); at != std::string_view::npos; at = doc.find(NAME, at + 1)) {
    size_t value = doc.find_first_not_of(" \t\r\n", at + NAME.size());
    if (value == std::string_view::npos || value == at + NAME.size() || doc.compare(value, VALUE.size(), VALUE) != 0)
      continue;
    size_t start = value + VALUE.size();
    const void* quote = std::memchr(doc.data() + start, '"', doc.size() - start);
    if (quote == nullptr) return {};
    size_t end = static_cast<size_t>(static_cast<const char*>(quote) - doc.data());
    if (end - start >= CHECK_AHEAD_MIN) return doc.substr(start, end - start);
  }
  return {};
}

} // namespace

CheckedCertificate checkcertificate(std::string_view encoded) {
  CheckedCertificate c;
  c.der = std::make_shared<std::string>();
  c.base64 = base64decodetext(encoded, *c.der);
  if (!c.base64) return c;
  // The file is written while the certificate is checked: a certificate that passes only needs its name
  // at the save, and one that fails takes its staged file with it.
  c.staged = stagecertificate(c.der);
  // The DER is parsed on a thread of its own while the thumbprint is computed here; both only read it.
  std::shared_ptr<const std::string> der = c.der;
  auto parsed = std::async([der] { return parsecertificate(*der); });
  c.thumbprint = sha1hex(*c.der);
  c.x509 = parsed.get();
  return c;
}

CertificateAhead::CertificateAhead(const std::string& document) {
  // Nothing is looked for in a document too small to hold a large value.
  if (document.size() < CHECK_AHEAD_MIN) return;
  try {
    work_ = std::async(std::launch::async, [this, &document] {
      try {
        text_ = largecertificatevalue(document);
        if (!text_.empty()) checked_ = checkcertificate(text_);
      } catch (const std::bad_alloc&) {
        text_ = {}; // out of memory ahead: the store checks the certificate itself, or fails as it would
      }
    });
  } catch (const std::system_error&) {
    // No thread: the certificate is checked when the store reads it.
  }
}

CertificateAhead::~CertificateAhead() {
  if (work_.valid()) work_.wait();
}

bool CertificateAhead::take(std::string_view encoded, CheckedCertificate& checked) {
  if (!work_.valid()) return false;
  work_.get();
  if (text_.empty() || encoded.size() != text_.size() || std::memcmp(encoded.data(), text_.data(), text_.size()) != 0)
    return false;
  checked = checked_;
  return true;
}
