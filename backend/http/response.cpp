/*
 * Collects a reply in memory: status, headers and either body text or a stream. Error and
 * WriteJSON set their headers first, then the status, then the body.
 */
#include "backend/http/response.h"

#include "backend/http/stream_channel.h"

namespace http {

void ResponseWriter::WriteHeader(int status) {
  // Zero stands for "not fixed yet", which Started relies on too.
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  // Has no effect once a status is fixed.
  WriteHeader(200);
  body_.append(bytes);
}

std::shared_ptr<EventStream> ResponseWriter::OpenStream(int status) {
  if (!stream_) {
    WriteHeader(status);
    stream_ = std::make_shared<StreamChannel>();
  }
  return stream_;
}

void Error(ResponseWriter& w, int status, std::string_view message) {
  // A length set for another body wouldn't fit the message written below.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  if (status == 503 && !w.Header().Has("Retry-After")) w.Header().Set("Retry-After", "1");
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  w.Write(body);
}

void WriteJSON(ResponseWriter& w, const JsonWriter& json, int status) {
  w.Header().Set("Content-Type", "application/json");
  if (status != 0) w.WriteHeader(status);
  std::string body = json.str();
  body += '\n';
  w.Write(body);
}

}  // namespace http
