/*
 * Decides from an Accept value whether a client wants a problem document, and builds that
 * document. AcceptsProblem splits the value at commas and passes the parameters of the matching
 * entry to refusedByWeight; ProblemDocument writes its members through JsonWriter in a fixed
 * order.
 */
#include "backend/http/problem.h"

#include <boost/beast/http/status.hpp>
#include <cctype>

#include "backend/http/json.h"

namespace http {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether a media range's parameters refuse it ("q=0", "q=0.0", ...).
bool refusedByWeight(std::string_view parameters) {
  // Other parameters are skipped and the first q decides. A weight made only of zeros and dots
  // refuses: "0.0" does, "0.5" does not because of the 5, and an empty one does not either.
  while (!parameters.empty()) {
    size_t semicolon = parameters.find(';');
    std::string_view parameter = trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? "" : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || std::tolower(static_cast<unsigned char>(parameter[0])) != 'q' ||
        parameter[1] != '=') {
      continue;
    }
    std::string_view weight = parameter.substr(2);
    return !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

}  // namespace

bool AcceptsProblem(std::string_view accept) {
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? "" : accept.substr(comma + 1);
    size_t semicolon = range.find(';');
    std::string_view type = trim(range.substr(0, semicolon));
    if (!equalsIgnoringCase(type, kProblemMediaType)) continue;
    // The first matching entry settles the answer, and one without parameters is accepted.
    return semicolon == std::string_view::npos || !refusedByWeight(range.substr(semicolon + 1));
  }
  return false;
}

std::string ProblemDocument(int status, std::string_view message, std::string_view requestId) {
  boost::beast::string_view title =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  JsonWriter json;
  json.BeginObject()
      .Member("type", "about:blank")
      .Member("title", std::string_view(title.data(), title.size()))
      .Member("status", status)
      .Member("detail", message)
      .Member("code", ErrorCode(status, message));
  // The member is present even without an identifier, as null, so clients see the same set of
  // keys.
  json.Key("request_id");
  if (requestId.empty()) {
    json.Null();
  } else {
    json.String(requestId);
  }
  json.EndObject();
  return json.Take();
}

}  // namespace http
