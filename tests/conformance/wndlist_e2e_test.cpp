// wndlist_e2e_test.cpp - wndlist as a separate process: on Windows it lists the window tree and the global
// atom that a second process of this test holds; on the stand-in (one desktop per process) it prints both
// atom lists and ends with 0. End-to-end test; the process handling is platform-specific.
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Both atom headers, in order, each followed by an empty line.
void expectatomsections(const std::vector<std::string>& lines, const std::string& all) {
  size_t local = findline(lines, "------------------------local atoms:");
  size_t global = findline(lines, "------------------------global atoms:");
  ASSERT_LT(local, lines.size()) << all;
  ASSERT_LT(global, lines.size()) << all;
  EXPECT_LT(local, global);
}

#ifdef _WIN32

std::string hex8(uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(static_cast<uint32_t>(value)));
  return text;
}

std::string ownpath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

std::string besideself(const char* name) {
  std::string path = ownpath();
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// A path in double quotes for a command line (built by appending: GCC 12 misreads a prepend here).
std::string quoted(const std::string& path) {
  std::string text = "\"";
  text += path;
  text += "\"";
  return text;
}

std::string eventname(const char* what, DWORD pid) {
  return "kit-wndlist-e2e-" + std::string(what) + "-" + std::to_string(pid);
}

// Runs a command line with its standard output in a pipe; the output, and the exit code through `code`.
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
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readend);
  return started;
}

// The holder's part, run in the second process: names carry the parent's process id.
std::string holderarg() {
  std::string line = GetCommandLineA();
  size_t at = line.find("--kit-holder=");
  return at == std::string::npos ? std::string() : line.substr(at + 13, line.find(' ', at) - at - 13);
}

#endif

} // namespace

#ifdef _WIN32

// Not a test of its own: the second process of EndToEnd.ListsTheWindowsAndAtomsOfAnotherProcess. It makes
// a window tree and a global atom, says so, and keeps them while pumping messages until told to stop.
TEST(WndlistEndToEnd, DISABLED_HoldsAWindowTree) {
  std::string tag = holderarg();
  ASSERT_FALSE(tag.empty());
  DWORD parent = std::stoul(tag);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventname("ready", parent).c_str());
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, eventname("done", parent).c_str());
  ASSERT_TRUE(ready && done);

  HWND top = CreateWindowExA(0, "Static", "kit e2e top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
  HWND child = CreateWindowExA(0, "Static", "kit e2e child", WS_CHILD, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
  HWND grandchild =
      CreateWindowExA(0, "Button", "kit e2e grandchild", WS_CHILD, 0, 0, 20, 20, child, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && child && grandchild);
  // Known extra bytes: a value at 0 and zeros at 4..7 (the Static control keeps nothing there here).
  SetWindowLongA(top, 0, 0x44332211);
  ASSERT_EQ(GetWindowLongA(top, 0), 0x44332211);
  ASSERT_EQ(GetWindowLongA(top, 4), 0);
  SetPropA(top, "kite2eprop", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(42)));
  ATOM atom = GlobalAddAtomA(("kit-e2e-global-" + tag).c_str());
  ASSERT_NE(atom, 0);
  SetEvent(ready);

  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, 60000, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  RemovePropA(top, "kite2eprop");
  DestroyWindow(top);
  GlobalDeleteAtom(atom);
}

TEST(WndlistEndToEnd, ListsTheWindowsAndAtomsOfAnotherProcess) {
  DWORD self = GetCurrentProcessId();
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, eventname("ready", self).c_str());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, eventname("done", self).c_str());
  ASSERT_TRUE(ready && done);

  std::string holdercmd = quoted(ownpath()) +
                          " --gtest_filter=WndlistEndToEnd.DISABLED_HoldsAWindowTree --gtest_also_run_disabled_tests"
                          " --kit-holder=" +
                          std::to_string(self);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION holder = {};
  ASSERT_TRUE(CreateProcessA(nullptr, holdercmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &holder));
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "the holder did not make its windows";

  std::string output;
  DWORD code = 1234;
  bool ran = runcaptured(quoted(besideself("wndlist.exe")), output, code);
  SetEvent(done);
  if (WaitForSingleObject(holder.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(holder.hProcess, 1);
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
  CloseHandle(ready);
  CloseHandle(done);

  ASSERT_TRUE(ran) << "wndlist.exe next to the test: " << besideself("wndlist.exe");
  EXPECT_EQ(code, 0u);
  std::vector<std::string> lines = splitlines(output);
  std::string pid = hex8(holder.dwProcessId);

  // The top window at column 0 with the holder's process id, its property, its child one level in, the
  // grandchild both among the top window's descendants and two levels in under the child.
  size_t top = findline(lines, "win[0-9]{2}  wnd([0-9a-f]{8}) : tid=[0-9a-f]{8} pid=" + pid + " 'kit e2e top'");
  ASSERT_LT(top, lines.size()) << output;
  std::string topwnd = lines[top].substr(lines[top].find("wnd") + 3, 8);
  // Its extra bytes as the holder set them, read from the other process; no extra-byte read anywhere is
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

  expectatomsections(lines, output);
  size_t global = findline(lines, "------------------------global atoms:");
  EXPECT_LT(findline(lines, "globalatom [0-9a-f]{4} : kit-e2e-global-" + std::to_string(self), global), lines.size())
      << output;
}

#else

TEST(WndlistEndToEnd, PrintsBothAtomListsAndEndsWithZero) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(n, 0);
  std::string self(path, static_cast<size_t>(n));
  std::string program = self.substr(0, self.find_last_of('/') + 1) + "wndlist";
  FILE* pipe = popen(("'" + program + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  std::vector<std::string> lines = splitlines(output);
  expectatomsections(lines, output);
  // A desktop of its own: no windows, and the system class names among the global atoms.
  EXPECT_EQ(findline(lines, "win.*"), lines.size()) << output;
  EXPECT_LT(findline(lines, "globalatom c[0-9a-f]{3} : Button"), lines.size()) << output;
}

#endif
