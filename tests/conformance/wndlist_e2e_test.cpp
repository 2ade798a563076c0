// wndlist_e2e_test.cpp - wndlist as a separate process, its output read through a pipe: it lists the window
// tree and the global atom that this test's process holds where the desktop is shared between processes
// (the Windows build, under Wine), and only its own desktop on the stand-in (one desktop per process); both
// atom lists and exit code 0 everywhere. End-to-end conformance test.
#include "platform/win32api.h"
#include "tests/common/hex8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t findline(const std::vector<std::string>& lines, const std::string& pattern, size_t from = 0) {
  std::regex re(pattern);
  for (size_t i = from; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], re)) return i;
  }
  return lines.size();
}

// A program in this test's own directory, named without an extension: CreateProcessA adds ".exe" (Wine does).
std::string besideself(const char* name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// Runs a command line with its standard output and error in a pipe; the output, and the exit code.
bool runcaptured(const std::string& commandline, std::string& output, DWORD& code) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readend = nullptr, writeend = nullptr;
  if (!CreatePipe(&readend, &writeend, &sa, 0)) return false;
  SetHandleInformation(readend, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeend;
  si.hStdError = writeend;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string line = commandline;
  bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(writeend);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readend, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readend);
  return started;
}

// A window tree of this process and a global atom, for as long as the test runs.
struct HeldTree {
  HeldTree() {
    top = CreateWindowExA(0, "Static", "kit e2e top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                          nullptr);
    child = CreateWindowExA(0, "Static", "kit e2e child", WS_CHILD, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
    grandchild =
        CreateWindowExA(0, "Button", "kit e2e grandchild", WS_CHILD, 0, 0, 20, 20, child, nullptr, nullptr, nullptr);
    if (top) {
      // Known extra bytes: a value at 0 and zeros at 4..7 (the Static control keeps nothing there here).
      SetWindowLongA(top, 0, 0x44332211);
      SetPropA(top, "kite2eprop", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(42)));
    }
    atomname = "kit-e2e-global-" + std::to_string(GetCurrentProcessId());
    atom = GlobalAddAtomA(atomname.c_str());
  }
  ~HeldTree() {
    if (top) {
      RemovePropA(top, "kite2eprop");
      DestroyWindow(top);
    }
    if (atom) GlobalDeleteAtom(atom);
  }
  bool ok() const {
    return top && child && grandchild && atom && GetWindowLongA(top, 0) == 0x44332211 && GetWindowLongA(top, 4) == 0;
  }
  HWND top = nullptr, child = nullptr, grandchild = nullptr;
  std::string atomname;
  ATOM atom = 0;
};

TEST(WndlistEndToEnd, ListsTheDesktopItSharesAndBothAtomListsAndEndsWithZero) {
  HeldTree tree;
  ASSERT_TRUE(tree.ok());

  std::string output;
  DWORD code = 1234;
  std::string program = besideself("wndlist");
  ASSERT_TRUE(runcaptured("\"" + program + "\"", output, code)) << program << ": " << GetLastError();
  EXPECT_EQ(code, 0u) << output;
  std::vector<std::string> lines = splitlines(output);

  // Both atom headers, in order.
  size_t local = findline(lines, "------------------------local atoms:");
  size_t global = findline(lines, "------------------------global atoms:");
  ASSERT_LT(local, lines.size()) << output;
  ASSERT_LT(global, lines.size()) << output;
  EXPECT_LT(local, global);
  // The system class names are global atoms everywhere.
  EXPECT_LT(findline(lines, "globalatom c[0-9a-f]{3} : Button", global), lines.size()) << output;

  if (PLATFORM_STANDIN) {
    // A desktop of its own: none of this process's windows, nor its global atom.
    EXPECT_EQ(findline(lines, "win.*"), lines.size()) << output;
    EXPECT_EQ(findline(lines, "globalatom [0-9a-f]{4} : " + tree.atomname, global), lines.size()) << output;
    return;
  }

  // The top window at column 0 with this process's id, its property, its child one level in, the grandchild
  // both among the top window's descendants and two levels in under the child.
  std::string pid = hex8(GetCurrentProcessId());
  size_t top = findline(lines, "win[0-9]{2}  wnd" + hex8(reinterpret_cast<uintptr_t>(tree.top)) +
                                   " : tid=[0-9a-f]{8} pid=" + pid + " 'kit e2e top'");
  ASSERT_LT(top, lines.size()) << output;
  std::string topwnd = hex8(reinterpret_cast<uintptr_t>(tree.top));
  // Its extra bytes as this process set them, read from the other process; no extra-byte read anywhere is
  // reported as refused.
  EXPECT_EQ(findline(lines, "wnd extra=0008  11 22 33 44 00 00 00 00", top), top + 4) << output;
  EXPECT_EQ(findline(lines, "ERROR: Get(Window|Class)(Long|Word)\\(.*"), lines.size()) << output;
  EXPECT_LT(findline(lines, "   property00 'kite2eprop'=0000002a", top), lines.size()) << output;
  size_t children = findline(lines, "children of wnd" + topwnd + " \\{", top);
  ASSERT_LT(children, lines.size()) << output;
  size_t child =
      findline(lines, "   win00  wnd[0-9a-f]{8} : tid=[0-9a-f]{8} pid=" + pid + " 'kit e2e child'", children);
  ASSERT_LT(child, lines.size()) << output;
  size_t nested = findline(lines, "   children of wnd[0-9a-f]{8} \\{", child);
  EXPECT_LT(
      findline(lines, "      win00  wnd[0-9a-f]{8} : tid=[0-9a-f]{8} pid=" + pid + " 'kit e2e grandchild'", nested),
      lines.size())
      << output;
  EXPECT_LT(findline(lines, "   win01  wnd[0-9a-f]{8} : tid=[0-9a-f]{8} pid=" + pid + " 'kit e2e grandchild'", nested),
            lines.size())
      << output;
  EXPECT_LT(findline(lines, "      win00  wnd[0-9a-f]{8} : class [0-9a-f]{4}: [0-9a-f]{4}: 'Button'", nested),
            lines.size())
      << output;
  EXPECT_LT(findline(lines, "globalatom [0-9a-f]{4} : " + tree.atomname, global), lines.size()) << output;
}

} // namespace
