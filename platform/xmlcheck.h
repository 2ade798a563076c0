// xmlcheck.h - the system's XML parser run over a whole document: whether it is well formed, its document
// element and whether it declares a document type. Platform service: posix/xmlcheck.cpp (libxml2) and
// win32/xmlcheck.cpp (XmlLite, loaded at run time), chosen by the build.
#pragma once
#include <string>
#include <string_view>

struct XmlCheck {
  bool parsed = false;     // the parser ran; false when the system has none (`message` says why)
  bool wellformed = false; // no error up to the end of the document
  bool doctype = false;    // a document type declaration was met; the check stops there
  std::string root;        // the document element's qualified name, UTF-8; empty when none was reached
  unsigned rootline = 0;   // where the parser saw the document element (1-based)
  unsigned rootcolumn = 0;
  unsigned line = 0; // where the first error, or the document type declaration, was found (1-based)
  unsigned column = 0;
  std::string message; // the first error in the parser's words, or why there is no parser
};

// Checks a UTF-8 document without a byte order mark; an encoding that its declaration names is not used.
// The text is read where it is, never copied whole, and a zero byte must follow it in memory (as one follows a
// std::string's text): the parser takes that byte for the end. Nothing else outside the text is read: no
// document type is loaded and the network is never used.
XmlCheck xmlcheck(std::string_view text);
