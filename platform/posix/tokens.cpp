// tokens.cpp - the stand-in's 32-bit pointer tokens, which keep the 32-bit layout of records that hold
// pointers on the 64-bit build. Platform-specific (posix).
#include "platform/posix/desktop.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::mutex tokenlock;
std::unordered_map<uintptr_t, uint32_t> tokensbypointer;
std::vector<uintptr_t> pointersbytoken;
// Tokens start above every atom so that a token is never mistaken for one.
constexpr uint32_t FIRST_TOKEN = 0x00100000u;

} // namespace

namespace standin {

uint32_t pointertoken(uintptr_t pointer) {
  if (pointer <= 0xFFFF) return static_cast<uint32_t>(pointer);
  std::lock_guard<std::mutex> guard(tokenlock);
  auto found = tokensbypointer.find(pointer);
  if (found != tokensbypointer.end()) return found->second;
  uint32_t token = FIRST_TOKEN + static_cast<uint32_t>(pointersbytoken.size());
  pointersbytoken.push_back(pointer);
  tokensbypointer.emplace(pointer, token);
  return token;
}

uintptr_t tokenpointer(uint32_t token) {
  if (token <= 0xFFFF) return token;
  std::lock_guard<std::mutex> guard(tokenlock);
  size_t index = token - FIRST_TOKEN;
  // A value that was never a token stands for itself, as a 32-bit pointer would.
  if (token < FIRST_TOKEN || index >= pointersbytoken.size()) return token;
  return pointersbytoken[index];
}

} // namespace standin
