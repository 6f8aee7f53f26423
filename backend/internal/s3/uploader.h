#pragma once
// The object store as the gallery uses it: the Uploader operations. The
// program's Client is made in main, and is empty when storage is not configured.
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "backend/context/context.h"

namespace s3 {

// Bounds one storage call: it ends early when the request's cancellation
// fires or its deadline passes. A background context has neither; the
// client's own connect and request timeouts still apply.
using Context = context::Context;

// A failed storage call. status is the store's HTTP status, 0 when no reply
// arrived; code is the store's error code ("NoSuchBucket") or, without a
// reply, the transport's reason.
class Error : public std::runtime_error {
 public:
  Error(const std::string& operation, long status, std::string code, const std::string& message);
  long status;
  std::string code;
};

struct ObjectInfo {
  int64_t size = 0;
  std::string contentType;
  std::string etag;
};

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Removes the object; removing an object that does not exist succeeds. Throws Error.
  virtual void DeleteObject(const Context& ctx, const std::string& bucket,
                            const std::string& key) = 0;
  // The stored object's size and type; nullopt when there is no such object. Throws Error.
  virtual std::optional<ObjectInfo> HeadObject(const Context& ctx, const std::string& bucket,
                                               const std::string& key) = 0;
  // The URL by which clients fetch the object; makes no request.
  virtual std::string GetObjectURL(const Context& ctx, const std::string& bucket,
                                   const std::string& key) = 0;
  // Stores the rest of body under key, replacing any object there. Throws Error.
  virtual void UploadObject(const Context& ctx, const std::string& bucket, const std::string& key,
                            std::istream& body) = 0;
};

}  // namespace s3
