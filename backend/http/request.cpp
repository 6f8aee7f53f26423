/*
 * Splits a request's target into path and query when the Request is built, and hands out the body
 * only as a handler reads it. The constructor runs ParseQuery, which decodes names and values
 * through PercentDecode, while the path stays encoded. Path values are added later through
 * SetPathValue, so PathValue finds nothing before that. ReadBody drains the same source that Body
 * exposes, so bytes taken through one are gone for the other.
 */
#include "backend/http/request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace http {

// A null body is replaced by an empty in-memory one, so Body and ReadBody can dereference body_
// without a check.
Request::Request(std::string method, std::string target, Headers headers,
                 std::unique_ptr<BodySource> body)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      body_(body ? std::move(body) : StringBody("")) {
  size_t question = target_.find('?');
  // Without a "?" the position is npos and substr takes the whole target. "/a?x=1&x=2" gives the
  // path "/a" and x as "1".
  path_ = target_.substr(0, question);
  if (question != std::string::npos)
    query_ = ParseQuery(std::string_view(target_).substr(question + 1));
}

std::string Request::PathValue(std::string_view name) const {
  // The scan stops at the first match, so a name set twice keeps its earlier value.
  for (const auto& [key, value] : pathValues_) {
    if (key == name) return value;
  }
  return {};
}

void Request::SetPathValue(std::string name, std::string value) {
  pathValues_.emplace_back(std::move(name), std::move(value));
}

std::string Request::Query(std::string_view name) const {
  auto it = query_.find(std::string(name));
  return it == query_.end() ? std::string() : it->second;
}

std::string Request::ReadBody() {
  std::string out;
  char buffer[16384];
  while (size_t n = body_->Read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class MemoryBody : public BodySource {
 public:
  MemoryBody(std::string bytes, size_t limit) : bytes_(std::move(bytes)), limit_(limit) {}
  size_t Read(char* buffer, size_t size) override {
    // The size is known up front, so an oversized body fails on the first Read, before a byte is
    // handed out.
    if (bytes_.size() > limit_) throw BodyTooLarge();
    size_t n = std::min(size, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t limit_;
  size_t offset_ = 0;
};

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" fails here as 0 + 2 >= 2, while "%41" passes
      // and becomes 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The last pair has to empty the view explicitly: npos + 1 wraps to 0, and the loop would
    // parse the same text forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    // A name without "=" is kept with an empty value.
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : PercentDecode(pair.substr(eq + 1), true);
    if (!name || !value) continue;
    out.emplace(std::move(*name), std::move(*value));  // keeps the first value
  }
  return out;
}

std::unique_ptr<BodySource> StringBody(std::string bytes, size_t limit) {
  return std::make_unique<MemoryBody>(std::move(bytes), limit);
}

}  // namespace http
