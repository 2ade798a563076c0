// stagedfile.h - certificate files written and flushed on a thread of their own while the document that
// brings the certificate is still being checked, so that its save only has to rename the file into place.
// Linux-only (device emulator).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class StagedFile {
 public:
  // Starts writing `bytes` to `path` (a temporary name ending in .tmp) and flushing it.
  StagedFile(std::string path, std::shared_ptr<const std::string> bytes);
  // Waits for the writer; the file is removed unless it was taken. A staged file that is not wanted any more
  // stops being written and is not flushed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Waits until the bytes are written and flushed; false when that failed (the file is then gone).
  bool finish();
  const std::string& path() const { return path_; }
  // The file was renamed away: it is not removed.
  void taken() { taken_ = true; }

 private:
  void write();

  std::string path_;
  std::shared_ptr<const std::string> bytes_;
  std::atomic<bool> wanted_{true};
  bool ok_ = false;
  bool taken_ = false;
  std::thread writer_;
};

// Certificates are staged in <dir>/certs from now on (the device's data directory); until this is called
// (or after it is called with an empty name) nothing is staged and savestate writes each new certificate
// itself.
void stagecertificatesin(const std::string& dir);
// A certificate's bytes staged under a temporary name in the certificate directory; null when nothing is
// staged (no directory, no thread to write with).
std::shared_ptr<StagedFile> stagecertificate(std::shared_ptr<const std::string> der);
