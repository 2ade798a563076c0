// capture.h - test helper: a DebugWriter that collects everything the debug output sends to it. Portable.
#pragma once
#include "support/debug.h"

#include <string>
#include <vector>

// Installs itself as the object sink (and only sink) for its lifetime; the sinks before it come back afterwards.
class CaptureWriter : public DebugWriter {
 public:
  CaptureWriter() : saved(DebugSinks) {
    DebugSinks = 0;
    setobjectsink(this);
  }
  ~CaptureWriter() override {
    setobjectsink(nullptr);
    DebugSinks = saved;
  }
  void write(const char* text) override {
    texts.emplace_back(text);
    all += text;
  }
  std::vector<std::string> texts; // one entry per text handed to the sink
  std::string all;                // everything, joined

 private:
  uint32_t saved;
};
