#include "backend/handlers/portfolio/multipart.h"

#include <utility>
#include <vector>

namespace portfolio {
namespace {

constexpr size_t kMaxBoundary = 70;  // RFC 2046
constexpr size_t kMaxPadding = 256;  // blanks allowed after a delimiter
constexpr std::string_view kCRLF = "\r\n";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header value of the form `type; name=value; name="quoted value"`.
struct MediaType {
  std::string type;                                         // lower-cased
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased

  std::optional<std::string> Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// nullopt when the value is malformed.
std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType out;
  size_t semicolon = text.find(';');
  out.type = lower(trim(text.substr(0, semicolon)));
  if (out.type.empty()) return std::nullopt;
  text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  while (!trim(text).empty()) {
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = lower(trim(text.substr(0, eq)));
    if (name.empty() || name.find_first_of(" \t\";") != std::string::npos) return std::nullopt;
    text = text.substr(eq + 1);
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      size_t i = 1;
      for (; i < text.size() && text[i] != '"'; ++i) {
        // Browsers send Windows paths with bare backslashes, so a backslash
        // escapes only a quote or another backslash.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        value += text[i];
      }
      if (i == text.size()) return std::nullopt;  // no closing quote
      text = text.substr(i + 1);
      while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
      if (!text.empty() && text.front() != ';') return std::nullopt;
    } else {
      size_t end = text.find(';');
      value = std::string(trim(text.substr(0, end)));
      if (value.empty() || value.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
      text = text.substr(end == std::string_view::npos ? text.size() : end);
    }
    if (!text.empty()) text.remove_prefix(1);  // the ';'
    if (!out.Param(name)) out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// The name without any directory part, whichever separator the sender's system uses.
std::string baseName(std::string_view filename) {
  while (!filename.empty() && (filename.back() == '/' || filename.back() == '\\')) {
    filename.remove_suffix(1);
  }
  size_t separator = filename.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? filename
                                                         : filename.substr(separator + 1));
}

}  // namespace

std::string FormBoundary(std::string_view contentType) {
  std::optional<MediaType> type = parseMediaType(contentType);
  if (!type || type->type != "multipart/form-data") {
    throw MultipartError("request Content-Type isn't multipart/form-data");
  }
  std::optional<std::string> boundary = type->Param("boundary");
  if (!boundary || boundary->empty()) {
    throw MultipartError("no multipart boundary param in Content-Type");
  }
  if (boundary->size() > kMaxBoundary ||
      boundary->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw MultipartError("invalid multipart boundary in Content-Type");
  }
  return *boundary;
}

MultipartParser::MultipartParser(std::string boundary, Listener& listener)
    // The form may open with its first delimiter line at once, without the line
    // break that begins every other delimiter; a leading CRLF lets one search find both.
    : delimiter_("\r\n--" + boundary), listener_(listener), pending_(kCRLF) {}

void MultipartParser::Feed(std::string_view bytes) {
  pending_.append(bytes);
  bool progress = true;
  while (progress) {
    switch (state_) {
      case State::Preamble:
      case State::Body:
      case State::SkippedBody:
        progress = body();
        break;
      case State::AfterDelimiter:
        progress = afterDelimiter();
        break;
      case State::Headers:
        progress = headers();
        break;
      case State::Epilogue:
        pos_ = pending_.size();
        progress = false;
        break;
    }
  }
  pending_.erase(0, pos_);
  pos_ = 0;
}

void MultipartParser::Finish() {
  if (state_ != State::Epilogue)
    throw MultipartError("multipart: the form ends before its closing boundary");
}

// Content up to the next delimiter goes to the listener (in a part the form
// keeps), or nowhere (the preamble, a part the form skips). A delimiter counts
// only when a blank, a line break or "--" follows it; otherwise it is content.
bool MultipartParser::body() {
  std::string_view view = std::string_view(pending_).substr(pos_);
  auto emit = [&](size_t size) {
    if (state_ == State::Body && size > 0) listener_.OnPartData(view.substr(0, size));
    pos_ += size;
  };
  for (size_t from = 0;;) {
    size_t at = view.find(delimiter_, from);
    if (at == std::string_view::npos) {
      // The tail may be the start of a delimiter that the next bytes complete.
      emit(view.size() - std::min(view.size(), delimiter_.size() - 1));
      return false;
    }
    size_t after = at + delimiter_.size();
    if (after + 1 >= view.size()) {
      emit(at);  // what follows the delimiter is not here yet
      return false;
    }
    char next = view[after];
    if (isBlank(next) || next == '\r' || next == '\n' || (next == '-' && view[after + 1] == '-')) {
      emit(at);
      pos_ += delimiter_.size();
      if (state_ == State::Body) listener_.OnPartEnd();
      state_ = State::AfterDelimiter;
      return true;
    }
    from = at + 1;
  }
}

bool MultipartParser::afterDelimiter() {
  std::string_view view = std::string_view(pending_).substr(pos_);
  if (view.size() < 2) return false;
  if (view.substr(0, 2) == "--") {
    state_ = State::Epilogue;
    return true;
  }
  size_t i = 0;
  while (i < view.size() && isBlank(view[i])) ++i;
  if (i > kMaxPadding) throw MultipartError("multipart: malformed boundary line");
  if (i + 2 > view.size()) return false;
  if (view.substr(i, 2) != kCRLF) throw MultipartError("multipart: malformed boundary line");
  pos_ += i + 2;
  if (++parts_ > kMaxParts) throw MultipartError("multipart: too many parts");
  headerBlock_.clear();
  state_ = State::Headers;
  return true;
}

bool MultipartParser::headers() {
  std::string_view view = std::string_view(pending_).substr(pos_);
  size_t end = view.find(kCRLF);
  if (end == std::string_view::npos) {
    if (headerBlock_.size() + view.size() > kMaxHeaderBytes) {
      throw MultipartError("multipart: part header too large");
    }
    return false;
  }
  if (headerBlock_.size() + end > kMaxHeaderBytes) {
    throw MultipartError("multipart: part header too large");
  }
  pos_ += end + 2;
  if (end == 0) {
    beginPart();
    return true;
  }
  headerBlock_.append(view.substr(0, end));
  headerBlock_ += '\n';
  return true;
}

void MultipartParser::beginPart() {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view block = headerBlock_;
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    if (isBlank(line.front()) && !fields.empty()) {  // a folded line continues the previous field
      fields.back().second += ' ';
      fields.back().second += trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw MultipartError("multipart: malformed part header");
    fields.emplace_back(lower(trim(line.substr(0, colon))),
                        std::string(trim(line.substr(colon + 1))));
  }
  auto field = [&](std::string_view name) -> std::string {
    for (const auto& [key, value] : fields) {
      if (key == name) return value;
    }
    return "";
  };

  // A part without a form-data disposition and a name belongs to no field.
  std::optional<MediaType> disposition = parseMediaType(field("content-disposition"));
  std::optional<std::string> name = disposition ? disposition->Param("name") : std::nullopt;
  if (!disposition || disposition->type != "form-data" || !name || name->empty()) {
    state_ = State::SkippedBody;
    return;
  }
  PartHeader header;
  header.name = *name;
  std::optional<std::string> filename = disposition->Param("filename");
  if (filename && !filename->empty()) header.filename = baseName(*filename);
  header.contentType = field("content-type");
  state_ = State::Body;
  listener_.OnPartBegin(header);
}

}  // namespace portfolio
