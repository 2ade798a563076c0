// capture.h - test helper: a DebugWriter that collects everything the debug output sends to it. Portable.
#pragma once
#include "support/debug.h"

#include <string>
#include <vector>

// Installs itself as the object sink (and only sink) for its lifetime; restores no sinks afterwards.
class CaptureWriter : public DebugWriter {
public:
  CaptureWriter() {
    DebugSinks = 0;
    setobjectsink(this);
  }
  ~CaptureWriter() override {
    setobjectsink(nullptr);
    DebugSinks = 0;
  }
  void write(const char* text) override {
    texts.emplace_back(text);
    all += text;
  }
  std::vector<std::string> texts;
  std::string all;
};
