// devcfg_certificates_test.cpp - base64, the SHA-1 thumbprint through the CryptoAPI (the real one and the
// stand-in), the certificate documents, and the report of each failing digest step. Conformance test.
#include "../common/capture.h"
#include "../common/systemtext.h"
#include "devcfg/certificates.h"
#include "platform/faults.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

ByteVector bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

TEST(DevcfgCertificates, Base64MatchesTheStandardVectors) {
  struct Vector {
    std::string input;
    const char* encoded;
  };
  const Vector vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00", 1), "AA=="},
      {std::string("\xff\xff\xff", 3), "////"},
      {std::string("\xfb\xef\xbe\x00\x10\x83", 6), "++++ABCD"},
      {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  for (const auto& v : vectors) {
    ByteVector data = bytes(v.input);
    EXPECT_EQ(v.encoded, base64string(data)) << "\"" << v.input << "\"";
    EXPECT_EQ(std::char_traits<char>::length(v.encoded), base64encode(nullptr, data.data(), data.size()));
  }
}

TEST(DevcfgCertificates, Base64EncodeWritesOnlyItsCountAndNoTerminator) {
  const uint8_t data[] = {'a', 'b', 'c', 'd'};
  char out[12];
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(8u, base64encode(out, data, sizeof data));
  EXPECT_EQ("YWJjZA==####", std::string(out, sizeof out));
}

// A straightforward group-of-3 encoder to hold the fast one to.
std::string plainbase64(const ByteVector& data) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string expected;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t group = uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) group |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) group |= data[i + 2];
    expected += alphabet[group >> 18];
    expected += alphabet[(group >> 12) & 63];
    expected += i + 1 < data.size() ? alphabet[(group >> 6) & 63] : '=';
    expected += i + 2 < data.size() ? alphabet[group & 63] : '=';
  }
  return expected;
}

TEST(DevcfgCertificates, Base64OfEveryByteValueAndLength) {
  // Each length from 0 to 300 over all byte values, then lengths around the encoder's steps of 3 KiB.
  ByteVector data;
  for (size_t length = 0; length <= 300; ++length) {
    ASSERT_EQ(plainbase64(data), base64string(data)) << "length " << data.size();
    data.push_back(static_cast<uint8_t>(length * 151 + 17));
  }
  for (size_t length : {3071, 3072, 3073, 3074, 6143, 6144, 6145, 20000}) {
    data.resize(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 151 + i / 256 + 17);
    ASSERT_EQ(plainbase64(data), base64string(data)) << "length " << length;
    // The add document carries the same text between its head and its tail, in either width.
    const std::string document = certadddoc("Root", 0, data);
    EXPECT_NE(document.find("value=\"" + plainbase64(data) + "\"/> <parm name=\"Role\""), std::string::npos)
        << "length " << length;
    EXPECT_TRUE(towstring(document) == certadddocwide("Root", 0, data)) << "length " << length;
  }
}

TEST(DevcfgCertificates, ThumbprintIsTheLowerCaseSha1) {
  struct Known {
    std::string input;
    const char* sha1;
  };
  const Known cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sha1, certthumbprint(bytes(c.input))) << c.input.substr(0, 20);

  ByteVector digest;
  ASSERT_TRUE(sha1digest(bytes("abc"), digest));
  EXPECT_EQ(ByteVector({0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                        0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}),
            digest);
}

TEST(DevcfgCertificates, DocumentsFillTheirTemplates) {
  EXPECT_EQ(
      "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic type=\"Root\"> "
      "<characteristic type=\"a9993e364706816aba3e25717850c26c9cd0d89d\"> <parm name=\"EncodedCertificate\" "
      "value=\"YWJj\"/> <parm name=\"Role\" value=\"-1\"/> </characteristic> </characteristic> "
      "</characteristic> </wap-provisioningdoc>",
      certadddoc("Root", 0xFFFFFFFFu, bytes("abc")));
  EXPECT_EQ(
      "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic "
      "type=\"Privileged Execution Trust Authorities\"> <characteristic "
      "type=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"> <parm name=\"EncodedCertificate\" value=\"\"/> "
      "<parm name=\"Role\" value=\"0\"/> </characteristic> </characteristic> </characteristic> "
      "</wap-provisioningdoc>",
      certadddoc("Privileged Execution Trust Authorities", 0, ByteVector()));
  // Padding at the end of the encoded certificate, and a role of 0x80000000 and above written negative.
  EXPECT_EQ(
      "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic type=\"MY\"> "
      "<characteristic type=\"86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\"> <parm name=\"EncodedCertificate\" "
      "value=\"YQ==\"/> <parm name=\"Role\" value=\"-2147483648\"/> </characteristic> </characteristic> "
      "</characteristic> </wap-provisioningdoc>",
      certadddoc("MY", 0x80000000u, bytes("a")));
  EXPECT_EQ(
      "<wap-provisioningdoc> <characteristic type=\"CertificateStore\"> <characteristic-query "
      "type=\"Privileged Execution Trust Authorities\" /> </characteristic> </wap-provisioningdoc>",
      certstorequerydoc("Privileged Execution Trust Authorities"));
  // The UTF-16 form of the add document is the same text, unit for byte.
  EXPECT_TRUE(towstring(certadddoc("MY", 0x80000000u, bytes("a"))) == certadddocwide("MY", 0x80000000u, bytes("a")));
  EXPECT_TRUE(towstring(certadddoc("CA", 7, ByteVector())) == certadddocwide("CA", 7, ByteVector()));
}

TEST(DevcfgCertificates, EachFailingDigestStepIsReportedAndGivesError) {
  struct StepCase {
    const char* call;
    unsigned skip; // calls of it that succeed first: CryptGetHashParam asks for the size, then the value
    const char* step;
  };
  const StepCase cases[] = {
      {"CryptAcquireContextA", 0, "CryptAcquireContext"},
      {"CryptCreateHash", 0, "CryptCreateHash"},
      {"CryptHashData", 0, "CryptHashData"},
      {"CryptGetHashParam", 0, "CryptGetHashParam"},
      {"CryptGetHashParam", 1, "CryptGetHashParam"},
  };
  faults::ResetAtExit reset;
  for (size_t i = 0; i < std::size(cases); ++i) {
    CaptureWriter capture;
    SetLastError(0);
    ASSERT_TRUE(faults::inject(cases[i].call, {.error = ERROR_ACCESS_DENIED, .skip = cases[i].skip}));
    std::string thumbprint = certthumbprint(bytes("abc"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "case " << i;
    ASSERT_TRUE(faults::inject(cases[i].call, {.error = ERROR_ACCESS_DENIED, .skip = cases[i].skip}));
    std::string document = certadddoc("CA", 1, bytes("abc"));
    ASSERT_TRUE(faults::inject(cases[i].call, {.error = ERROR_ACCESS_DENIED, .skip = cases[i].skip}));
    widestring wide = certadddocwide("CA", 1, bytes("abc"));
    faults::reset();
    EXPECT_TRUE(towstring(document) == wide) << "case " << i;
    EXPECT_EQ("ERROR", thumbprint) << "case " << i;
    ASSERT_EQ(capture.texts.size(), 3u) << "case " << i << ": " << capture.all;
    EXPECT_EQ(capture.texts[0], std::string("ERROR: ") + cases[i].step + " - " + systemtext(ERROR_ACCESS_DENIED))
        << "case " << i;
    EXPECT_EQ(capture.texts[1], capture.texts[0]) << "case " << i;
    EXPECT_EQ(capture.texts[2], capture.texts[0]) << "case " << i;
    // The add document is still built, with the failure's text in place of the thumbprint.
    EXPECT_NE(document.find("<characteristic type=\"CA\"> <characteristic type=\"ERROR\"> <parm "
                            "name=\"EncodedCertificate\" value=\"YWJj\"/>"),
              std::string::npos)
        << document;
  }
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", certthumbprint(bytes("abc")));
}

TEST(DevcfgCertificates, FailingReleasesDoNotSpoilACompleteDigest) {
  faults::ResetAtExit reset;
  ASSERT_TRUE(faults::inject("CryptDestroyHash", {.callthrough = true}));
  ASSERT_TRUE(faults::inject("CryptReleaseContext", {.callthrough = true}));
  CaptureWriter capture;
  EXPECT_EQ("86f7e437faa5a7fce15d1ddcb9eaeaea377667b8", certthumbprint(bytes("a")));
  EXPECT_EQ("", capture.all);
}

} // namespace
