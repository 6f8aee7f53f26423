#pragma once
// A streaming multipart/form-data parser (RFC 7578 on RFC 2046): bytes go in
// as they arrive, in pieces of any size, and each part comes out as its header
// followed by its content in pieces. Nothing but the current header and a
// delimiter's length of bytes is held.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace portfolio {

class MultipartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PartHeader {
  std::string name;  // the form field's name
  // The file's name without any directory part; nullopt for a text field.
  std::optional<std::string> filename;
  std::string contentType;
};

// The boundary of a "multipart/form-data" Content-Type value; throws
// MultipartError for any other type or a missing or unusable boundary.
std::string FormBoundary(std::string_view contentType);

class MultipartParser {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnPartBegin(const PartHeader& header) = 0;
    virtual void OnPartData(std::string_view bytes) = 0;
    virtual void OnPartEnd() = 0;
  };

  static constexpr size_t kMaxHeaderBytes = 16 * 1024;  // of one part's header block
  static constexpr size_t kMaxParts = 1000;

  MultipartParser(std::string boundary, Listener& listener);

  // Throws MultipartError when the bytes can't belong to a well-formed form.
  void Feed(std::string_view bytes);
  // The end of the body; throws MultipartError unless the closing delimiter came.
  void Finish();

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, SkippedBody, Epilogue };

  // Each returns false when it needs more bytes.
  bool findFirstDelimiter();
  bool afterDelimiter();
  bool headers();
  bool body();
  void beginPart();

  std::string delimiter_;  // CRLF "--" boundary
  Listener& listener_;
  State state_ = State::Preamble;
  std::string pending_;  // bytes not yet consumed
  size_t pos_ = 0;       // consumed prefix of pending_
  std::string headerBlock_;
  size_t parts_ = 0;
};

}  // namespace portfolio
