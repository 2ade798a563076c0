// stagedfile.cpp - certificate files written and flushed ahead of the save that names them. Linux-only
// (device emulator).
#include "device/emulator/stagedfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

std::mutex stagingguard;
std::string stagingdir;
std::atomic<unsigned long> staged{0};

// Bytes written between two requests to start writing back what is written: the final flush then finds
// most of the file already on its way to the disk.
constexpr size_t WRITEBACK_PIECE = size_t{8} << 20;

} // namespace

StagedFile::StagedFile(std::string path, std::shared_ptr<const std::string> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {
  writer_ = std::thread([this] { write(); });
}

StagedFile::~StagedFile() {
  wanted_ = false;
  if (writer_.joinable()) writer_.join();
  if (!taken_) ::unlink(path_.c_str());
}

bool StagedFile::finish() {
  if (writer_.joinable()) writer_.join();
  return ok_;
}

void StagedFile::write() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = bytes_->data();
  size_t n = bytes_->size(), done = 0;
  bool ok = true;
  while (ok && done < n && wanted_) {
    size_t piece = std::min(n - done, WRITEBACK_PIECE);
    ssize_t w = ::write(fd, p + done, piece);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    ::sync_file_range(fd, static_cast<off_t>(done), w, SYNC_FILE_RANGE_WRITE);
    done += static_cast<size_t>(w);
  }
  ok_ = ok && wanted_ && ::fsync(fd) == 0;
  ::close(fd);
  bytes_.reset();
  if (!ok_) ::unlink(path_.c_str());
}

void stagecertificatesin(const std::string& dir) {
  std::lock_guard<std::mutex> guard(stagingguard);
  stagingdir = dir.empty() ? std::string() : dir + "/certs";
}

std::shared_ptr<StagedFile> stagecertificate(std::shared_ptr<const std::string> der) {
  std::string dir;
  {
    std::lock_guard<std::mutex> guard(stagingguard);
    dir = stagingdir;
  }
  if (dir.empty()) return nullptr;
  std::string path = dir + "/staged-" + std::to_string(::getpid()) + "-" + std::to_string(++staged) + ".tmp";
  try {
    return std::make_shared<StagedFile>(std::move(path), std::move(der));
  } catch (const std::system_error&) {
    return nullptr; // no thread to write with: the save writes the certificate itself
  }
}
