/*
 * Turns one request and its reply into a JSON line and appends it to a file of this process.
 * Bodies are encoded as base64url because they may hold bytes that are not valid UTF-8, which the
 * JSON writer rejects.
 */
#include "tests/support/exchanges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backend/auth/hs256.h"

namespace testsupport {
namespace {

// Larger request bodies (the upload limit tests send tens of MiB) are kept by
// size only: their framing is what those tests are about, not their content.
constexpr size_t kMaxRecordedRequestBody = 1 << 20;

// Each header becomes a [name, value] pair in a list, not a key of an object, so repeated names
// and their order survive.
nlohmann::json headerList(const std::vector<std::pair<std::string, std::string>>& headers) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, value] : headers) list.push_back({name, value});
  return list;
}

}  // namespace

void RecordExchange(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, const Reply& reply) {
  // Read once per process; a later change of the variable has no effect.
  static const char* dir = std::getenv("HTTP_EXCHANGES_DIR");
  if (!dir || !*dir) return;

  nlohmann::json request = {
      {"method", method}, {"target", target}, {"headers", headerList(headers)}};
  request["bodySize"] = body.size();
  // A body of exactly 1048576 bytes is still kept; one byte more leaves only bodySize.
  if (body.size() <= kMaxRecordedRequestBody) request["body"] = auth::Base64UrlEncode(body);
  nlohmann::json response = {{"status", reply.status},
                             {"headers", headerList(reply.headers.All())},
                             {"body", auth::Base64UrlEncode(reply.body)}};
  const char* test = "";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    // Static so that the pointer taken from it stays valid after this block, and per thread
    // because tests send requests from several threads at once.
    static thread_local std::string name;
    name = std::string(info->test_suite_name()) + "." + info->name();
    test = name.c_str();
  }
  std::string line =
      nlohmann::json{{"test", test}, {"request", request}, {"response", response}}.dump() + "\n";

  // Keeps the lines of parallel requests whole; the process id in the file name separates
  // processes.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string path = std::string(dir) + "/exchanges-" + std::to_string(::getpid()) + ".jsonl";
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

}  // namespace testsupport
