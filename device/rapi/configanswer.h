// configanswer.h - the client library's sink for the answer to a CeProcessConfig call: the answer checked
// against its request as soon as its head is in, its document converted to UTF-16 as it arrives, and the
// room for a large answer readied while the device works. Portable (both client library builds).
#pragma once
#include "device/wire/frames.h"
#include "platform/largebuffer.h"
#include "platform/rapi.h"

#include <cstddef>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

// The answer to a CeProcessConfig call, taken as it arrives: checked against its request as soon as its head
// is in, and its document converted to UTF-16 piece by piece, so that the UTF-8 form is never held whole.
// A caller that keeps no document gets none converted.
class ConfigAnswer final : public WireAnswerSink {
 public:
  ConfigAnswer(const WireRequest& request, bool keep) : request(request), keep(keep) {}
  ~ConfigAnswer() { ready(); }
  ConfigAnswer(const ConfigAnswer&) = delete;
  ConfigAnswer& operator=(const ConfigAnswer&) = delete;

  // Readies room for an answer of `units` units on a thread of its own while the device works. A device that
  // changes something answers with the document it was given, so a large request brings an answer of its
  // size; the first touch of that much fresh memory costs more than converting into it, and it is done here
  // while the call would only wait. An answer that turns out larger gets room of its own as it comes.
  void prepare(size_t units) {
    if (!keep || units * sizeof(WCHAR) < PREPARE_MIN) return;
    try {
      toucher = std::thread([this, units] {
        try {
          // Writing the room once makes the system back it; the answer is then written over it.
          resizelargebuffer(text, units + 1);
          text.clear();
        } catch (const std::exception&) {
          // Without room now, the answer's room is made when it comes, or fails then as it would.
        }
      });
    } catch (const std::system_error&) {
      // No thread: the room is made when the answer comes.
    }
  }

  bool head(const WireAnswer& a, uint32_t size) override {
    if (a.op != request.op || a.seq != request.seq) return false;
    answer = a;
    ready();
    if (keep && a.hasdata) decoder.reserve(size);
    return true;
  }
  bool data(std::string_view bytes) override {
    if (!keep || decoder.feed(bytes)) return true;
    badtext = true;
    return false;
  }
  // After a whole answer: false when its document ends inside a UTF-8 sequence.
  bool finish() {
    badtext = keep && !decoder.finish();
    return !badtext;
  }

  WireAnswer answer;    // without its data
  widestring text;      // the document, when kept
  bool badtext = false; // the document was not UTF-8 that a UTF-16 text makes

 private:
  // Answers from this size on have their room readied while the device works.
  static constexpr size_t PREPARE_MIN = size_t{8} << 20;

  void ready() {
    if (toucher.joinable()) toucher.join();
  }

  const WireRequest& request;
  bool keep;
  WireUtf16Decoder<WCHAR> decoder{text};
  std::thread toucher;
};
