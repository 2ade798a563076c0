// wndlist_desktop_test.cpp - the window, class, property and atom services that the window walk relies on,
// checked alike on the real platform and on the stand-in desktop. Conformance test.
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string atomname(bool global, ATOM atom) {
  char name[1024];
  std::memset(name, 'X', sizeof name);
  UINT n = global ? GlobalGetAtomNameA(atom, name, sizeof name) : GetAtomNameA(atom, name, sizeof name);
  if (n == 0) return "<none>";
  EXPECT_EQ(name[n], '\0');
  return std::string(name, n);
}

BOOL CALLBACK collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

} // namespace

TEST(WndlistDesktop, IntegerAtomsAreNamedByTheirNumber) {
  for (bool global : {false, true}) {
    auto add = [global](const char* name) { return global ? GlobalAddAtomA(name) : AddAtomA(name); };
    struct Case {
      const char* name;
      ATOM atom;
    };
    const Case cases[] = {{"#1", 1}, {"#123", 123}, {"#49151", 0xBFFF}, {"#0", 0}, {"#49152", 0}};
    for (const Case& c : cases) {
      EXPECT_EQ(add(c.name), c.atom) << c.name << (global ? " global" : " local");
    }
    EXPECT_EQ(add(MAKEINTATOM(77)), 77);
    EXPECT_EQ(atomname(global, 123), "#123");
    EXPECT_EQ(atomname(global, 0x1234), "#4660") << "every integer atom has a name, added or not";
    EXPECT_EQ(atomname(global, 0), "<none>");
    EXPECT_EQ(atomname(global, 0xBFFF), "#49151");
  }
}

TEST(WndlistDesktop, StringAtomsAreCountedAndCaseBlind) {
  for (bool global : {false, true}) {
    auto add = [global](const char* name) { return global ? GlobalAddAtomA(name) : AddAtomA(name); };
    auto remove = [global](ATOM atom) { return global ? GlobalDeleteAtom(atom) : DeleteAtom(atom); };
    ATOM first = add("KitCountedAtom");
    ASSERT_GE(first, 0xC000);
    EXPECT_EQ(add("kitcountedATOM"), first);
    EXPECT_EQ(atomname(global, first), "KitCountedAtom");
    EXPECT_EQ(remove(first), 0);
    EXPECT_EQ(atomname(global, first), "KitCountedAtom") << "one reference left";
    EXPECT_EQ(remove(first), 0);
    EXPECT_EQ(atomname(global, first), "<none>");
  }
  // The two tables are separate.
  ATOM local = AddAtomA("KitOnlyLocal");
  ASSERT_NE(local, 0);
  EXPECT_EQ(GlobalFindAtomA("KitOnlyLocal"), 0);
  DeleteAtom(local);
}

TEST(WndlistDesktop, ClassLookupWithoutInstanceFindsSystemAndGlobalClassesOnly) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.cbWndExtra = 4;
  wc.lpszClassName = "KitDesktopOwnClass";
  ATOM own = RegisterClassExA(&wc);
  ASSERT_NE(own, 0);
  wc.style = CS_GLOBALCLASS;
  wc.lpszClassName = "KitDesktopGlobalClass";
  ATOM global = RegisterClassExA(&wc);
  ASSERT_NE(global, 0);

  WNDCLASSEXA out;
  std::memset(&out, 0xEE, sizeof out);
  out.cbSize = sizeof out;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetClassInfoExA(nullptr, MAKEINTATOM(own), &out));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  ASSERT_TRUE(GetClassInfoExA(nullptr, MAKEINTATOM(global), &out));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<LPCSTR>(out.lpszClassName)), global) << "the atom asked for";
  EXPECT_EQ(out.cbWndExtra, 4);
  EXPECT_EQ(out.cbClsExtra, 0);

  const char* button = "Button";
  ASSERT_TRUE(GetClassInfoExA(nullptr, button, &out));
  EXPECT_EQ(static_cast<LPCSTR>(out.lpszClassName), button) << "the string pointer asked for";

  // Class names are global atoms.
  char name[64];
  ASSERT_NE(GlobalGetAtomNameA(global, name, sizeof name), 0u);
  EXPECT_STREQ(name, "KitDesktopGlobalClass");
}

// The records are filled to their own size only, whatever their size field says.
TEST(WndlistDesktop, RecordsAreFilledToTheirOwnSizeOnly) {
  HWND window = CreateWindowExA(0, "Button", "b", 0, 1, 2, 30, 40, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<uint8_t> info(72, 0xEE);
  DWORD size = 72;
  std::memcpy(info.data(), &size, 4);
  ASSERT_TRUE(GetWindowInfo(window, reinterpret_cast<PWINDOWINFO>(info.data())));
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 60, info.end()), std::vector<uint8_t>(12, 0xEE));
  ATOM atom;
  std::memcpy(&atom, info.data() + 0x38, 2);
  EXPECT_EQ(atom, GlobalFindAtomA("Button"));

  std::vector<uint8_t> cls(56, 0xEE);
  size = 56;
  std::memcpy(cls.data(), &size, 4);
  ASSERT_TRUE(GetClassInfoExA(nullptr, MAKEINTATOM(atom), reinterpret_cast<LPWNDCLASSEXA>(cls.data())));
  EXPECT_EQ(std::vector<uint8_t>(cls.begin() + 48, cls.end()), std::vector<uint8_t>(8, 0xEE));
  DestroyWindow(window);
}

TEST(WndlistDesktop, ChildEnumerationVisitsEveryDescendantDepthFirst) {
  HWND top = CreateWindowExA(0, "Static", "top", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND a = CreateWindowExA(0, "Static", "a", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  HWND a1 = CreateWindowExA(0, "Static", "a1", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr, nullptr);
  HWND a1x = CreateWindowExA(0, "Button", "a1x", WS_CHILD, 0, 0, 10, 10, a1, nullptr, nullptr, nullptr);
  HWND a2 = CreateWindowExA(0, "Static", "a2", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "Static", "b", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && a && a1 && a1x && a2 && b);

  std::vector<HWND> seen;
  EXPECT_TRUE(EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1, a1x, a2, b}));

  seen.clear();
  EXPECT_FALSE(EnumChildWindows(b, collect, reinterpret_cast<LPARAM>(&seen))) << "a window without children";
  EXPECT_TRUE(seen.empty());

  seen.clear();
  EXPECT_TRUE(EnumWindows(collect, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_NE(std::find(seen.begin(), seen.end(), top), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), a), seen.end()) << "only top-level windows";

  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(a1x)) << "children go with their parent";
}

TEST(WndlistDesktop, PropertiesAndExtraBytes) {
  HWND window = CreateWindowExA(0, "Static", "p", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(EnumPropsExA(window, nullptr, 0), -1) << "no properties";

  ASSERT_TRUE(SetPropA(window, "KitProp", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7))));
  ASSERT_TRUE(SetPropA(window, "kitprop", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(8))));
  EXPECT_EQ(GetPropA(window, "KITPROP"), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(8))) << "one property";
  EXPECT_EQ(RemovePropA(window, "KitProp"), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(8)));
  EXPECT_EQ(RemovePropA(window, "KitProp"), nullptr);
  EXPECT_EQ(EnumPropsExA(window, nullptr, 0), -1);

  // "Static" keeps 8 extra bytes on the stand-in; the index check holds whatever the count.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(SetWindowLongA(window, 4096, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  DestroyWindow(window);

  WINDOWINFO info = {};
  info.cbSize = sizeof info;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetWindowInfo(window, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}
