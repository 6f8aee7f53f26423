/*
 * Settles a request's identifier: an incoming one that passes isSane is copied unchanged, and a
 * rejected or empty one is replaced by newRequestID.
 */
#include "backend/http/request_id.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace http {
namespace {

constexpr size_t kMaxRequestIDLength = 128;

bool isSane(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIDLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.:/+=@").find(c) != std::string_view::npos;
  });
}

std::string newRequestID() {
  // One generator per thread, seeded on that thread's first use, so drawing needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = generator();
    // Four bits make a digit, lowest first, so a 64-bit draw gives 16 and the two halves 32.
    for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
  }
  return id;
}

}  // namespace

std::string RequestIDFrom(std::string_view incoming) {
  return isSane(incoming) ? std::string(incoming) : newRequestID();
}

}  // namespace http
