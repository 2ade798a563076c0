// splitstring_fuzz.cpp - libFuzzer target: splitstring on random lines with and without escapes. Portable.
//
// Input: one flag byte (bit 0: escapes), then the line.
#include "support/stringutils.h"

#include <cstdlib>
#include <string>

namespace {

bool separator(char c) { return c == ' ' || c == '\t'; }

// The words a plain split on blanks and tabs gives; what splitstring must give for a line without quotes
// (and, with escapes, without backslashes).
StringList plainwords(const std::string& line) {
  StringList words;
  std::string word;
  for (char c : line) {
    if (separator(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Each word in double quotes, with its quotes and backslashes escaped, the words separated by a blank.
std::string quotedline(const StringList& words, size_t first) {
  std::string line;
  for (size_t i = first; i < words.size(); ++i) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : words[i]) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool escapes = data[0] & 1;
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);

  // Words already in the list stay in front of the new ones.
  StringList words = {"kept"};
  const bool complete = splitstring(line, words, escapes);
  if (words.empty() || words[0] != "kept") std::abort();

  // Every character of a word comes from the line, and separators and quotes are dropped, not added.
  size_t characters = 0;
  for (size_t i = 1; i < words.size(); ++i) characters += words[i].size();
  if (characters > line.size()) std::abort();

  const bool plain = line.find('"') == std::string::npos && (!escapes || line.find('\\') == std::string::npos);
  if (plain) {
    if (!complete) std::abort();
    const StringList expected = plainwords(line);
    if (StringList(words.begin() + 1, words.end()) != expected) std::abort();
  }

  // Quoting each word back, with escapes, gives the same words again and a complete line; empty words
  // included, since a pair of quotes makes one.
  const std::string quoted = quotedline(words, 1);
  StringList again;
  if (!splitstring(quoted, again, true)) std::abort();
  if (again != StringList(words.begin() + 1, words.end())) std::abort();
  return 0;
}
