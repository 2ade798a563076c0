// confmgr.cpp - the configuration manager and its three configuration service providers (Registry,
// SecurityPolicy, CertificateStore). Linux-only (device emulator).
//
// Documents are parsed with libxml2 (its SAX2 interface) into a small element tree. Elements are processed in order against a working
// copy of the state; a failing element is renamed to its "-error" twin with a desc attribute and the first
// failure's status becomes the document's. Query answers are kept aside and written into the tree only when
// the whole document succeeded, so a failed document comes back as the input with its twins.
#include "device/emulator/confmgr.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> kids;

  const std::string* attr(const char* key) const {
    for (const auto& [k, v] : attrs)
      if (k == key) return &v;
    return nullptr;
  }
  void setattr(const char* key, std::string value) {
    for (auto& [k, v] : attrs)
      if (k == key) {
        v = std::move(value);
        return;
      }
    attrs.emplace_back(key, std::move(value));
  }
};

// ---- parsing ----

struct ParseState {
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<Node> stack;
  Node root;
  bool gotroot = false;
  bool bad = false;
};

// Every pass over the element tree is recursive, so nesting is bounded before the tree is built: twice
// what the deepest registry key written as nested characteristics needs. The parser itself sets no limit
// on nesting when it takes huge documents.
constexpr size_t MAX_NESTING = 2 * static_cast<size_t>(REG_MAXDEPTH);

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
  if (!knownelement(n.name) || isroot != (n.name == "wap-provisioningdoc") || ps->stack.size() >= MAX_NESTING) {
    stopparse(ps);
    return;
  }
  // Each attribute is five pointers: local name, prefix, namespace, value start, value end.
  for (int i = 0; i < nattributes; ++i) {
    const xmlChar** a = attributes + 5 * i;
    n.attrs.emplace_back(qualified(a[1], a[0]),
                         std::string(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3])));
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

bool parsedocument(std::string_view text, Node& root) {
  if (text.size() > 0x7FFFFFFF) return false;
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

// ---- numbers and encodings ----

bool parsedecimal(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > (int64_t{1} << 33)) return false;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// A decimal 32-bit number; negative values stand for the same 32-bit pattern.
bool parseu32(const std::string& s, uint32_t& out) {
  int64_t v = 0;
  if (!parsedecimal(s, -(int64_t{1} << 31), 0xFFFFFFFFll, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hexof(const unsigned char* p, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

std::string u32text(uint32_t v) { return std::to_string(v); }
std::string i32text(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

const char SEP[] = "\xEF\x80\x80"; // U+F000 in UTF-8, the item separator of multiplestring values

} // namespace

std::string base64encodetext(std::string_view in) {
  std::string out((in.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[o++] = B64[v >> 18];
    out[o++] = B64[(v >> 12) & 63];
    out[o++] = B64[(v >> 6) & 63];
    out[o++] = B64[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    out[o++] = B64[v >> 18];
    out[o++] = B64[(v >> 12) & 63];
    if (i + 1 < n) out[o++] = B64[(v >> 6) & 63];
  }
  return out;
}

bool base64decodetext(std::string_view text, std::string& out) {
  static int8_t table[256];
  static bool ready = [] {
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(B64[i])] = static_cast<int8_t>(i);
    table[static_cast<unsigned char>('=')] = -2;
    for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = -3;
    return true;
  }();
  (void)ready;
  out.clear();
  out.resize(text.size() / 4 * 3 + 3);
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Whole groups of four alphabet characters, the common case: one table per position holds the six bits
  // already shifted into place, and any character outside the alphabet sets the top bit.
  static uint32_t shifted[4][256];
  static bool shiftedready = [] {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        shifted[k][c] = table[c] < 0 ? 0x80000000u : static_cast<uint32_t>(table[c]) << (18 - 6 * k);
    return true;
  }();
  (void)shiftedready;
  while (end - p >= 8) {
    uint32_t v = shifted[0][p[0]] | shifted[1][p[1]] | shifted[2][p[2]] | shifted[3][p[3]];
    if (v & 0x80000000u) break;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    o += 3;
    p += 4;
  }
  uint32_t acc = 0;
  int have = 0, pad = 0;
  for (; p < end; ++p) {
    int v = table[*p];
    if (v == -3) continue;
    if (v == -1) return false;
    if (v == -2) {
      ++pad;
      ++have;
      acc <<= 6;
    } else {
      if (pad) return false; // data after padding
      acc = (acc << 6) | static_cast<uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      if (pad > 2) return false;
      *o++ = static_cast<char>(acc >> 16);
      if (pad < 2) *o++ = static_cast<char>(acc >> 8);
      if (pad < 1) *o++ = static_cast<char>(acc);
      have = 0;
      acc = 0;
      if (pad) pad = 3; // only white space may follow a padded group
    }
  }
  if (have != 0) return false;
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

namespace {

// ---- processing ----

struct Context {
  DeviceState& st;
  bool userrole;
  int32_t status = CONFIG_OK;
  bool changed = false;
  std::vector<std::pair<Node*, Node>> answers;

  Context(DeviceState& state, bool user) : st(state), userrole(user) {}

  void fail(Node& n, int32_t code, const char* desc) {
    n.name += "-error";
    n.setattr("desc", desc);
    if (status == CONFIG_OK) status = code;
  }
  void answer(Node& n, Node replacement) { answers.emplace_back(&n, std::move(replacement)); }
};

// ---- Registry ----

bool splitpath(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 255) return false;
    parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

int rootindex(const std::string& name) {
  std::string n = lowercase(name);
  if (n == "hklm" || n == "hkey_local_machine") return 0;
  if (n == "hkcu" || n == "hkey_current_user") return 1;
  if (n == "hkcr" || n == "hkey_classes_root") return 2;
  if (n == "hku" || n == "hkey_users") return 3;
  return -1;
}

RegKey* findkey(RegKey* base, const std::vector<std::string>& parts, size_t from) {
  for (size_t i = from; base != nullptr && i < parts.size(); ++i) {
    auto it = base->subkeys.find(lowercase(parts[i]));
    base = it == base->subkeys.end() ? nullptr : &it->second;
  }
  return base;
}

RegKey& makekey(RegKey& base, const std::vector<std::string>& parts, size_t from) {
  RegKey* k = &base;
  for (size_t i = from; i < parts.size(); ++i) {
    RegKey& sub = k->subkeys[lowercase(parts[i])];
    if (sub.name.empty()) sub.name = parts[i];
    k = &sub;
  }
  return *k;
}

const char* typename_(RegType t) {
  switch (t) {
    case REG_T_STRING:
      return "string";
    case REG_T_INTEGER:
      return "integer";
    case REG_T_BOOLEAN:
      return "boolean";
    case REG_T_FLOAT:
      return "float";
    case REG_T_MULTI:
      return "multiplestring";
    case REG_T_BINARY:
      return "binary";
    case REG_T_NONE:
      return "none";
  }
  return "string";
}

uint32_t get32(const std::string& d) {
  uint32_t v = 0;
  if (d.size() == 4) std::memcpy(&v, d.data(), 4);
  return v;
}
std::string put32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string rendervalue(const RegValue& v) {
  switch (v.type) {
    case REG_T_INTEGER:
      return i32text(get32(v.data));
    case REG_T_BOOLEAN:
      return get32(v.data) ? "true" : "false";
    case REG_T_BINARY:
      return base64encodetext(v.data);
    case REG_T_NONE:
      return "";
    default:
      return v.data;
  }
}

// Reads a parm's value as the datatype says; the reason is set when it does not fit.
bool makevalue(const Node& parm, RegValue& out, const char*& reason) {
  const std::string* dt = parm.attr("datatype");
  const std::string* value = parm.attr("value");
  std::string text = value ? *value : std::string();
  std::string type = dt ? *dt : "string";
  out.name = *parm.attr("name");
  if (type == "string") {
    out.type = REG_T_STRING;
    out.data = text;
  } else if (type == "integer") {
    int64_t v = 0;
    if (!parsedecimal(text, -(int64_t{1} << 31), (int64_t{1} << 31) - 1, v)) {
      reason = "value is not a signed 32-bit decimal integer";
      return false;
    }
    out.type = REG_T_INTEGER;
    out.data = put32(static_cast<uint32_t>(static_cast<int32_t>(v)));
  } else if (type == "boolean") {
    std::string t = lowercase(text);
    if (t != "true" && t != "false" && t != "1" && t != "0") {
      reason = "value is not a boolean (true, false, 1, 0)";
      return false;
    }
    out.type = REG_T_BOOLEAN;
    out.data = put32(t == "true" || t == "1" ? 1u : 0u);
  } else if (type == "float") {
    bool shape = !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    char* end = nullptr;
    double d = shape ? std::strtod(text.c_str(), &end) : 0.0;
    if (!shape || end != text.c_str() + text.size() || !std::isfinite(d)) {
      reason = "value is not a decimal floating-point number";
      return false;
    }
    out.type = REG_T_FLOAT;
    out.data = text;
  } else if (type == "multiplestring") {
    out.type = REG_T_MULTI;
    out.data.clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(SEP, start);
      out.data.append(text, start, end == std::string::npos ? std::string::npos : end - start);
      out.data.append(SEP);
      if (end == std::string::npos) break;
      start = end + 3;
    }
  } else if (type == "binary") {
    if (!base64decodetext(text, out.data)) {
      reason = "value is not base64";
      return false;
    }
    out.type = REG_T_BINARY;
  } else if (type == "none") {
    // A value of no type holds no data; whatever value text came with it is not kept.
    out.type = REG_T_NONE;
    out.data.clear();
  } else {
    reason = "unknown datatype";
    return false;
  }
  return true;
}

Node valuenode(const RegValue& v) {
  Node n;
  n.name = "parm";
  n.attrs = {{"name", v.name}, {"value", rendervalue(v)}, {"datatype", typename_(v.type)}};
  return n;
}

Node keynode(const RegKey& k, const std::string& type) {
  Node n;
  n.name = "characteristic";
  n.attrs = {{"type", type}};
  for (const auto& [lower, v] : k.values) n.kids.push_back(valuenode(v));
  for (const auto& [lower, sub] : k.subkeys) n.kids.push_back(keynode(sub, sub.name));
  return n;
}

// Resolves a characteristic's type to a key: absolute (root key first) at the Registry level, relative below.
// parent null means absolute. Returns the base key and the index of the first part below it.
bool resolvekey(Context& c, RegKey* parent, const std::string& type, std::vector<std::string>& parts, RegKey*& base,
                size_t& from) {
  if (!splitpath(type, parts)) return false;
  if (parent != nullptr) {
    base = parent;
    from = 0;
    return true;
  }
  int r = rootindex(parts[0]);
  if (r < 0) return false;
  base = &c.st.roots[r];
  from = 1;
  return true;
}

void registrylevel(Context& c, Node& n, RegKey* parent, size_t depth);

// The key an element's type attribute names, resolved as resolvekey does; null (and the element failed)
// when the attribute is missing or the path is invalid.
const std::string* keyoftype(Context& c, Node& n, RegKey* parent, std::vector<std::string>& parts, RegKey*& base,
                             size_t& from) {
  const std::string* type = n.attr("type");
  if (type == nullptr || !resolvekey(c, parent, *type, parts, base, from)) {
    c.fail(n, CONFIG_E_CSPEXCEPTION, "invalid registry key path");
    return nullptr;
  }
  return type;
}

// depth: how far the parent lies below its root key (0 at the Registry level).
void registrykey(Context& c, Node& n, RegKey* parent, size_t depth) {
  std::vector<std::string> parts;
  RegKey* base = nullptr;
  size_t from = 0;
  const std::string* type = keyoftype(c, n, parent, parts, base, from);
  if (type == nullptr) return;
  // A key is created when something is written into it, or when the element is empty (create the key);
  // queries and deletions alone need it to exist already.
  bool writes = n.kids.empty();
  for (const Node& k : n.kids)
    if (k.name == "parm" || k.name == "characteristic") writes = true;
  size_t keydepth = (parent ? depth : 0) + (parts.size() - from);
  RegKey* key = findkey(base, parts, from);
  if (key == nullptr && writes && keydepth > static_cast<size_t>(REG_MAXDEPTH)) {
    // A deeper key could not be stored and read back.
    c.fail(n, CONFIG_E_CSPEXCEPTION, "registry key path too deep");
    return;
  }
  if (key == nullptr && writes) {
    key = &makekey(*base, parts, from);
    c.changed = true;
  }
  if (key == nullptr) {
    c.fail(n, CONFIG_E_ENTRYNOTFOUND, "registry key does not exist");
    return;
  }
  for (Node& k : n.kids) {
    const std::string* name = k.attr("name");
    if (k.name == "parm") {
      RegValue v;
      const char* reason = nullptr;
      if (name == nullptr || name->size() > 255)
        c.fail(k, CONFIG_E_CSPEXCEPTION, "missing or invalid value name");
      else if (!makevalue(k, v, reason))
        c.fail(k, CONFIG_E_CSPEXCEPTION, reason);
      else {
        key->values[lowercase(*name)] = std::move(v);
        c.changed = true;
      }
    } else if (k.name == "parm-query") {
      auto it = name ? key->values.find(lowercase(*name)) : key->values.end();
      if (it == key->values.end())
        c.fail(k, CONFIG_E_ENTRYNOTFOUND, "registry value does not exist");
      else
        c.answer(k, valuenode(it->second));
    } else if (k.name == "noparm") {
      auto it = name ? key->values.find(lowercase(*name)) : key->values.end();
      if (it == key->values.end())
        c.fail(k, CONFIG_E_ENTRYNOTFOUND, "registry value does not exist");
      else {
        key->values.erase(it);
        c.changed = true;
      }
    } else {
      registrylevel(c, k, key, keydepth);
    }
  }
}

// The elements that name a key: characteristic, characteristic-query, nocharacteristic.
void registrylevel(Context& c, Node& n, RegKey* parent, size_t depth) {
  if (n.name == "characteristic") {
    registrykey(c, n, parent, depth);
    return;
  }
  if (n.name != "characteristic-query" && n.name != "nocharacteristic") {
    c.fail(n, CONFIG_E_CSPEXCEPTION, parent ? "not supported here" : "a registry value needs a key");
    return;
  }
  std::vector<std::string> parts;
  RegKey* base = nullptr;
  size_t from = 0;
  const std::string* type = keyoftype(c, n, parent, parts, base, from);
  if (type == nullptr) return;
  if (n.name == "characteristic-query") {
    RegKey* key = findkey(base, parts, from);
    if (key == nullptr)
      c.fail(n, CONFIG_E_ENTRYNOTFOUND, "registry key does not exist");
    else
      c.answer(n, keynode(*key, *type));
    return;
  }
  if (from >= parts.size()) {
    c.fail(n, CONFIG_E_CSPEXCEPTION, "a root key cannot be deleted");
    return;
  }
  RegKey* owner = findkey(base, std::vector<std::string>(parts.begin(), parts.end() - 1), from);
  auto it = owner ? owner->subkeys.find(lowercase(parts.back())) : std::map<std::string, RegKey>::iterator();
  if (owner == nullptr || it == owner->subkeys.end()) {
    c.fail(n, CONFIG_E_ENTRYNOTFOUND, "registry key does not exist");
    return;
  }
  owner->subkeys.erase(it);
  c.changed = true;
}

// ---- SecurityPolicy ----

void securitypolicy(Context& c, Node& csp) {
  for (Node& k : csp.kids) {
    const std::string* name = k.attr("name");
    uint32_t id = 0;
    if (k.name != "parm" && k.name != "parm-query") {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "not supported by SecurityPolicy");
    } else if (name == nullptr || !parseu32(*name, id)) {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "policy id is not a decimal number");
    } else if (k.name == "parm") {
      const std::string* value = k.attr("value");
      uint32_t v = 0;
      if (c.userrole)
        c.fail(k, CONFIG_E_ACCESSDENIED, "access denied: security policies need the manager role");
      else if (value == nullptr || !parseu32(*value, v))
        c.fail(k, CONFIG_E_CSPEXCEPTION, "policy value is not a decimal 32-bit number");
      else {
        c.st.policies[id] = v;
        c.changed = true;
      }
    } else {
      auto it = c.st.policies.find(id);
      if (it == c.st.policies.end()) {
        c.fail(k, CONFIG_E_ENTRYNOTFOUND, "policy is not set on this device");
      } else {
        Node a;
        a.name = "parm";
        a.attrs = {{"name", *name}, {"value", u32text(it->second)}};
        c.answer(k, std::move(a));
      }
    }
  }
}

// ---- CertificateStore ----

std::string nametext(X509_NAME* name) {
  if (name == nullptr) return {};
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i >= 0) {
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (len >= 0) {
      std::string s(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
      OPENSSL_free(utf8);
      return s;
    }
  }
  char* line = X509_NAME_oneline(name, nullptr, 0);
  std::string s = line ? line : "";
  OPENSSL_free(line);
  return s;
}

std::string timetext(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The certificate template name extension, when the certificate carries one.
std::string templatetext(X509* x) {
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.311.20.2", 1);
  int i = oid ? X509_get_ext_by_OBJ(x, oid, -1) : -1;
  ASN1_OBJECT_free(oid);
  if (i < 0) return {};
  ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(x, i));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, ASN1_STRING_length(data));
  std::string s;
  if (value != nullptr && value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL && value->type != V_ASN1_OBJECT) {
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, value->value.asn1_string);
    if (len >= 0) s.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
  }
  ASN1_TYPE_free(value);
  return s;
}

// Decodes and checks one certificate: base64, SHA-1 equal to the element's type, a whole DER X.509 certificate.
bool makecertificate(Context& c, Node& n, const std::string& thumb, Certificate& cert, std::string& key) {
  const Node* encoded = nullptr;
  for (Node& k : n.kids) {
    const std::string* name = k.attr("name");
    if (k.name != "parm" || name == nullptr) {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "not supported in a certificate");
    } else if (*name == "EncodedCertificate") {
      encoded = &k;
    } else if (*name == "Role") {
      const std::string* value = k.attr("value");
      if (value == nullptr || !parseu32(*value, cert.role))
        c.fail(k, CONFIG_E_CSPEXCEPTION, "role is not a decimal 32-bit number");
    } else {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "unknown certificate parm");
    }
  }
  if (encoded == nullptr) {
    c.fail(n, CONFIG_E_CSPEXCEPTION, "EncodedCertificate is missing");
    return false;
  }
  Node& enc = const_cast<Node&>(*encoded);
  const std::string* value = enc.attr("value");
  auto der = std::make_shared<std::string>();
  if (value == nullptr || !base64decodetext(*value, *der)) {
    c.fail(enc, CONFIG_E_CSPEXCEPTION, "EncodedCertificate is not base64");
    return false;
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der->data()), der->size(), digest);
  key = hexof(digest, sizeof digest, false);
  if (lowercase(thumb) != key) {
    c.fail(n, CONFIG_E_CSPEXCEPTION, "type is not the SHA-1 thumbprint of the certificate");
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* x = der->size() > 0x7FFFFFFF ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  if (x == nullptr || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    X509_free(x);
    c.fail(enc, CONFIG_E_CSPEXCEPTION, "EncodedCertificate is not a DER X.509 certificate");
    return false;
  }
  cert.issuedby = nametext(X509_get_issuer_name(x));
  cert.issuedto = nametext(X509_get_subject_name(x));
  cert.validfrom = timetext(X509_get0_notBefore(x));
  cert.validto = timetext(X509_get0_notAfter(x));
  cert.templatename = templatetext(x);
  X509_free(x);
  cert.der = std::move(der);
  return true;
}

Node certnode(const std::string& thumb, const Certificate& cert) {
  auto parm = [](const char* name, std::string value) {
    Node p;
    p.name = "parm";
    p.attrs = {{"name", name}, {"value", std::move(value)}};
    return p;
  };
  Node n;
  n.name = "characteristic";
  n.attrs = {{"type", std::string(thumb.size(), ' ')}};
  for (size_t i = 0; i < thumb.size(); ++i)
    n.attrs[0].second[i] = static_cast<char>(thumb[i] >= 'a' && thumb[i] <= 'f' ? thumb[i] - 'a' + 'A' : thumb[i]);
  n.kids.push_back(parm("EncodedCertificate", base64encodetext(*cert.der)));
  n.kids.push_back(parm("Role", i32text(cert.role)));
  n.kids.push_back(parm("IssuedBy", cert.issuedby));
  n.kids.push_back(parm("IssuedTo", cert.issuedto));
  n.kids.push_back(parm("ValidFrom", cert.validfrom));
  n.kids.push_back(parm("ValidTo", cert.validto));
  n.kids.push_back(parm("TemplateName", cert.templatename));
  return n;
}

void certificatestore(Context& c, Node& csp) {
  for (Node& s : csp.kids) {
    const std::string* type = s.attr("type");
    int store = type ? storeindex(*type) : -1;
    if (s.name != "characteristic" && s.name != "characteristic-query") {
      c.fail(s, CONFIG_E_CSPEXCEPTION, "not supported by CertificateStore");
      continue;
    }
    if (store < 0) {
      c.fail(s, CONFIG_E_ENTRYNOTFOUND, "unknown certificate store");
      continue;
    }
    auto& certs = c.st.stores[store];
    if (s.name == "characteristic-query") {
      Node a;
      a.name = "characteristic";
      a.attrs = {{"type", *type}};
      for (const auto& [thumb, cert] : certs) a.kids.push_back(certnode(thumb, cert));
      c.answer(s, std::move(a));
      continue;
    }
    for (Node& k : s.kids) {
      const std::string* thumb = k.attr("type");
      bool privileged = store == STORE_PRIVILEGED;
      if (thumb == nullptr) {
        c.fail(k, CONFIG_E_CSPEXCEPTION, "a certificate needs its thumbprint as type");
      } else if (k.name == "characteristic") {
        if (c.userrole && privileged) {
          c.fail(k, CONFIG_E_ACCESSDENIED, "access denied: the privileged store needs the manager role");
          continue;
        }
        Certificate cert;
        std::string key;
        if (makecertificate(c, k, *thumb, cert, key)) {
          certs[key] = std::move(cert);
          c.changed = true;
        }
      } else if (k.name == "characteristic-query") {
        auto it = certs.find(lowercase(*thumb));
        if (it == certs.end())
          c.fail(k, CONFIG_E_ENTRYNOTFOUND, "certificate is not in the store");
        else
          c.answer(k, certnode(it->first, it->second));
      } else if (k.name == "nocharacteristic") {
        auto it = certs.find(lowercase(*thumb));
        if (c.userrole && privileged)
          c.fail(k, CONFIG_E_ACCESSDENIED, "access denied: the privileged store needs the manager role");
        else if (it == certs.end())
          c.fail(k, CONFIG_E_ENTRYNOTFOUND, "certificate is not in the store");
        else {
          certs.erase(it);
          c.changed = true;
        }
      } else {
        c.fail(k, CONFIG_E_CSPEXCEPTION, "not supported in a certificate store");
      }
    }
  }
}

} // namespace

ConfigOutcome processconfig(std::string_view document, const DeviceState& current, bool userrole, DeviceState& next) {
  ConfigOutcome out;
  Node root;
  if (!parsedocument(document, root)) {
    out.status = CONFIG_E_BAD_XML;
    return out;
  }
  next = current;
  Context c(next, userrole);
  for (Node& csp : root.kids) {
    const std::string* type = csp.attr("type");
    if (csp.name != "characteristic") {
      c.fail(csp, CONFIG_E_CSPEXCEPTION, "only a characteristic may stand at the top level");
    } else if (type == nullptr) {
      c.fail(csp, CONFIG_E_CSPEXCEPTION, "characteristic without a type");
    } else if (*type == "Registry") {
      for (Node& k : csp.kids) registrylevel(c, k, nullptr, 0);
    } else if (*type == "SecurityPolicy") {
      securitypolicy(c, csp);
    } else if (*type == "CertificateStore") {
      certificatestore(c, csp);
    } else {
      c.fail(csp, CONFIG_E_ENTRYNOTFOUND, "unknown configuration service provider");
    }
  }
  out.status = c.status;
  out.hasdocument = true;
  if (c.status == CONFIG_OK) {
    out.changed = c.changed;
    if (c.answers.empty()) {
      // Nothing to answer: the input itself is the result, and a large document is not written again.
      out.verbatim = true;
      return out;
    }
    for (auto& [where, answer] : c.answers) *where = std::move(answer);
  }
  out.document.reserve(textsize(root));
  serialise(out.document, root);
  return out;
}
