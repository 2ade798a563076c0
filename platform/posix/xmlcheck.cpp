// xmlcheck.cpp - the XML check over libxml2's SAX2 interface. Platform-specific (posix).
#include "platform/xmlcheck.h"
#include "platform/posix/xmlinput.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct CheckState {
  xmlParserCtxtPtr ctxt = nullptr;
  XmlCheck result;
  bool failed = false;
};

unsigned position(int value) { return value > 0 ? static_cast<unsigned>(value) : 0u; }

void onstart(void* data, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {
  auto* state = static_cast<CheckState*>(data);
  if (!state->result.root.empty()) return;
  std::string name = prefix ? reinterpret_cast<const char*>(prefix) + std::string(":") : std::string();
  state->result.root = name + reinterpret_cast<const char*>(local);
  state->result.rootline = position(xmlSAX2GetLineNumber(state->ctxt));
  state->result.rootcolumn = position(xmlSAX2GetColumnNumber(state->ctxt));
}

// A document type declaration ends the check: nothing of it is read further.
void ondoctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* state = static_cast<CheckState*>(data);
  if (state->failed) return;
  state->result.doctype = true;
  state->result.line = position(xmlSAX2GetLineNumber(state->ctxt));
  state->result.column = position(xmlSAX2GetColumnNumber(state->ctxt));
  xmlStopParser(state->ctxt);
}

// Keeps the first error; the parser's messages never reach standard error.
void onerror(void* data, xmlErrorPtr error) {
  auto* state = static_cast<CheckState*>(data);
  if (error == nullptr || error->level < XML_ERR_ERROR || state->failed || state->result.doctype) return;
  state->failed = true;
  state->result.line = position(error->line);
  state->result.column = position(error->int2);
  std::string message = error->message ? error->message : "not well formed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  state->result.message = message;
}

void quiet(void*, const char*, ...) {}

// A long value (a certificate's base64 is tens of megabytes) costs the parser far more than the rest of a
// document, one byte at a time. A run of printable ASCII without " ' < & > -, opened and ended by a quote
// after the document's first '>', is plain wherever it stands: an attribute value, text, a comment, an
// instruction, a CDATA section or a literal, none of which it can end or make wrong (their ends all need a
// '>', a quote or "--"), and never a name (a quote ends a name) nor the XML declaration (which ends at that
// '>'); the check stops at a document type declaration before any entity value. Such a run of LONGRUN bytes or more is
// given to the parser with its middle left out: what the parser finds is the same, and only a column on the
// run's line after it moves, which the check moves back.
constexpr size_t LONGRUN = size_t{64} << 10;
constexpr size_t KEPT = 64; // bytes kept at each end of a run left out

// The length of such a run at p[0, n): 32 bytes a step while a whole block is one (a loop without an early
// exit, its tests added rather than or-ed, which the compiler makes into vector compares), then one at a time.
size_t plainrun(const unsigned char* p, size_t n) {
  auto stops = [](unsigned char c) {
    return static_cast<unsigned char>((static_cast<unsigned char>(c - 0x20) > 0x5E) + (c == '"') + (c == '\'') +
                                      (c == '<') + (c == '&') + (c == '>') + (c == '-'));
  };
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    unsigned char stop = 0;
    for (size_t k = 0; k < 32; ++k) stop = static_cast<unsigned char>(stop | stops(p[i + k]));
    if (stop != 0) break;
  }
  while (i < n && stops(p[i]) == 0) ++i;
  return i;
}

// Where bytes were left out: on `line`, from `column` on (both 1-based, in the shortened text), `removed`
// characters (all ASCII) are missing.
struct Gap {
  unsigned line;
  unsigned column;
  size_t removed;
};

// The text with the middles of its long runs left out, and where; false (nothing made) when it has none.
bool shorten(std::string_view text, std::string& shortened, std::vector<Gap>& gaps) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t at = text.find('>');
  if (at == std::string_view::npos) return false;
  size_t copied = 0;    // text[0, copied) is in `shortened`
  unsigned line = 1;    // the line `shortened` ends on
  size_t linestart = 0; // where that line starts in `shortened`
  for (size_t q = at + 1; q < n; ++q) {
    if (p[q] != '"' && p[q] != '\'') continue;
    size_t run = plainrun(p + q + 1, n - q - 1);
    size_t end = q + 1 + run;
    if (run >= LONGRUN && end < n && (p[end] == '"' || p[end] == '\'')) {
      shortened.append(text.substr(copied, q + 1 + KEPT - copied));
      for (size_t k = linestart; k < shortened.size(); ++k)
        if (shortened[k] == '\n') {
          ++line;
          linestart = k + 1;
        }
      unsigned column = 1;
      for (size_t k = linestart; k < shortened.size(); ++k)
        column += (static_cast<unsigned char>(shortened[k]) & 0xC0) != 0x80 ? 1u : 0u;
      gaps.push_back(Gap{line, column, run - 2 * KEPT});
      copied = end - KEPT;
    }
    q = end - 1; // no quote inside the run
  }
  if (gaps.empty()) return false;
  shortened.append(text.substr(copied)); // a std::string: the zero byte the parser ends at follows it
  return true;
}

// A place the parser gave in the shortened text, moved back to the whole text.
void widen(const std::vector<Gap>& gaps, unsigned line, unsigned& column) {
  unsigned moved = column;
  for (const Gap& gap : gaps)
    if (gap.line == line && column >= gap.column) moved += static_cast<unsigned>(gap.removed);
  column = moved;
}

XmlCheck parse(std::string_view text);

} // namespace

XmlCheck xmlcheck(std::string_view text) {
  std::string shortened;
  std::vector<Gap> gaps;
  // Values over a gigabyte are the parser's to refuse, so a text that may hold one goes whole.
  if (text.size() >= 1000000000 || !shorten(text, shortened, gaps)) return parse(text);
  XmlCheck result = parse(shortened);
  widen(gaps, result.line, result.column);
  widen(gaps, result.rootline, result.rootcolumn);
  return result;
}

namespace {

XmlCheck parse(std::string_view text) {
  CheckState state;
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    state.result.parsed = true;
    state.result.message = "document too large to check (2 GiB or more)";
    return state.result;
  }
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onstart;
  sax.internalSubset = ondoctype;
  sax.serror = onerror;
  sax.warning = quiet;
  sax.error = quiet;
  sax.fatalError = quiet;
  state.ctxt = xmlNewParserCtxt();
  if (state.ctxt == nullptr) {
    state.result.message = "libxml2 could not make a parser";
    return state.result;
  }
  *state.ctxt->sax = sax;
  state.ctxt->userData = &state;
  // Large documents (a certificate is one attribute of tens of megabytes) are allowed; the text is UTF-8
  // whatever its declaration says, since it is checked as it will be sent.
  xmlCtxtUseOptions(state.ctxt, XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  // The parser reads the text where it is; the zero byte after the text ends it.
  if (!xmlpushinplace(state.ctxt, text)) {
    xmlFreeParserCtxt(state.ctxt);
    state.result.message = "libxml2 could not make a parser";
    return state.result;
  }
  xmlSwitchEncoding(state.ctxt, XML_CHAR_ENCODING_UTF8);
  xmlParseDocument(state.ctxt);
  state.result.parsed = true;
  state.result.wellformed = !state.failed && !state.result.doctype && state.ctxt->wellFormed;
  if (!state.result.wellformed && !state.failed && !state.result.doctype) {
    // The parser found the document wanting without saying where (it has not happened so far).
    state.result.message = "not well formed";
    state.result.line = position(xmlSAX2GetLineNumber(state.ctxt));
    state.result.column = position(xmlSAX2GetColumnNumber(state.ctxt));
  }
  xmlFreeParserCtxt(state.ctxt);
  return state.result;
}

} // namespace
