#pragma once
// Where the object store is and how to reach it.
#include <chrono>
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

}  // namespace s3
