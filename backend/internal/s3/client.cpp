#include "backend/internal/s3/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <vector>

#include "backend/internal/s3/sigv4.h"
#include "backend/text/percent_encode.h"

namespace s3 {
namespace {

constexpr size_t kErrorBodyLimit = 64 * 1024;

struct Endpoint {
  std::string origin;     // "http://host:port"
  std::string authority;  // "host:port", the Host header
  std::string basePath;   // "" or "/prefix"
};

Endpoint parseEndpoint(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  size_t scheme = url.find("://");
  std::string name = scheme == std::string::npos ? "" : url.substr(0, scheme);
  if (name != "http" && name != "https") {
    throw std::invalid_argument("S3_ENDPOINT must be an http:// or https:// URL");
  }
  size_t slash = url.find('/', scheme + 3);
  Endpoint out;
  out.authority =
      url.substr(scheme + 3, slash == std::string::npos ? std::string::npos : slash - scheme - 3);
  if (out.authority.empty() || out.authority.find_first_of("@?# ") != std::string::npos) {
    throw std::invalid_argument("S3_ENDPOINT must name a host and nothing else before the path");
  }
  out.origin = name + "://" + out.authority;
  if (slash != std::string::npos) out.basePath = url.substr(slash);
  return out;
}

// A reply as far as the callers need it.
struct Reply {
  long status = 0;
  std::string body;  // error bodies only, capped
  std::string contentType;
  std::string etag;
  int64_t contentLength = -1;
};

std::string xmlElement(const std::string& xml, const std::string& name) {
  size_t start = xml.find('<' + name + '>');
  if (start == std::string::npos) return "";
  start += name.size() + 2;
  size_t end = xml.find("</" + name + '>', start);
  return end == std::string::npos ? "" : xml.substr(start, end - start);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  auto* reply = static_cast<Reply*>(target);
  size_t n = size * count;
  if (reply->body.size() < kErrorBodyLimit) {
    reply->body.append(data, std::min(n, kErrorBodyLimit - reply->body.size()));
  }
  return n;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* reply = static_cast<Reply*>(target);
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string value = trimmed(line.substr(colon + 1));
  if (name == "content-type") reply->contentType = value;
  if (name == "etag") reply->etag = value;
  if (name == "content-length") reply->contentLength = std::strtoll(value.c_str(), nullptr, 10);
  return size * count;
}

struct Upload {
  const std::string* bytes;
  size_t offset = 0;
};

size_t supplyBody(char* buffer, size_t size, size_t count, void* source) {
  auto* upload = static_cast<Upload*>(source);
  size_t n = std::min(size * count, upload->bytes->size() - upload->offset);
  std::copy_n(upload->bytes->data() + upload->offset, n, buffer);
  upload->offset += n;
  return n;
}

int checkStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(context)->stop.stop_requested() ? 1 : 0;
}

// The type a browser needs to show what the gallery stores; other bytes are opaque.
std::string contentTypeOf(const std::string& bytes) {
  auto startsWith = [&](std::string_view magic, size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
  };
  if (startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith("\x89PNG\r\n\x1A\n")) return "image/png";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return "image/webp";
  return "application/octet-stream";
}

class HttpClient : public Uploader {
 public:
  HttpClient(Config config, std::shared_ptr<StoreMetrics> metrics)
      : config_(std::move(config)),
        endpoint_(parseEndpoint(config_.endpoint)),
        metrics_(std::move(metrics)) {
    if (config_.accessKeyId.empty() || config_.secretAccessKey.empty()) {
      throw std::invalid_argument(
          "S3_ACCESS_KEY_ID and S3_SECRET_ACCESS_KEY must be set when S3_ENDPOINT is set");
    }
    while (!config_.publicURL.empty() && config_.publicURL.back() == '/') {
      config_.publicURL.pop_back();
    }
  }

  ~HttpClient() override {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  void DeleteObject(const Context& ctx, const std::string& bucket,
                    const std::string& key) override {
    metrics::Timer timer(metrics_->remove.duration, &metrics_->remove.errors);
    Reply reply = perform(ctx, "DELETE", bucket, key, nullptr);
    if (reply.status != 204 && reply.status != 200) fail("DELETE", bucket, key, reply);
  }

  std::optional<ObjectInfo> HeadObject(const Context& ctx, const std::string& bucket,
                                       const std::string& key) override {
    metrics::Timer timer(metrics_->head.duration, &metrics_->head.errors);
    Reply reply = perform(ctx, "HEAD", bucket, key, nullptr);
    if (reply.status == 404) return std::nullopt;
    if (reply.status != 200) fail("HEAD", bucket, key, reply);
    return ObjectInfo{reply.contentLength, reply.contentType, reply.etag};
  }

  std::string GetObjectURL(const Context&, const std::string& bucket,
                           const std::string& key) override {
    std::string base =
        config_.publicURL.empty()
            ? endpoint_.origin + text::PercentEncodePath(endpoint_.basePath + "/" + bucket)
            : config_.publicURL;
    return base + "/" + text::PercentEncodePath(key);
  }

  void UploadObject(const Context& ctx, const std::string& bucket, const std::string& key,
                    std::istream& body) override {
    metrics::Timer timer(metrics_->put.duration, &metrics_->put.errors);
    std::ostringstream buffer;
    buffer << body.rdbuf();
    if (body.bad()) throw Error("PUT " + bucket + "/" + key, 0, "", "the body could not be read");
    std::string bytes = std::move(buffer).str();
    Reply reply = perform(ctx, "PUT", bucket, key, &bytes);
    if (reply.status != 200) fail("PUT", bucket, key, reply);
  }

 private:
  [[noreturn]] static void fail(const std::string& method, const std::string& bucket,
                                const std::string& key, const Reply& reply) {
    throw Error(method + " " + bucket + "/" + key, reply.status, xmlElement(reply.body, "Code"),
                xmlElement(reply.body, "Message"));
  }

  Reply perform(const Context& ctx, const std::string& method, const std::string& bucket,
                const std::string& key, const std::string* body) {
    std::string operation = method + " " + bucket + "/" + key;
    auto timeout = config_.requestTimeout;
    if (ctx.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *ctx.deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) throw Error(operation, 0, "DeadlineExceeded", "");
      timeout = std::min(timeout, left);
    }
    if (ctx.stop.stop_requested()) throw Error(operation, 0, "Canceled", "");

    std::string empty;
    const std::string& payload = body ? *body : empty;
    SigningRequest request;
    request.method = method;
    request.path = endpoint_.basePath + "/" + bucket + "/" + key;
    request.payloadHash = Sha256Hex(payload);
    request.headers = {{"Host", endpoint_.authority},
                       {"X-Amz-Content-Sha256", request.payloadHash},
                       {"X-Amz-Date", AmzDate(std::chrono::system_clock::now())}};
    if (body) request.headers.emplace_back("Content-Type", contentTypeOf(payload));
    Signature signature = Sign(request, {config_.accessKeyId, config_.secretAccessKey},
                               {request.headers[2].second, config_.region, "s3"});

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    headers = curl_slist_append(headers, ("Authorization: " + signature.authorization).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no wait for "100 Continue"

    CURL* handle = take();
    Reply reply;
    Upload upload{&payload};
    std::string url = endpoint_.origin + text::PercentEncodePath(request.path);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config_.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &ctx);
    if (method == "PUT") {
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, supplyBody);
      curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    } else if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    give(handle, result == CURLE_OK);
    if (result == CURLE_ABORTED_BY_CALLBACK) throw Error(operation, 0, "Canceled", "");
    if (result == CURLE_OPERATION_TIMEDOUT) {
      throw Error(operation, 0, "Timeout", curl_easy_strerror(result));
    }
    if (result != CURLE_OK) throw Error(operation, 0, "RequestFailed", curl_easy_strerror(result));
    return reply;
  }

  // A handle keeps its connections open, so handles are reused rather than made per call.
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (!handle) throw std::bad_alloc();
    return handle;
  }

  void give(CURL* handle, bool healthy) {
    {
      std::lock_guard lock(mu_);
      if (healthy && idle_.size() < static_cast<size_t>(config_.maxIdleConnections)) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  Config config_;
  Endpoint endpoint_;
  std::shared_ptr<StoreMetrics> metrics_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<Uploader> NewClient(const Config& config, std::shared_ptr<StoreMetrics> metrics) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<HttpClient>(config, std::move(metrics));
}

}  // namespace s3
