// xmlinput.h - libxml2 reading a text where it lies, for the Linux code that drives the parser (the XML check
// service here and the device emulator). Platform-specific (posix).
#pragma once
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <string_view>

// Makes `text` the input of `ctxt` without copying it: an input over the caller's memory with no buffer
// behind it, the form the parser gives an internal entity's text, which it neither copies, shrinks nor
// frees. The parser looks at the byte after the text, which must be a zero byte (it ends the input), and the
// text must outlive the parse. False, with nothing pushed, when no input could be made.
inline bool xmlpushinplace(xmlParserCtxtPtr ctxt, std::string_view text) {
  xmlParserInputPtr input = xmlNewInputStream(ctxt);
  if (input == nullptr) return false;
  input->base = input->cur = reinterpret_cast<const xmlChar*>(text.data());
  input->length = static_cast<int>(text.size());
  input->end = input->base + text.size();
  inputPush(ctxt, input);
  return true;
}
