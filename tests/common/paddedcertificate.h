// paddedcertificate.h - test and benchmark helper: a real self-signed X.509 certificate (EC P-256) whose DER is
// about `size` bytes, padded with a private extension, made with OpenSSL. Linux-only (native build).
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <string>

// `serial` makes certificates of the same size differ; `commonname` names subject and issuer.
inline std::string paddedcertificate(size_t size, long serial, const char* commonname) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonname), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  ASN1_OCTET_STRING* pad = ASN1_OCTET_STRING_new();
  std::string filler(size, 'x');
  ASN1_OCTET_STRING_set(pad, reinterpret_cast<const unsigned char*>(filler.data()), static_cast<int>(filler.size()));
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, pad);
  X509_add_ext(x, ext, -1);
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  X509_EXTENSION_free(ext);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(pad);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}
