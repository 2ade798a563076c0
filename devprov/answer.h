// answer.h - reading the device's answer document: the indented form devprov prints, and the elements
// the device refused with their paths. Portable.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One element the device refused (an element whose name ends in "-error").
struct RefusedElement {
  std::string element; // e.g. "parm-error"
  std::string path;    // the type or name of each enclosing element below the root, then its own,
                       // joined by " / ": "Registry / HKLM\Software\X / Name"
  std::string desc;    // its desc attribute, decoded
};

// The refused elements of a UTF-8 answer, in document order.
std::vector<RefusedElement> refusedelements(std::string_view answer);

// The answer with one element (or other piece of markup, or text) per line, two blanks per level of
// nesting. Attribute values are written in one form whatever form the device used: double quotes, the
// characters themselves, and references only for &, <, >, ", control characters and private-use
// characters (such as the U+F000 that separates the items of a multiple string). Text the reader cannot
// take as markup (the answer ends inside a tag) is written as it is, from there on, on a line of its own.
std::string indentanswer(std::string_view answer);

// Where writeindented hands its output: true when the piece was written.
using AnswerWriter = std::function<bool(std::string_view)>;

// The indented form, handed to `write` in pieces as it is made (a long run of text straight from `answer`),
// so that it is never held whole; false when a write failed (nothing more is written after it).
bool writeindented(std::string_view answer, const AnswerWriter& write);

// An attribute value or text decoded for a person to read: references replaced by their characters,
// except control and private-use characters, which stay references.
std::string displaytext(std::string_view raw);
