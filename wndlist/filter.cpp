// filter.cpp - the window filters (process, class, title, visibility), the windows of a snapshot that a
// filtered listing keeps, and the names of the window styles. Portable.
#include "wndlist/inspect.h"

#include <iterator>

namespace {

// The longest class name the system keeps (256 characters) and its terminator.
constexpr int CLASS_BUFFER = 257;
// Titles are read into a buffer of this many units first, and a larger one while the text fills it.
constexpr int TITLE_BUFFER = 1024;
// A title is read whole up to this many units (8 MiB); a longer one is cut there.
constexpr int TITLE_LIMIT = 1 << 22;

struct Flag {
  DWORD bits;
  const char* name;
};

// The window style's flags in the high 16 bits, from the highest; WS_CAPTION and the bits whose name
// depends on the kind of window are handled before these.
const Flag STYLE_FLAGS[] = {
    {0x80000000u, "WS_POPUP"},        {0x40000000u, "WS_CHILD"},    {0x20000000u, "WS_MINIMIZE"},
    {0x10000000u, "WS_VISIBLE"},      {0x08000000u, "WS_DISABLED"}, {0x04000000u, "WS_CLIPSIBLINGS"},
    {0x02000000u, "WS_CLIPCHILDREN"}, {0x01000000u, "WS_MAXIMIZE"}, {0x00200000u, "WS_VSCROLL"},
    {0x00100000u, "WS_HSCROLL"},      {0x00080000u, "WS_SYSMENU"},  {0x00040000u, "WS_THICKFRAME"},
};

const Flag EXSTYLE_FLAGS[] = {
    {0x00000001u, "WS_EX_DLGMODALFRAME"},
    {0x00000004u, "WS_EX_NOPARENTNOTIFY"},
    {0x00000008u, "WS_EX_TOPMOST"},
    {0x00000010u, "WS_EX_ACCEPTFILES"},
    {0x00000020u, "WS_EX_TRANSPARENT"},
    {0x00000040u, "WS_EX_MDICHILD"},
    {0x00000080u, "WS_EX_TOOLWINDOW"},
    {0x00000100u, "WS_EX_WINDOWEDGE"},
    {0x00000200u, "WS_EX_CLIENTEDGE"},
    {0x00000400u, "WS_EX_CONTEXTHELP"},
    {0x00001000u, "WS_EX_RIGHT"},
    {0x00002000u, "WS_EX_RTLREADING"},
    {0x00004000u, "WS_EX_LEFTSCROLLBAR"},
    {0x00010000u, "WS_EX_CONTROLPARENT"},
    {0x00020000u, "WS_EX_STATICEDGE"},
    {0x00040000u, "WS_EX_APPWINDOW"},
    {0x00080000u, "WS_EX_LAYERED"},
    {0x00100000u, "WS_EX_NOINHERITLAYOUT"},
    {0x00200000u, "WS_EX_NOREDIRECTIONBITMAP"},
    {0x00400000u, "WS_EX_LAYOUTRTL"},
    {0x02000000u, "WS_EX_COMPOSITED"},
    {0x08000000u, "WS_EX_NOACTIVATE"},
};

constexpr DWORD STYLE_CHILD = 0x40000000u;
constexpr DWORD STYLE_BORDER = 0x00800000u;
constexpr DWORD STYLE_DLGFRAME = 0x00400000u;
constexpr DWORD STYLE_BIT17 = 0x00020000u;
constexpr DWORD STYLE_BIT16 = 0x00010000u;

// The whole title: GetWindowTextW into growing buffers while the text fills the buffer (the call cannot
// tell a text that just fits from a longer one), up to TITLE_LIMIT.
bool windowtitle(HWND window, widestring& title) {
  for (int size = TITLE_BUFFER;; size *= 2) {
    title.assign(static_cast<size_t>(size), 0);
    // An empty title and a failed call both give 0; only the failure leaves an error.
    SetLastError(0);
    int n = GetWindowTextW(window, title.data(), size);
    if (n < size - 1 || size >= TITLE_LIMIT) {
      title.resize(static_cast<size_t>(n < 0 ? 0 : n));
      return n > 0 || GetLastError() == 0;
    }
  }
}

} // namespace

widestring lowered(widestring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

WindowFacts windowfacts(HWND window) {
  WindowFacts facts;
  auto failed = [&facts](const char* call) { facts.errors.push_back(CallError{call, GetLastError()}); };
  facts.tid = GetWindowThreadProcessId(window, &facts.pid);
  if (facts.tid == 0) failed("GetWindowThreadProcessId");
  WCHAR name[CLASS_BUFFER] = {};
  int n = GetClassNameW(window, name, CLASS_BUFFER);
  facts.hasclass = n > 0;
  if (facts.hasclass) {
    facts.classname.assign(name, static_cast<size_t>(n));
  } else {
    failed("GetClassNameW");
  }
  if (!windowtitle(window, facts.title)) failed("GetWindowTextW");
  facts.visible = IsWindowVisible(window) != FALSE;
  return facts;
}

bool windowmatches(const WindowFilter& filter, const WindowFacts& facts) {
  if (filter.pid && facts.pid != *filter.pid) return false;
  if (filter.visible && !facts.visible) return false;
  if (filter.classname && lowered(facts.classname) != lowered(*filter.classname)) return false;
  if (filter.title && lowered(facts.title).find(lowered(*filter.title)) == widestring::npos) return false;
  return true;
}

std::vector<bool> keptwindows(const WindowTree& tree, std::vector<bool> matched) {
  // A parent comes before its children in the snapshot, so one pass from the end carries each kept window
  // up to its parent.
  matched.resize(tree.windows.size(), false);
  for (size_t i = tree.windows.size(); i-- > 0;) {
    if (matched[i] && tree.windows[i].parent != TreeWindow::NO_PARENT) matched[tree.windows[i].parent] = true;
  }
  return matched;
}

DecodedStyle decodestyle(DWORD style) {
  DecodedStyle decoded{{}, style & 0xFFFFu};
  bool child = (style & STYLE_CHILD) != 0;
  for (const Flag& f : STYLE_FLAGS) {
    if (f.bits == 0x00200000u) {
      // WS_CAPTION and its two halves come between WS_MAXIMIZE and WS_VSCROLL.
      if ((style & (STYLE_BORDER | STYLE_DLGFRAME)) == (STYLE_BORDER | STYLE_DLGFRAME)) {
        decoded.flags.push_back("WS_CAPTION");
      } else if (style & STYLE_BORDER) {
        decoded.flags.push_back("WS_BORDER");
      } else if (style & STYLE_DLGFRAME) {
        decoded.flags.push_back("WS_DLGFRAME");
      }
    }
    if (style & f.bits) decoded.flags.push_back(f.name);
  }
  if (style & STYLE_BIT17) decoded.flags.push_back(child ? "WS_GROUP" : "WS_MINIMIZEBOX");
  if (style & STYLE_BIT16) decoded.flags.push_back(child ? "WS_TABSTOP" : "WS_MAXIMIZEBOX");
  return decoded;
}

DecodedStyle decodeexstyle(DWORD exstyle) {
  DecodedStyle decoded{{}, exstyle};
  for (const Flag& f : EXSTYLE_FLAGS) {
    if (exstyle & f.bits) {
      decoded.flags.push_back(f.name);
      decoded.rest &= ~f.bits;
    }
  }
  return decoded;
}
