// walk.cpp - the window tree walk, the title and module texts, and the atom lists. Portable.
#include "support/debug.h"
#include "wndlist/wndlist.h"

#include <charconv>
#include <cstring>

namespace {

constexpr int TEXT_BUFFER = 1024;

int indent(uint32_t depth) { return static_cast<int>(3 * depth); }

// True when `name` is exactly "#" followed by the decimal form of `number` (an integer atom's own name).
bool isownnumber(const char* name, unsigned number) {
  char text[16] = "#";
  auto end = std::to_chars(text + 1, text + sizeof text - 1, number).ptr;
  *end = '\0';
  return std::strcmp(name, text) == 0;
}

} // namespace

std::string windowtext(HWND window) {
  char text[TEXT_BUFFER] = "";
  if (GetWindowTextA(window, text, TEXT_BUFFER) == 0) return "-";
  return stringformat("'%s'", text);
}

std::string windowmodule(HWND window) {
  char name[TEXT_BUFFER] = "";
  if (GetWindowModuleFileNameA(window, name, TEXT_BUFFER) == 0) return "-nomoduleinfo-";
  return stringformat("'%s'", name);
}

BOOL CALLBACK wndenumproc(HWND window, LPARAM context) {
  EnumContext& c = *reinterpret_cast<EnumContext*>(context);
  if (c.count == 0 && c.depth != 0) {
    debugprint("%*schildren of wnd%08lx {\n", indent(c.depth) - 3, "", handlevalue(c.parent));
  }

  DWORD processid = 0;
  DWORD threadid = GetWindowThreadProcessId(window, &processid);
  std::string title = windowtext(window);
  debugprint("%*swin%02d  wnd%08lx : tid=%08lx pid=%08lx %s\n", indent(c.depth), "", c.count, handlevalue(window),
             threadid, processid, title.c_str());

  std::string classtext = windowdetails(window);
  debugprint("%*swin%02d  wnd%08lx : class %s\n", indent(c.depth), "", c.count, handlevalue(window), classtext.c_str());

  std::string module = windowmodule(window);
  debugprint("%*swin%02d  wnd%08lx : module %s\n", indent(c.depth), "", c.count, handlevalue(window), module.c_str());

  windowproperties(window, c.depth);

  // EnumChildWindows visits every descendant, so a grandchild is listed here and again under its parent.
  EnumContext children{0, c.depth + 1, window};
  if (!EnumChildWindows(window, wndenumproc, reinterpret_cast<LPARAM>(&children))) {
    errorprint("%*sEnumChildWindows(%08lx)\n", indent(c.depth), "", handlevalue(window));
  }
  if (children.count != 0) debugprint("%*s}\n", indent(c.depth), "");

  ++c.count;
  return TRUE;
}

void listatoms(bool global) {
  char name[TEXT_BUFFER];
  debugprint(global ? "\n\n------------------------global atoms:\n\n" : "\n\n------------------------local atoms:\n\n");
  for (unsigned i = 0; i <= 0xFFFF; ++i) {
    ATOM atom = static_cast<ATOM>(i);
    UINT length = global ? GlobalGetAtomNameA(atom, name, TEXT_BUFFER) : GetAtomNameA(atom, name, TEXT_BUFFER);
    if (length == 0) continue;
    // Integer atoms answer with their own "#N"; only those named otherwise are worth a line.
    if (i != 0 && i < 0xC000 && isownnumber(name, i)) continue;
    debugprint(global ? "globalatom %04x : %s\n" : "atom %04x : %s\n", i, name);
  }
}

int wndlistwalk() {
  EnumContext top{0, 0, nullptr};
  if (!EnumWindows(wndenumproc, reinterpret_cast<LPARAM>(&top))) errorprint("EnumWindows");
  listatoms(false);
  listatoms(true);
  return 0;
}
