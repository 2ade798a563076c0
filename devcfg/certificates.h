// certificates.h - the certificate store documents, the SHA-1 thumbprint through the CryptoAPI and base64. Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The add document: the certificate named by its thumbprint and carried in base64, with the role written
// as signed decimal. A failed digest still gives a document, with "ERROR" as the thumbprint.
std::string certadddoc(const std::string& store, uint32_t role, const ByteVector& certificate);
// The same document in UTF-16, each byte of certadddoc's text as the code unit of the same value, as the
// device receives it: made without the narrow form, which for a large certificate would be one more buffer
// of the document's size to write and read again.
widestring certadddocwide(const std::string& store, uint32_t role, const ByteVector& certificate);
std::string certstorequerydoc(const std::string& store);

// 40 lower-case hex digits of the SHA-1 digest, or "ERROR" when the digest fails (the step is reported).
std::string certthumbprint(const ByteVector& certificate);
// The SHA-1 digest of the bytes into `digest`; each failing step is reported and gives false.
bool sha1digest(const ByteVector& data, ByteVector& digest);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64string(const ByteVector& data);
// Writes the encoded characters (no terminating NUL) to `out` and returns their count; a null `out` only counts.
size_t base64encode(char* out, const uint8_t* data, size_t count);
