#pragma once
// One HTTP request as handlers see it.
#include <any>
#include <cstdint>
#include <optional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "backend/http/headers.h"

namespace http {

// Values that belong to one request, keyed by the key's type and text: a
// value stored under a key of one type is not found under a key of another
// type with the same text.
class Context {
 public:
  template <typename Key>
  void Set(const Key& key, std::any value) {
    values_[{std::type_index(typeid(Key)), std::string(key.text())}] = std::move(value);
  }
  template <typename Key>
  const std::any* Get(const Key& key) const {
    auto it = values_.find({std::type_index(typeid(Key)), std::string(key.text())});
    return it == values_.end() ? nullptr : &it->second;
  }
  // Plain text keys, for code that does not own a key type.
  void Set(const std::string& key, std::any value) { Set(PlainKey{key}, std::move(value)); }
  const std::any* Get(const std::string& key) const { return Get(PlainKey{key}); }

 private:
  struct PlainKey {
    std::string value;
    const std::string& text() const { return value; }
  };
  std::map<std::pair<std::type_index, std::string>, std::any> values_;
};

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

  Context& Ctx() { return context_; }
  const Context& Ctx() const { return context_; }

  BodySource& Body() { return *body_; }
  // The whole body; throws as BodySource::Read does.
  std::string ReadBody();

 private:
  std::string method_, target_, path_;
  Headers headers_;
  std::map<std::string, std::string> query_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
  Context context_;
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
