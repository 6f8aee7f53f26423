// libFuzzer target for the decoding of a request target: percent-decoding, the
// query string and the router's matching of paths. Nothing may crash; the
// decoder takes exactly the text whose every "%" starts a two-digit hex escape;
// encoding then decoding gives back any bytes; a decoded query, encoded again,
// decodes to the same parameters; a path matched with parameters matches the
// same route again when rebuilt from them; and 404, 405 and 204 are given only
// as the router promises.
//
// Input: one byte choosing the method, then the request target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "backend/http/request.h"
#include "backend/http/router.h"
#include "backend/text/percent_encode.h"

namespace {

// Stops the run, naming the rule the input broke.
void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

void noop(http::ResponseWriter&, http::Request&) {}

// The routes of both programs, by their patterns.
const http::Router& routes() {
  static const http::Router router = [] {
    http::Router r;
    for (const char* path : {"/api/portfolio/tags", "/api/portfolio/images",
                             "/api/portfolio/images/{id}", "/api/portfolio/filters",
                             "/api/bookings", "/api/bookings/{id}", "/api/bookings/{id}/calendar",
                             "/healthz", "/readyz", "/metrics", "/openapi.json", "/docs"}) {
      r.Handle("GET", path, noop);
    }
    r.Handle("POST", "/api/portfolio/images", noop);
    r.Handle("DELETE", "/api/portfolio/images/{id}", noop);
    r.Handle("POST", "/api/bookings", noop);
    r.Handle("PUT", "/api/bookings/{id}", noop);
    r.Handle("DELETE", "/api/bookings/{id}", noop);
    return r;
  }();
  return router;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every "%" followed by two hex digits.
bool wellEscaped(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

void checkDecoding(std::string_view text) {
  for (bool plusAsSpace : {false, true}) {
    auto decoded = http::PercentDecode(text, plusAsSpace);
    check(decoded.has_value() == wellEscaped(text),
          "decoded exactly when every % starts a two-digit hex escape");
    if (decoded) {
      size_t escapes = std::count(text.begin(), text.end(), '%');
      check(decoded->size() == text.size() - 2 * escapes, "each escape decodes to one byte");
    }
    auto back = http::PercentDecode(text::PercentEncode(text), plusAsSpace);
    check(back && *back == text, "encoded then decoded gives the bytes back");
  }
}

void checkQuery(std::string_view query) {
  auto params = http::ParseQuery(query);
  std::string again;
  for (const auto& [name, value] : params) {
    if (!again.empty()) again += '&';
    again += text::PercentEncode(name) + "=" + text::PercentEncode(value);
  }
  check(http::ParseQuery(again) == params,
        "a decoded query encoded again decodes to the same parameters");
}

void checkRoute(const std::string& method, const std::string& path) {
  http::Match match = routes().Find(method, path);
  if (!match.route) {
    check(match.status == 404 || match.status == 405 || match.status == 204,
          "an unmatched path is 404, 405 or 204");
    check((match.status == 204) == (method == "OPTIONS" && match.status != 404),
          "204 exactly for OPTIONS on a known path");
    if (match.status == 405) {
      // The Allow list names what the path takes, and never the method refused.
      check(!match.allow.empty(), "405 names the methods the path takes");
      std::string_view allow = match.allow;
      while (!allow.empty()) {
        size_t comma = allow.find(", ");
        check(allow.substr(0, comma) != method, "405 never lists the method it refused");
        allow = comma == std::string_view::npos ? std::string_view() : allow.substr(comma + 2);
      }
    }
    return;
  }
  check(match.route->method == method || (method == "HEAD" && match.route->method == "GET"),
        "the route matched takes the method (HEAD through GET)");
  // Rebuilt from the route's pattern and the decoded parameters, the path
  // matches the same route with the same parameters.
  std::string rebuilt;
  size_t next = 0;
  for (const std::string& segment : match.route->segments) {
    rebuilt += '/';
    if (segment.size() > 2 && segment.front() == '{') {
      check(next < match.params.size(), "a parameter for each braced segment");
      rebuilt += text::PercentEncode(match.params[next++].second);
    } else {
      rebuilt += segment;
    }
  }
  check(next == match.params.size(), "no parameter beyond the braced segments");
  http::Match again = routes().Find(method, rebuilt);
  check(again.route == match.route && again.params == match.params,
        "the path rebuilt from its parameters matches the same route alike");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kMethods[] = {"GET",    "HEAD",    "POST", "PUT",
                                         "DELETE", "OPTIONS", "PATCH"};
  std::string method = kMethods[data[0] % std::size(kMethods)];
  std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);

  checkDecoding(target);
  http::Request request(method, target, {}, nullptr);
  size_t question = target.find('?');
  check(request.Path() == target.substr(0, question), "the request's path is its target up to ?");
  if (question != std::string::npos) {
    std::string_view query = std::string_view(target).substr(question + 1);
    check(request.QueryParams() == http::ParseQuery(query),
          "the request's query is the target's query decoded");
    checkQuery(query);
  }
  checkRoute(method, request.Path());
  return 0;
}
