#pragma once
// Plain HTTP GET, as a browser fetching a stored object by its public URL.
#include <curl/curl.h>

#include <string>
#include <utility>

namespace testsupport {

// The status (0 when no reply came) and the body.
inline std::pair<long, std::string> Fetch(const std::string& url) {
  std::string body;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(handle) == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_easy_cleanup(handle);
  return {status, body};
}

}  // namespace testsupport
