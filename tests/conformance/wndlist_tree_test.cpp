// wndlist_tree_test.cpp - the bounded window listing: the snapshot of a window tree with its real parents,
// the listing of every tree up to 8 levels deep compared line for line with the system's own recursive
// enumeration, deeper trees listed once per window, and a tree that grows after its snapshot. Conformance test.
#include "support/debug.h"
#include "tests/common/capture.h"
#include "tests/common/hex8.h"
#include "wndlist/wndlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The listing as the system's enumeration gives it: each window's callback prints its block and then
// enumerates all its descendants with the same callback again. This is the reference that every tree up
// to 8 levels deep must still print exactly.
BOOL CALLBACK referenceproc(HWND window, LPARAM context) {
  EnumContext& c = *reinterpret_cast<EnumContext*>(context);
  int width = static_cast<int>(3 * c.depth);
  if (c.count == 0 && c.depth != 0) debugprint("%*schildren of wnd%08lx {\n", width - 3, "", handlevalue(c.parent));
  DWORD processid = 0;
  DWORD threadid = GetWindowThreadProcessId(window, &processid);
  std::string title = windowtext(window);
  debugprint("%*swin%02d  wnd%08lx : tid=%08lx pid=%08lx %s\n", width, "", c.count, handlevalue(window), threadid,
             processid, title.c_str());
  std::string classtext = windowdetails(window);
  debugprint("%*swin%02d  wnd%08lx : class %s\n", width, "", c.count, handlevalue(window), classtext.c_str());
  std::string module = windowmodule(window);
  debugprint("%*swin%02d  wnd%08lx : module %s\n", width, "", c.count, handlevalue(window), module.c_str());
  windowproperties(window, c.depth);
  EnumContext children{0, c.depth + 1, window};
  if (!EnumChildWindows(window, referenceproc, reinterpret_cast<LPARAM>(&children))) {
    errorprint("%*sEnumChildWindows(%08lx)\n", width, "", handlevalue(window));
  }
  if (children.count != 0) debugprint("%*s}\n", width, "");
  ++c.count;
  return TRUE;
}

// Strings joined by appending (GCC 12 misreads a prepend to a temporary string).
std::string cat(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

std::string repeat(const std::string& part, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += part;
  return text;
}

// A window tree built from a shape in brackets: each "(" opens a window, its ")" closes it, so "(()())"
// is a top window with two children. Windows alternate between two system classes; every third one
// carries a property.
struct Tree {
  explicit Tree(const std::string& shape) {
    std::vector<HWND> open;
    for (char ch : shape) {
      if (ch == ')') {
        open.pop_back();
        continue;
      }
      HWND parent = open.empty() ? nullptr : open.back();
      std::string title = cat({"t", std::to_string(windows.size())});
      const char* cls = windows.size() % 2 ? "Button" : "Static";
      HWND w = CreateWindowExA(0, cls, title.c_str(), parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, parent,
                               nullptr, nullptr, nullptr);
      if (!w) return;
      if (windows.size() % 3 == 2)
        SetPropA(w, "kittree", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(windows.size())));
      windows.push_back(w);
      parents.push_back(parent);
      open.push_back(w);
    }
  }
  ~Tree() {
    for (size_t i = 2; i < windows.size(); i += 3) RemovePropA(windows[i], "kittree");
    if (!windows.empty()) DestroyWindow(windows[0]);
  }
  HWND top() const { return windows.empty() ? nullptr : windows[0]; }
  std::vector<HWND> windows; // in the order the shape names them: the system's depth-first order
  std::vector<HWND> parents;
};

std::string chain(size_t levels) { return std::string(levels, '(') + std::string(levels, ')'); }

// A random shape of `count` windows at most `height` levels below its top.
std::string randomshape(std::mt19937& random, size_t count, size_t height) {
  std::string shape = "(";
  size_t depth = 0;
  for (size_t made = 1; made < count; ++made) {
    // Close some windows, then open the next one below the innermost open window.
    while (depth > 0 && random() % 3 == 0) {
      shape += ')';
      --depth;
    }
    if (depth == height) {
      shape += ')';
      --depth;
    }
    shape += '(';
    ++depth;
  }
  return shape + std::string(depth + 1, ')');
}

std::string listing(BOOL(CALLBACK* proc)(HWND, LPARAM), HWND top, EnumContext context) {
  CaptureWriter capture;
  SetLastError(0);
  proc(top, reinterpret_cast<LPARAM>(&context));
  return capture.all;
}

// The lines of `text` that hold `part`; a line that must start with it is asked for with a leading "\n".
size_t countlines(const std::string& text, const std::string& part) {
  std::string all = cat({"\n", text});
  size_t count = 0;
  for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++count;
  return count;
}

// Every "children of" and "properties of" header has its closing brace.
bool balanced(const std::string& text) {
  size_t open = 0, close = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (line.ends_with(" {")) ++open;
    if (line.find_first_not_of(' ') == line.size() - 1 && line.back() == '}') ++close;
    at = end + 1;
  }
  return open == close && open > 0;
}

const std::string TITLELINE = " : tid=";

// A line that starts with `indent` and then `text`, to find with countlines.
std::string lineof(const std::string& indent, const std::string& text) { return cat({"\n", indent, text}); }

} // namespace

TEST(WndlistTree, SnapshotHoldsRealParentsDepthsHeightsAndSizes) {
  Tree tree("((()(()))())");
  ASSERT_EQ(tree.windows.size(), 6u);
  WindowTree snapshot = scanwindowtree(tree.top());
  ASSERT_EQ(snapshot.windows.size(), 6u);
  struct Expected {
    size_t parent;
    uint32_t depth, height;
    size_t size;
    std::vector<size_t> children;
  };
  const Expected expected[] = {
      {TreeWindow::NO_PARENT, 0, 3, 6, {1, 5}},
      {0, 1, 2, 4, {2, 3}},
      {1, 2, 0, 1, {}},
      {1, 2, 1, 2, {4}},
      {3, 3, 0, 1, {}},
      {0, 1, 0, 1, {}},
  };
  for (size_t i = 0; i < snapshot.windows.size(); ++i) {
    const TreeWindow& w = snapshot.windows[i];
    EXPECT_EQ(w.window, tree.windows[i]) << i;
    EXPECT_EQ(w.parent, expected[i].parent) << i;
    EXPECT_EQ(w.depth, expected[i].depth) << i;
    EXPECT_EQ(w.height, expected[i].height) << i;
    EXPECT_EQ(w.size, expected[i].size) << i;
    EXPECT_EQ(w.children, expected[i].children) << i;
  }

  SetLastError(0x2badc0de);
  WindowTree leaf = scanwindowtree(tree.windows[4]);
  EXPECT_EQ(GetLastError(), 0x2badc0deu) << "the scan leaves the last error as it was";
  ASSERT_EQ(leaf.windows.size(), 1u);
  EXPECT_EQ(leaf.windows[0].height, 0u);
}

// Trees up to 8 levels below their top window: the listing is the system's enumeration, line for line,
// report lines and all.
TEST(WndlistTree, TreesUpTo8LevelsDeepListAsTheSystemEnumeratesThem) {
  std::mt19937 random(20261230);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"a window without children", "()"},
      {"a window with one child", "(())"},
      {"8 levels below the top", chain(9)},
      {"wide: 24 children", cat({"(", repeat("()", 24), ")"})},
      {"a broom: 5 levels, then 6 leaves", "(((((()()()()()())))))"},
      {"two deep branches and a wide one", cat({"((((((((()))))))", chain(4), "(()()()())))"})},
      {"deep under wide", cat({"(()()(", chain(7), ")()())"})},
  };
  for (int i = 0; i < 4; ++i) {
    cases.emplace_back(cat({"random tree ", std::to_string(i)}), randomshape(random, 18, 8));
  }
  for (const auto& [what, shape] : cases) {
    Tree tree(shape);
    ASSERT_NE(tree.top(), nullptr) << what;
    ASSERT_LE(scanwindowtree(tree.top()).windows[0].height, 8u) << what;
    for (uint32_t count : {0u, 12u}) {
      std::string expected = listing(referenceproc, tree.top(), {count, 0, nullptr});
      std::string actual = listing(wndenumproc, tree.top(), {count, 0, nullptr});
      EXPECT_EQ(actual, expected) << what << " " << shape;
    }
  }
}

// One level more: the top window lists only its own child, with a report line, and the child's listing
// below it is the system's enumeration again.
TEST(WndlistTree, ATreeOneLevelTooDeepListsTheTopWindowsOwnChildren) {
  Tree tree(chain(10));
  ASSERT_EQ(tree.windows.size(), 10u);
  std::string actual = listing(wndenumproc, tree.top(), {0, 0, nullptr});
  std::string full = listing(referenceproc, tree.top(), {0, 0, nullptr});
  std::string top = hex8(tree.top());

  // The block of the top window is the same in both; then the report line, then the child's own listing.
  size_t blockend = full.find("children of wnd" + top + " {\n");
  ASSERT_NE(blockend, std::string::npos) << full;
  std::string report =
      "- 9 levels of child windows below wnd" + top + ", more than 8: only its own children are listed here\n";
  std::string child = listing(referenceproc, tree.windows[1], {0, 1, tree.top()});
  EXPECT_EQ(actual, full.substr(0, blockend) + report + child + "}\n");
  EXPECT_EQ(countlines(actual, TITLELINE), 1u + 256u) << "the child and 255 listings of its descendants";
}

// A chain of 200 windows: the 191 windows with more than 8 levels below them are listed once each, the
// last 9 as the system enumerates them (256 blocks); the run ends.
TEST(WndlistTree, AChainOf200WindowsListsEachDeepWindowOnce) {
  Tree tree(chain(200));
  ASSERT_EQ(tree.windows.size(), 200u);
  std::string actual = listing(wndenumproc, tree.top(), {0, 0, nullptr});
  EXPECT_EQ(countlines(actual, TITLELINE), 191u + 256u);
  EXPECT_EQ(countlines(actual, " levels of child windows below wnd"), 191u);
  EXPECT_TRUE(balanced(actual));
  // Window i of the chain, up to 190, is listed once, under its parent, at 3 * i blanks.
  for (size_t i : {0u, 1u, 100u, 190u}) {
    std::string indent(3 * i, ' ');
    std::string title = "win00  wnd" + hex8(tree.windows[i]) + " : tid=";
    EXPECT_EQ(countlines(actual, title), 1u) << i;
    EXPECT_EQ(countlines(actual, lineof(indent, title)), 1u) << i;
    if (i > 0) {
      std::string header = lineof(indent.substr(3), "children of wnd" + hex8(tree.parents[i]) + " {\n");
      EXPECT_EQ(countlines(actual, header), 1u) << i;
    }
  }
  EXPECT_EQ(actual.find("- 8 levels"), std::string::npos) << "window 191 is listed in full";
}

// A tree that grows after its snapshot: the full listing stops at its budget with a report line, and
// every block it opened is closed.
TEST(WndlistTree, AListingOfATreeThatGrewStopsAtItsBudget) {
  Tree tree("(()())");
  ASSERT_EQ(tree.windows.size(), 3u);
  WindowTree snapshot = scanwindowtree(tree.top());
  HWND parent = tree.windows[2];
  for (int i = 0; i < 40 && parent; ++i) {
    parent = CreateWindowExA(0, "Static", "grown", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr);
  }
  ASSERT_NE(parent, nullptr);

  CaptureWriter capture;
  EnumContext context{0, 0, nullptr};
  listwindowtree(snapshot, context);
  EXPECT_EQ(context.count, 1u);
  EXPECT_EQ(countlines(capture.all, TITLELINE), 1u + 3u * LISTINGS_PER_WINDOW);
  EXPECT_EQ(countlines(capture.all, "- listing of wnd" + hex8(tree.top()) + " stopped after 768 windows: "), 1u);
  EXPECT_TRUE(balanced(capture.all));
}
