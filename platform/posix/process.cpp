// process.cpp - the stand-in's child processes over posix_spawn and waitpid: the command line split by
// Windows' rules, standard handles passed as descriptors, exit codes and waits. Platform-specific (posix).
#include "platform/posix/process.h"
#include "platform/posix/files.h"
#include "platform/posix/handles.h"
#include "platform/posix/kernel.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A child process: its exit code once it has ended (and been reaped, which happens once).
struct ProcessObject : standin::KernelObject {
  pid_t pid = -1;
  std::mutex lock;
  bool ended = false;
  DWORD code = STILL_ACTIVE;

  // Reaps the child if it has ended (or waits for it to end when `block`); true once it has ended.
  bool reap(bool block) {
    std::lock_guard<std::mutex> guard(lock);
    if (ended) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    ended = true;
    code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 128u + static_cast<DWORD>(WTERMSIG(status));
    return true;
  }

  DWORD wait(DWORD milliseconds) override {
    if (milliseconds == INFINITE) return reap(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
    // A bounded wait looks at the child every few milliseconds until it ends or the time is up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!reap(false)) {
      if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WAIT_OBJECT_0;
  }
};

// The thread handle of a new process: it can only be closed.
struct ThreadObject : standin::KernelObject {};

// The words of a command line by the rules Windows programs split theirs with: blanks separate words
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote opens or closes,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> splitcommandline(const char* line) {
  std::vector<std::string> words;
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (*p == '"') {
          word.append(slashes / 2, '\\');
          if (slashes % 2) {
            word += '"';
            ++p;
          }
        } else {
          word.append(slashes, '\\');
        }
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        word += *p++;
      }
    }
    words.push_back(word);
  }
  return words;
}

std::string hostpath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

} // namespace

BOOL CreateProcessA(LPCSTR application, LPSTR commandline, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION information) {
  if (information == nullptr || startup == nullptr || (application == nullptr && commandline == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (environment != nullptr || directory != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> words = splitcommandline(commandline ? commandline : application);
  if (words.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string program = hostpath(application ? application : words[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (startup->dwFlags & STARTF_USESTDHANDLES) {
    HANDLE given[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
    for (int fd = 0; fd < 3; ++fd) {
      int source = standin::filedescriptor(given[fd]);
      // A standard handle that is not a file is closed for the child, as a child would find no handle there.
      if (source < 0) {
        posix_spawn_file_actions_addclose(&actions, fd);
      } else if (source == fd) {
        // dup2 onto itself keeps the descriptor open across exec only if close-on-exec is cleared.
        posix_spawn_file_actions_adddup2(&actions, source, 100 + fd);
        posix_spawn_file_actions_adddup2(&actions, 100 + fd, fd);
        posix_spawn_file_actions_addclose(&actions, 100 + fd);
      } else {
        posix_spawn_file_actions_adddup2(&actions, source, fd);
      }
    }
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    SetLastError(standin::win32error(err));
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  information->hProcess = standin::addhandle(process);
  information->hThread = standin::addhandle(std::make_shared<ThreadObject>());
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid); // a process's first thread has the process's id here
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD code) {
  auto process = standin::findobject<ProcessObject>(handle);
  if (!process || code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  process->reap(false);
  std::lock_guard<std::mutex> guard(process->lock);
  *code = process->code;
  return TRUE;
}
