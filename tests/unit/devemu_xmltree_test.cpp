// devemu_xmltree_test.cpp - the emulated device's answers as text: every attribute value, whatever bytes it
// holds, is written so that an XML reader takes the answer and reads back the characters it can carry.
// Unit test (native, device emulator).
#include "device/emulator/xmltree.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <string>

namespace {

std::string answerwith(const std::string& value) {
  Node n;
  n.name = "parm";
  n.setattr("value", value);
  std::string out;
  serialise(out, n);
  return out;
}

// The value of the attribute as an XML reader reads it back, or "(refused)" when the text is no document.
std::string readback(const std::string& text) {
  xmlDocPtr d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  if (d == nullptr) return "(refused)";
  xmlChar* v = xmlGetProp(xmlDocGetRootElement(d), reinterpret_cast<const xmlChar*>("value"));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  xmlFreeDoc(d);
  return s;
}

const std::string FFFD = "\xEF\xBF\xBD";

} // namespace

TEST(Answers, EveryValueIsWrittenAsTextThatAnXmlReaderTakes) {
  struct Case {
    const char* what;
    std::string value, written, read;
  };
  const Case cases[] = {
      {"plain text", "Level 5", "Level 5", "Level 5"},
      {"markup characters", "a&b<c>d\"e'", "a&amp;b&lt;c&gt;d&quot;e'", "a&b<c>d\"e'"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d", "a\tb\nc\rd"},
      {"characters above U+00FF as themselves", "\xC3\xA9\xE2\x82\xAC\xEF\x80\x80\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xEF\x80\x80\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xEF\x80\x80\xF0\x9F\x98\x80"},
      {"the last characters XML has", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF",
       "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      {"NUL and other controls", std::string("a\0b\x01\x1F", 5), "a" + FFFD + "b" + FFFD + FFFD,
       "a" + FFFD + "b" + FFFD + FFFD},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBEx\xEF\xBF\xBF", FFFD + "x" + FFFD, FFFD + "x" + FFFD},
      {"a surrogate written as UTF-8", "\xED\xA0\x80z", FFFD + "z", FFFD + "z"},
      {"bytes that are no UTF-8", "\xC3(\x80\xFF\xC0\xAF", FFFD + "(" + FFFD + FFFD + FFFD + FFFD,
       FFFD + "(" + FFFD + FFFD + FFFD + FFFD},
      {"a sequence cut at the end", "ok\xE2\x82", "ok" + FFFD + FFFD, "ok" + FFFD + FFFD},
  };
  for (const Case& c : cases) {
    std::string text = answerwith(c.value);
    EXPECT_EQ(text, "<parm value=\"" + c.written + "\"/>") << c.what;
    EXPECT_EQ(readback(text), c.read) << c.what;
  }
}
