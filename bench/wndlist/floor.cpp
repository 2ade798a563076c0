// floor.cpp - the floor that wndlist is measured against: the same system calls in the same order (the
// window walk with its records, extra bytes, class names, modules, properties and children, then both
// atom scans), printing nothing. With "--hold N" it instead keeps N top-level windows with children and
// properties for a minute (or "--hold N SECONDS"), so that both programs have a tree to walk; with
// "--chain N", a chain of N nested windows. Benchmark helper; Windows build only
// (built by wine_compare.sh).
#include <windows.h>

#include <cstdlib>

namespace {

char text[1024];
BYTE record[1024];

BOOL CALLBACK props(HWND, LPSTR name, HANDLE data, ULONG_PTR) {
  IsBadReadPtr(data, 4);
  IsBadReadPtr(name, 4);
  return TRUE;
}

BOOL CALLBACK window(HWND w, LPARAM) {
  DWORD pid;
  GetWindowThreadProcessId(w, &pid);
  GetWindowTextA(w, text, sizeof text);
  GetWindowThreadProcessId(w, &pid);
  WINDOWINFO* wi = reinterpret_cast<WINDOWINFO*>(record);
  wi->cbSize = 60;
  if (GetWindowInfo(w, wi)) {
    WNDCLASSEXA* wc = reinterpret_cast<WNDCLASSEXA*>(record + 512);
    wc->cbSize = 48;
    ATOM atom = wi->atomWindowType;
    if (GetClassInfoExA(nullptr, MAKEINTATOM(atom), wc)) {
      if (wc->cbWndExtra > 0) {
        GetWindowInfo(w, wi);
        for (int o = 0; o < wc->cbWndExtra; o += 4) GetWindowLongA(w, o + 4 <= wc->cbWndExtra ? o : wc->cbWndExtra - 4);
      }
      if (wc->cbClsExtra > 0) {
        GetClassInfoExA(nullptr, MAKEINTATOM(atom), wc);
        for (int o = 0; o < wc->cbClsExtra; o += 4) GetClassLongA(w, o + 4 <= wc->cbClsExtra ? o : wc->cbClsExtra - 4);
      }
      GlobalGetAtomNameA(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(wc->lpszClassName)), text, sizeof text);
    }
  }
  GetWindowModuleFileNameA(w, text, sizeof text);
  EnumPropsExA(w, props, 0);
  EnumChildWindows(w, window, 0);
  return TRUE;
}

} // namespace

// Keeps the windows for `seconds`, pumping their messages.
int keep(DWORD seconds = 60) {
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, nullptr, nullptr);
  DWORD end = GetTickCount() + seconds * 1000;
  while (GetTickCount() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return 0;
}

// Keeps a chain of `depth` nested windows, each the only child of the one before, and says "ready".
int chain(int depth) {
  HWND parent = nullptr;
  for (int i = 0; i < depth; ++i) {
    parent = CreateWindowExA(0, "Static", "bench chain", parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, parent,
                             nullptr, nullptr, nullptr);
  }
  return keep();
}

// Keeps `count` windows, each with two children, a grandchild and two properties, and says "ready".
int hold(int count, DWORD seconds) {
  static const char text[] = "bench property";
  for (int i = 0; i < count; ++i) {
    HWND top = CreateWindowExA(0, "Static", "bench top", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
    HWND a = CreateWindowExA(0, "Button", "bench a", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "Static", "bench b", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "Static", "bench a1", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr, nullptr);
    SetPropA(top, "bench number", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(i)));
    SetPropA(top, "bench text", const_cast<char*>(text));
  }
  return keep(seconds);
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && lstrcmpA(argv[1], "--hold") == 0) {
    return hold(atoi(argv[2]), argc == 4 ? static_cast<DWORD>(atoi(argv[3])) : 60);
  }
  if (argc == 3 && lstrcmpA(argv[1], "--chain") == 0) return chain(atoi(argv[2]));
  EnumWindows(window, 0);
  for (unsigned i = 0; i <= 0xFFFF; ++i) GetAtomNameA(static_cast<ATOM>(i), text, sizeof text);
  for (unsigned i = 0; i <= 0xFFFF; ++i) GlobalGetAtomNameA(static_cast<ATOM>(i), text, sizeof text);
  return 0;
}
