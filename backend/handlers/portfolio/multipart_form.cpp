/*
 * Turns a streamed multipart body into a Form. ReadMultipartForm reads the body in chunks and
 * feeds them to the parser, which calls FormBuilder back as parts begin, grow and end. The builder
 * points at the field or file being filled and charges its bytes to a budget, one for text and one
 * for files in memory. A file that would overrun its budget moves to an unlinked temporary file,
 * which its FormFile keeps open until destroyed.
 */
#include "backend/handlers/portfolio/multipart_form.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "backend/handlers/portfolio/multipart.h"

namespace portfolio {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

FormFile::FormFile(std::string filename, std::string contentType)
    : filename_(std::move(filename)), contentType_(std::move(contentType)) {}

FormFile::~FormFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source's descriptor becomes -1, so its destructor can't close the file that the new object
// now owns.
FormFile::FormFile(FormFile&& other) noexcept
    : filename_(std::move(other.filename_)),
      contentType_(std::move(other.contentType_)),
      memory_(std::move(other.memory_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

void FormFile::Append(std::string_view bytes) {
  size_ += static_cast<int64_t>(bytes.size());
  if (fd_ < 0) {
    memory_.append(bytes);
    return;
  }
  // A write may take only part of the bytes, so the loop goes on with the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("write temporary file");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void FormFile::MoveToDisk() {
  std::string path = (std::filesystem::temp_directory_path() / "velmoria-upload-XXXXXX").string();
  fd_ = ::mkstemp(path.data());
  if (fd_ < 0) throw systemError("create temporary file");
  ::unlink(path.c_str());
  std::string held = std::move(memory_);
  memory_.clear();
  // Append counts the held bytes a second time, so they come off first: with 300 held, size_ goes
  // 300, 0, 300.
  size_ -= static_cast<int64_t>(held.size());
  Append(held);
}

std::string FormFile::ReadAll() const {
  if (fd_ < 0) return memory_;
  std::string out(static_cast<size_t>(size_), '\0');
  size_t done = 0;
  while (done < out.size()) {
    // Reading at explicit offsets leaves the descriptor's position alone, so each call starts from
    // the first byte.
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read temporary file");
    if (n == 0) throw std::runtime_error("read temporary file: shorter than written");
    done += static_cast<size_t>(n);
  }
  return out;
}

std::optional<std::string> Form::Value(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

const FormFile* Form::File(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

// Collects the parser's parts into a Form.
class FormBuilder : public MultipartParser::Listener {
 public:
  explicit FormBuilder(size_t memoryBudget)
      : memoryLeft_(memoryBudget), valueBytesLeft_(memoryBudget) {}

  void OnPartBegin(const PartHeader& header) override {
    if (header.filename) {
      // Multimap elements stay where they are when others are added, so the pointer holds for the
      // whole part.
      file_ = &form_.files_.emplace(header.name, FormFile(*header.filename, header.contentType))
                   ->second;
    } else {
      value_ = &form_.values_.emplace(header.name, std::string())->second;
    }
  }

  void OnPartData(std::string_view bytes) override {
    if (value_) {
      if (bytes.size() > valueBytesLeft_) throw MultipartError("multipart: form values too large");
      valueBytesLeft_ -= bytes.size();
      value_->append(bytes);
      return;
    }
    // With 40 bytes left and 60 of this file held, a chunk of 50 doesn't fit: the 60 go to disk,
    // the budget returns to 100, and the chunk follows them uncharged.
    if (!file_->OnDisk() && bytes.size() > memoryLeft_) {
      memoryLeft_ += static_cast<size_t>(file_->Size());  // its bytes leave memory
      file_->MoveToDisk();
    }
    if (!file_->OnDisk()) memoryLeft_ -= bytes.size();
    file_->Append(bytes);
  }

  void OnPartEnd() override {
    // OnPartData tests value_ first, so one left set would draw the next file's bytes into a text
    // field.
    file_ = nullptr;
    value_ = nullptr;
  }

  Form Take() { return std::move(form_); }

 private:
  Form form_;
  FormFile* file_ = nullptr;
  std::string* value_ = nullptr;
  size_t memoryLeft_;
  size_t valueBytesLeft_;
};

Form ReadMultipartForm(http::BodySource& body, std::string_view contentType, size_t memoryBudget) {
  FormBuilder builder(memoryBudget);
  MultipartParser parser(FormBoundary(contentType), builder);
  std::string buffer(kReadChunk, '\0');
  while (size_t n = body.Read(buffer.data(), buffer.size())) {
    parser.Feed(std::string_view(buffer.data(), n));
  }
  parser.Finish();
  return builder.Take();
}

}  // namespace portfolio
