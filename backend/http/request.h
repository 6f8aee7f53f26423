#pragma once
// One HTTP request as handlers see it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/context/context.h"
#include "backend/http/headers.h"

namespace http {

// The body arrives only when a handler asks for it.
struct BodyTooLarge : std::runtime_error {
  BodyTooLarge() : std::runtime_error("request body too large") {}
};
struct BodyReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to size bytes; 0 at the end of the body. Throws BodyTooLarge past
  // the route's limit and BodyReadError when the client fails or times out.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

class Request {
 public:
  Request(std::string method, std::string target, Headers headers,
          std::unique_ptr<BodySource> body);

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  // The path without the query, as sent (not decoded).
  const std::string& Path() const { return path_; }
  const Headers& Header() const { return headers_; }

  // The router's path parameter; "" when the route has none of that name.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);

  // The first value of a query parameter; "" when absent.
  std::string Query(std::string_view name) const;
  // Every parameter name with its first value.
  const std::map<std::string, std::string>& QueryParams() const { return query_; }

  // The request's context: deadline, cancellation, identifier and the values
  // the steps in front of the handler leave.
  context::Context& Ctx() { return context_; }
  const context::Context& Ctx() const { return context_; }

  BodySource& Body() { return *body_; }
  // The whole body; throws as BodySource::Read does.
  std::string ReadBody();

 private:
  std::string method_, target_, path_;
  Headers headers_;
  std::map<std::string, std::string> query_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
  context::Context context_;
  std::unique_ptr<BodySource> body_;
};

// Decodes "%XX" escapes (and "+" as a space when plusAsSpace); nullopt when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, bool plusAsSpace);

// Parses a query string: pairs split on "&", names and values decoded, the
// first value of each name kept, pairs that can't be decoded (or hold ";") skipped.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// A body source over bytes already in memory (tests, small bodies).
std::unique_ptr<BodySource> StringBody(std::string bytes, size_t limit = SIZE_MAX);

}  // namespace http
