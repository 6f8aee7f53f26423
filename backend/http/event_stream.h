#pragma once
// A reply that stays open (Server-Sent Events): the handler opens it on its
// ResponseWriter and goes on sending after it returns.
#include <functional>
#include <string>

namespace http {

// The writing end of a reply that stays open. Safe to use from any thread, during and after the
// handler; the session writes the reply header when the handler returns, then every chunk
// in the order sent, without a Content-Length (chunked transfer coding).
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues bytes for the client; false once the stream has ended (client gone, server stopping,
  // Close called, or more than a bounded backlog queued for a client that does not read).
  virtual bool Send(std::string bytes) = 0;
  // Ends the stream once what is queued has been written.
  virtual void Close() = 0;
  virtual bool Open() const = 0;
  // Runs once, on some thread, when the stream ends for any reason (at once if it has ended).
  virtual void OnEnd(std::function<void()> callback) = 0;
};

}  // namespace http
