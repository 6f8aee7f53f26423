#include "backend/internal/s3/sigv4.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "backend/crypto/hmac.h"
#include "backend/crypto/sha256.h"
#include "backend/text/percent_encode.h"

namespace s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading and trailing blanks removed, inner runs of blanks made one space.
std::string trimAll(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (char c : value) {
    if (isBlank(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(text::PercentEncode(name), text::PercentEncode(value));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + '=' + value;
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return crypto::Sha256Hex(data); }

std::string AmzDate(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

Signature Sign(const SigningRequest& request, const Credentials& credentials,
               const SigningScope& scope) {
  // Names lower-cased and sorted; repeated names keep their values in order, joined by commas.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    auto [it, added] = headers.emplace(lower(name), trimAll(value));
    if (!added) it->second += ',' + trimAll(value);
  }
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ':' + value + '\n';
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  Signature out;
  out.canonicalRequest = request.method + '\n' + text::PercentEncodePath(request.path) + '\n' +
                         canonicalQuery(request.query) + '\n' + canonicalHeaders + '\n' +
                         signedHeaders + '\n' + request.payloadHash;

  std::string date = scope.amzDate.substr(0, 8);
  std::string credentialScope = date + '/' + scope.region + '/' + scope.service + "/aws4_request";
  out.stringToSign = std::string(kAlgorithm) + '\n' + scope.amzDate + '\n' + credentialScope +
                     '\n' + Sha256Hex(out.canonicalRequest);

  std::string key = crypto::HmacSha256("AWS4" + credentials.secretAccessKey, date);
  key = crypto::HmacSha256(key, scope.region);
  key = crypto::HmacSha256(key, scope.service);
  key = crypto::HmacSha256(key, "aws4_request");
  std::string mac = crypto::HmacSha256(key, out.stringToSign);
  out.signature = crypto::Hex(mac);

  out.authorization = std::string(kAlgorithm) + " Credential=" + credentials.accessKeyId + '/' +
                      credentialScope + ", SignedHeaders=" + signedHeaders +
                      ", Signature=" + out.signature;
  return out;
}

}  // namespace s3
