#include "backend/internal/s3/uploader.h"

namespace s3 {

namespace {

std::string describe(const std::string& operation, long status, const std::string& code,
                     const std::string& message) {
  std::string text = operation + ": ";
  if (status != 0) text += "status " + std::to_string(status);
  if (!code.empty()) text += (status != 0 ? ", " : "") + code;
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

Error::Error(const std::string& operation, long status, std::string code,
             const std::string& message)
    : std::runtime_error(describe(operation, status, code, message)),
      status(status),
      code(std::move(code)) {}

}  // namespace s3
