#pragma once
// The reply a handler builds. The status is fixed by the first WriteHeader or
// Write; later calls to WriteHeader change nothing, as once a body has begun
// no other reply can follow.
#include <memory>
#include <string>
#include <string_view>

#include "backend/http/event_stream.h"
#include "backend/http/headers.h"
#include "backend/http/json.h"
#include "backend/http/status_error.h"

namespace http {

class StreamChannel;

class ResponseWriter {
 public:
  Headers& Header() { return headers_; }
  const Headers& Header() const { return headers_; }
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  // Opens the reply as a stream with this status; headers set before or right after stay
  // (the handler sets Content-Type: text/event-stream and Cache-Control: no-cache itself).
  // A second call returns the same stream.
  std::shared_ptr<EventStream> OpenStream(int status = 200);

  bool Started() const { return status_ != 0; }
  int Status() const { return status_ == 0 ? 200 : status_; }
  const std::string& Body() const { return body_; }
  // The stream the handler opened, if it did.
  const std::shared_ptr<StreamChannel>& Stream() const { return stream_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
  std::shared_ptr<StreamChannel> stream_;
};

// The plain-text error reply: status and the message plus a newline. A 503 also says when to
// try again ("Retry-After: 1"), unless the reply says so already.
void Error(ResponseWriter& w, int status, std::string_view message);

// The JSON reply: one JSON value and a newline; status 0 leaves the status
// to the first write (200).
void WriteJSON(ResponseWriter& w, const JsonWriter& json, int status = 0);

// Writes any value the encoder knows (records, lists, optionals).
template <typename T>
void WriteJSONValue(ResponseWriter& w, const T& value, int status = 0) {
  JsonWriter json;
  json.Value(value);
  WriteJSON(w, json, status);
}

}  // namespace http
