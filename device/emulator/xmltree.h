// xmltree.h - the element tree of a provisioning document: parsed from UTF-8 text with libxml2's SAX2
// interface, and written back as text. Linux-only (device emulator).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Parses a document of the configuration manager's vocabulary into `root`; false when it is not well formed,
// has another root, an unknown element, text content or a document type, or nests too deep.
bool parsedocument(const std::string& text, Node& root);

// Appends the element as text. Characters are written as themselves; the markup characters, tab, line feed
// and carriage return as references; anything XML cannot carry as U+FFFD.
void serialise(std::string& out, const Node& n);
// An upper bound of the text size of the element, for reserving the output once.
size_t textsize(const Node& n);
