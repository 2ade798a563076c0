// tree.cpp - a snapshot of one window tree as the system holds it: each window with its real parent, its
// depth, the height and size of its subtree and its children in enumeration order. Portable.
#include "wndlist/wndlist.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

BOOL CALLBACK collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

} // namespace

WindowTree scanwindowtree(HWND top) {
  // The scan leaves the thread's last error as it found it: the listing that follows reports failures
  // with whatever error the system leaves, and must print the same as without a scan.
  DWORD lasterror = GetLastError();
  std::vector<HWND> descendants;
  EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&descendants));

  WindowTree tree;
  tree.windows.reserve(descendants.size() + 1);
  tree.windows.push_back(TreeWindow{top, TreeWindow::NO_PARENT, 0, 0, 1, {}});
  std::unordered_map<HWND, size_t> indexes;
  indexes.emplace(top, 0);
  for (HWND window : descendants) {
    // The enumeration is depth-first, so a parent comes before its children; a window whose parent is
    // not (or no longer) among those seen is taken for a child of the top window. Every parent index is
    // then smaller than its child's, so the snapshot has no cycles whatever the system says.
    auto found = indexes.find(GetAncestor(window, GA_PARENT));
    size_t parent = found != indexes.end() ? found->second : 0;
    if (!indexes.emplace(window, tree.windows.size()).second) continue; // listed twice: keep the first
    tree.windows[parent].children.push_back(tree.windows.size());
    tree.windows.push_back(TreeWindow{window, parent, tree.windows[parent].depth + 1, 0, 1, {}});
  }
  for (size_t i = tree.windows.size(); i-- > 1;) {
    TreeWindow& parent = tree.windows[tree.windows[i].parent];
    parent.height = std::max(parent.height, tree.windows[i].height + 1);
    parent.size += tree.windows[i].size;
  }
  SetLastError(lasterror);
  return tree;
}
