// inspect.h - wndlist's options, the window filters, the names of window styles, the owners of windows (their
// image paths and memory) and the JSON document of the desktop. Portable.
#pragma once
#include "platform/win32api.h"
#include "wndlist/wndlist.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Options ----

// Which windows a listing keeps: a window is kept when it matches every filter given, or when one of its
// descendants does (then it is kept as the path to that descendant).
struct WindowFilter {
  std::optional<DWORD> pid;            // --pid N: the owning process
  std::optional<widestring> classname; // --class NAME: the class name, exactly but for case
  std::optional<widestring> title;     // --title TEXT: a part of the title, in any case
  bool visible = false;                // --visible: IsWindowVisible
  bool active() const { return pid || classname || title || visible; }
};

struct Options {
  bool json = false; // --json: the JSON document instead of the listing
  WindowFilter filter;
};

// The command line parsed: the options, or the text of what is wrong with it. Arguments that are not
// options of wndlist are ignored, as they always were.
struct CommandLine {
  Options options;
  std::string error;
};
CommandLine parsecommandline(const std::vector<widestring>& arguments);
// The program's arguments after its name, in UTF-16 (CommandLineToArgvW of GetCommandLineW).
std::vector<widestring> programarguments();

// ---- Filters ----

// A failed system call as the document reports it: the call (with what it was asked for) and the error.
struct CallError {
  std::string call;
  DWORD code;
};

// What the filters look at, for one window, and the calls that failed to tell it.
struct WindowFacts {
  DWORD pid = 0;
  DWORD tid = 0;
  bool hasclass = false;
  widestring classname;
  widestring title;
  bool visible = false;
  std::vector<CallError> errors;
};
WindowFacts windowfacts(HWND window);
bool windowmatches(const WindowFilter& filter, const WindowFacts& facts);
// For each window of the snapshot, whether a filtered listing keeps it: the windows that match (by index in
// the snapshot) and all their ancestors.
std::vector<bool> keptwindows(const WindowTree& tree, std::vector<bool> matched);
// The text lowercased by the system's rules (CharLowerBuffW).
widestring lowered(widestring text);

// The text listing of the whole desktop (wndlistwalk) with only the windows the filter keeps.
int wndlistwalk(const WindowFilter& filter);

// ---- Styles ----

// A style value decoded: the names of the flags it holds and what is left without a name (for the window
// style, the low 16 bits, which each class defines for itself).
struct DecodedStyle {
  std::vector<const char*> flags;
  DWORD rest;
};
// The window style. WS_CAPTION is named when both its bits are set, else WS_BORDER or WS_DLGFRAME; the bits
// 0x00020000 and 0x00010000 are WS_GROUP and WS_TABSTOP on a child window, WS_MINIMIZEBOX and WS_MAXIMIZEBOX
// on any other.
DecodedStyle decodestyle(DWORD style);
DecodedStyle decodeexstyle(DWORD exstyle);

// ---- Owners ----

// How the image path of a process is asked for: QueryFullProcessImageNameW, which exists from Windows Vista
// on, or psapi's GetModuleFileNameExW, which Windows XP has. Both are bound at run time so that wndlist still
// loads where the first is missing.
enum class ImageCall { QUERY_FULL_NAME, MODULE_FILE_NAME };
// The image path of the process behind `process`; false, with the failed call in `error`, when the call is
// missing or fails. The handle needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ for MODULE_FILE_NAME.
bool processimage(HANDLE process, ImageCall call, widestring& image, CallError& error);
// The call this system offers: QUERY_FULL_NAME where it exists.
ImageCall imagecall();

// The processes that own the listed windows, each opened once: its image path and a handle through which its
// memory is read. Closes the handles when it goes.
class OwnerTable {
 public:
  struct Owner {
    HANDLE handle = nullptr; // null when the process could not be opened
    bool memory = false;     // the handle may read the process's memory
    std::optional<widestring> image;
    std::vector<CallError> errors;
  };
  OwnerTable();
  ~OwnerTable();
  OwnerTable(const OwnerTable&) = delete;
  OwnerTable& operator=(const OwnerTable&) = delete;

  Owner& owner(DWORD pid);

 private:
  std::map<DWORD, Owner> owners;
  std::optional<ImageCall> calls; // the image call of this system, asked for once
};

// ---- The JSON document ----

// UTF-16 as UTF-8: a surrogate pair is one character of four bytes; a surrogate without its partner becomes
// U+FFFD, the replacement character.
std::string utf8(const WCHAR* units, size_t count);
std::string utf8(const widestring& text);

// The desktop as one JSON document: its windows (each once, under its real parent, filtered), then the local
// and the global atoms. The text comes in pieces through `write`.
void jsonlisting(const WindowFilter& filter, const std::function<void(std::string_view)>& write);
// The whole document as one text, for tests.
std::string jsondocument(const WindowFilter& filter);
// The JSON mode of the program: the document on standard output; returns the exit code, 0.
int wndlistjson(const WindowFilter& filter);
