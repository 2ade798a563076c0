// xmltree.cpp - provisioning documents parsed into the element tree with libxml2 (SAX2) and written back as
// text. Linux-only (device emulator).
#include "device/emulator/xmltree.h"
#include "device/emulator/state.h"
#include "platform/largebuffer.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- parsing ----

struct ParseState {
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<Node> stack;
  Node root;
  bool gotroot = false;
  bool bad = false;
  size_t elements = 0;
};

// Every pass over the element tree is recursive, so nesting is bounded before the tree is built: twice
// what the deepest registry key written as nested characteristics needs. The parser itself sets no limit
// on nesting when it takes huge documents.
constexpr size_t MAX_NESTING = 2 * static_cast<size_t>(REG_MAXDEPTH);
// A document of more elements is refused as it is read: each element costs far more as a tree node than
// as text, so the count, not the document's size, bounds the memory and the time one document takes.
constexpr size_t MAX_ELEMENTS = 65536;

bool knownelement(const std::string& name) {
  static const char* const names[] = {"wap-provisioningdoc", "characteristic",   "parm",  "characteristic-query",
                                      "parm-query",          "nocharacteristic", "noparm"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

void stopparse(ParseState* ps) {
  ps->bad = true;
  xmlStopParser(ps->ctxt);
}

std::string qualified(const xmlChar* prefix, const xmlChar* local) {
  std::string s = prefix ? reinterpret_cast<const char*>(prefix) + std::string(":") : std::string();
  return s + reinterpret_cast<const char*>(local);
}

void onstart(void* data, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
             int nattributes, int, const xmlChar** attributes) {
  auto* ps = static_cast<ParseState*>(data);
  if (ps->bad) return;
  Node n;
  n.name = qualified(prefix, local);
  bool isroot = ps->stack.empty();
  if (!knownelement(n.name) || isroot != (n.name == "wap-provisioningdoc") || ps->stack.size() >= MAX_NESTING ||
      ++ps->elements > MAX_ELEMENTS) {
    stopparse(ps);
    return;
  }
  // Each attribute is five pointers: local name, prefix, namespace, value start, value end.
  for (int i = 0; i < nattributes; ++i) {
    const xmlChar** a = attributes + 5 * i;
    // A certificate is one attribute value of tens of megabytes.
    std::string value;
    reservelargebuffer(value, static_cast<size_t>(a[4] - a[3]));
    value.assign(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    n.attrs.emplace_back(qualified(a[1], a[0]), std::move(value));
  }
  ps->stack.push_back(std::move(n));
}

void onend(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ps = static_cast<ParseState*>(data);
  if (ps->bad || ps->stack.empty()) return;
  Node n = std::move(ps->stack.back());
  ps->stack.pop_back();
  if (ps->stack.empty()) {
    ps->root = std::move(n);
    ps->gotroot = true;
  } else {
    ps->stack.back().kids.push_back(std::move(n));
  }
}

void ontext(void* data, const xmlChar* s, int len) {
  // The vocabulary has no text content: only white space may stand between elements.
  for (int i = 0; i < len; ++i)
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') {
      stopparse(static_cast<ParseState*>(data));
      return;
    }
}

// Document type declarations are refused outright: they bring entities, which a provisioning document
// never needs, and with them expansion attacks.
void ondoctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
  stopparse(static_cast<ParseState*>(data));
}

void onentity(void* data, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  stopparse(static_cast<ParseState*>(data));
}

// The parser's own messages are not wanted on standard error; the status says what went wrong.
void quiet(void*, const char*, ...) {}

} // namespace

namespace {

// The parser copies the document into buffers of its own as it goes; those of a large document are advised
// like the emulator's own, through the allocator the parser is given.
void* advisedmalloc(size_t n) {
  void* p = std::malloc(n);
  if (p != nullptr) adviselargebuffer(p, n);
  return p;
}
void* advisedrealloc(void* old, size_t n) {
  void* p = std::realloc(old, n);
  if (p != nullptr) adviselargebuffer(p, n);
  return p;
}
void releasememory(void* p) { std::free(p); }
char* duplicate(const char* s) { return ::strdup(s); }

} // namespace

bool parsedocument(std::string_view text, Node& root) {
  if (text.size() > 0x7FFFFFFF) return false;
  // Every allocation of the parser is the C library's either way, so memory taken before the allocator
  // was set is released correctly after.
  static const bool allocator =
      xmlGcMemSetup(releasememory, advisedmalloc, advisedmalloc, advisedrealloc, duplicate) == 0;
  (void)allocator;
  ParseState ps;
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onstart;
  sax.endElementNs = onend;
  sax.characters = ontext;
  sax.ignorableWhitespace = ontext;
  sax.cdataBlock = ontext;
  sax.internalSubset = ondoctype;
  sax.externalSubset = ondoctype;
  sax.entityDecl = onentity;
  sax.warning = quiet;
  sax.error = quiet;
  sax.fatalError = quiet;
  ps.ctxt = xmlCreatePushParserCtxt(&sax, &ps, nullptr, 0, nullptr);
  if (ps.ctxt == nullptr) return false;
  // Huge documents (a large certificate is one attribute of tens of megabytes) are allowed; the network
  // is never touched, and the text is UTF-8 whatever its declaration says. References are replaced by
  // their characters (only the predefined entities and character references can occur, since document
  // types are refused); without that the parser hands "&amp;" on as "&#38;".
  xmlCtxtUseOptions(ps.ctxt, XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOENT);
  xmlSwitchEncoding(ps.ctxt, XML_CHAR_ENCODING_UTF8);
  int r = xmlParseChunk(ps.ctxt, text.data(), static_cast<int>(text.size()), 1);
  bool ok = r == 0 && ps.ctxt->wellFormed && !ps.bad && ps.gotroot;
  xmlFreeParserCtxt(ps.ctxt);
  if (!ok) return false;
  root = std::move(ps.root);
  return true;
}

namespace {

// ---- serialising ----

// Bytes that need a closer look when written into an attribute value.
struct EscapeTable {
  bool special[256] = {};
  EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    for (int c = 0xC4; c < 0x100; ++c) special[c] = true;
    special[static_cast<unsigned char>('&')] = special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = special[static_cast<unsigned char>('"')] = true;
  }
};
const EscapeTable escapes;

void escapeinto(std::string& out, std::string_view s) {
  size_t start = 0, i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (true) {
    while (i < s.size() && !escapes.special[p[i]]) ++i;
    out.append(s.substr(start, i - start));
    if (i >= s.size()) return;
    unsigned char c = p[i];
    char buf[16];
    size_t skip = 1;
    if (c == '&')
      out.append("&amp;");
    else if (c == '<')
      out.append("&lt;");
    else if (c == '>')
      out.append("&gt;");
    else if (c == '"')
      out.append("&quot;");
    else if (c < 0x20) {
      std::snprintf(buf, sizeof buf, "&#x%X;", c);
      out.append(buf);
    } else {
      // Characters above U+00FF go out as references, so a reader that keeps only 8-bit text sees them whole.
      int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      if (i + static_cast<size_t>(more) < s.size()) {
        uint32_t cp = c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        std::snprintf(buf, sizeof buf, "&#x%X;", cp);
        out.append(buf);
        skip = static_cast<size_t>(more) + 1;
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    i += skip;
    start = i;
  }
}

} // namespace

void serialise(std::string& out, const Node& n) {
  out.push_back('<');
  out.append(n.name);
  for (const auto& [k, v] : n.attrs) {
    out.push_back(' ');
    out.append(k);
    out.append("=\"");
    escapeinto(out, v);
    out.push_back('"');
  }
  if (n.kids.empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  for (const Node& k : n.kids) serialise(out, k);
  out.append("</");
  out.append(n.name);
  out.push_back('>');
}

size_t textsize(const Node& n) {
  size_t total = n.name.size() * 2 + 8;
  for (const auto& [k, v] : n.attrs) total += k.size() + v.size() + 4;
  for (const Node& k : n.kids) total += textsize(k);
  return total;
}
