#pragma once
// AWS Signature Version 4 for request headers: the canonical request, the
// string to sign and the Authorization value. Pure functions; the client adds
// the headers it wants signed (host, x-amz-date, x-amz-content-sha256) first.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace s3 {

struct SigningRequest {
  std::string method;
  // The path as meant, not yet percent-encoded; it is encoded once and never
  // normalised, as S3 wants (a key may hold "//" or "..").
  std::string path;
  // Names and values as meant, not encoded; a name may repeat.
  std::vector<std::pair<std::string, std::string>> query;
  // Every header to sign, as sent; names in any case, a name may repeat.
  std::vector<std::pair<std::string, std::string>> headers;
  // Hex SHA-256 of the body.
  std::string payloadHash;
};

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
};

struct SigningScope {
  std::string amzDate;  // "20150830T123600Z"
  std::string region;
  std::string service;  // "s3"
};

struct Signature {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header value
};

Signature Sign(const SigningRequest& request, const Credentials& credentials,
               const SigningScope& scope);

// Lower-case hex SHA-256.
std::string Sha256Hex(std::string_view data);

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string AmzDate(std::chrono::system_clock::time_point when);

}  // namespace s3
