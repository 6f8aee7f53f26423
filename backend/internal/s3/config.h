#pragma once
// Where the object store is and how to reach it, from the environment.
#include <chrono>
#include <optional>
#include <string>

namespace s3 {

struct Config {
  std::string endpoint;  // "http://127.0.0.1:4568"; buckets are addressed by path
  std::string region = "us-east-1";
  std::string accessKeyId;
  std::string secretAccessKey;
  // What GetObjectURL puts before "/" and the key; empty: the endpoint and "/" and the bucket.
  std::string publicURL;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds requestTimeout{60000};
  int maxIdleConnections = 16;
};

// From S3_ENDPOINT, S3_REGION, S3_ACCESS_KEY_ID, S3_SECRET_ACCESS_KEY, S3_PUBLIC_URL,
// S3_CONNECT_TIMEOUT_MS and S3_REQUEST_TIMEOUT_MS; nullopt when S3_ENDPOINT is unset or empty.
std::optional<Config> ConfigFromEnv();

}  // namespace s3
