// certificatecheck.h - the checks of a certificate's base64 text (decoded, its file staged, hashed, parsed as
// DER X.509), made when the certificate store reads it or ahead, while the document that carries it is still
// being parsed. Linux-only (device emulator).
#pragma once
#include "device/emulator/stagedfile.h"

#include <openssl/x509.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>

// What the checks found. `x509` is null when the bytes are no whole DER X.509 certificate.
struct CheckedCertificate {
  bool base64 = false;
  std::shared_ptr<std::string> der;
  std::shared_ptr<StagedFile> staged;
  std::string thumbprint; // the SHA-1 of the bytes, lower-case hexadecimal
  std::shared_ptr<X509> x509;
};

// Decodes the text, then stages the file, parses the DER and computes the SHA-1 side by side.
CheckedCertificate checkcertificate(std::string_view encoded);

// The first large EncodedCertificate value of a document, checked on a thread of its own from the document's
// text as it is, while the parser reads the document. The parser's value is the same certificate only when
// it is the same text, which `take` compares.
class CertificateAhead {
 public:
  explicit CertificateAhead(const std::string& document);
  ~CertificateAhead();
  CertificateAhead(const CertificateAhead&) = delete;
  CertificateAhead& operator=(const CertificateAhead&) = delete;

  // The checks of `encoded` when they were made ahead from the same text; false otherwise.
  bool take(std::string_view encoded, CheckedCertificate& checked);

 private:
  std::string_view text_;
  CheckedCertificate checked_;
  std::future<void> work_;
};

// Values from this size on are checked ahead.
constexpr size_t CHECK_AHEAD_MIN = size_t{1} << 20;
