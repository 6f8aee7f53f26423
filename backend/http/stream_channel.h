#pragma once
// The server's side of an EventStream: what the handler sends waits here until
// the connection's writer takes it. Ending the stream (for any reason) refuses
// further sends and runs the end callbacks at once; the writer then writes what
// is left or drops the connection, as the ending says.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend/http/event_stream.h"

namespace http {

// The most a stream holds for a client that does not read, beyond what the
// socket's buffers take: past it the stream ends rather than grow.
inline constexpr size_t kStreamBacklogLimit = 1 << 20;

class StreamChannel : public EventStream {
 public:
  enum class Ending {
    None,   // open
    Flush,  // write what is queued, then the last chunk
    Drop,   // close the connection without writing more
  };
  struct Taken {
    std::string bytes;
    Ending ending;
  };

  explicit StreamChannel(size_t backlogLimit = kStreamBacklogLimit) : backlogLimit_(backlogLimit) {}

  bool Send(std::string bytes) override;
  void Close() override { End(Ending::Flush); }
  bool Open() const override;
  void OnEnd(std::function<void()> callback) override;

  // Called, on the thread that queued or ended, when the writer has something
  // to take; once until the next Take. Called at once when something waits.
  void SetWake(std::function<void()> wake);
  // Everything queued, and how the stream stands.
  Taken Take();
  // Ends the stream; a Drop also overrides an earlier Flush (the client is gone).
  void End(Ending how);

 private:
  // Unlocks before waking the writer and running the end callbacks.
  void signal(std::unique_lock<std::mutex>& lock, bool ended);

  const size_t backlogLimit_;
  mutable std::mutex mu_;
  std::string queued_;
  Ending ending_ = Ending::None;
  bool signalled_ = false;  // the writer was woken and has not taken yet
  std::function<void()> wake_;
  std::vector<std::function<void()>> onEnd_;
};

}  // namespace http
