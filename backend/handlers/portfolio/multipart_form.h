#pragma once
// A whole multipart/form-data body read into a form under a memory budget:
// text fields and files held in memory up to the budget, larger files in
// temporary files that exist only as long as the form.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/request.h"

namespace portfolio {

class FormFile {
 public:
  FormFile(std::string filename, std::string contentType);
  ~FormFile();
  FormFile(FormFile&& other) noexcept;
  FormFile& operator=(FormFile&&) = delete;
  FormFile(const FormFile&) = delete;

  const std::string& Filename() const { return filename_; }
  const std::string& ContentType() const { return contentType_; }
  int64_t Size() const { return size_; }
  bool OnDisk() const { return fd_ >= 0; }
  // The whole content; throws std::runtime_error when the temporary file can't be read.
  std::string ReadAll() const;

  // While the form is read.
  void Append(std::string_view bytes);
  // Moves what is held in memory to a new temporary file, which is unlinked at
  // once: the space it takes is freed when the file is closed, however the
  // request ends.
  void MoveToDisk();

 private:
  std::string filename_, contentType_;
  std::string memory_;
  int fd_ = -1;
  int64_t size_ = 0;
};

class Form {
 public:
  // The first value of a text field; nullopt when the form has none of that name.
  std::optional<std::string> Value(std::string_view name) const;
  // The first file of that name; nullptr when there is none.
  const FormFile* File(std::string_view name) const;

 private:
  friend class FormBuilder;
  std::multimap<std::string, std::string, std::less<>> values_;
  std::multimap<std::string, FormFile, std::less<>> files_;
};

inline constexpr size_t kFormMemoryBudget = 10 << 20;

// Reads the body to its end as the multipart/form-data form that contentType
// announces. Files stay in memory while all the in-memory files together fit
// memoryBudget; text fields may take memoryBudget of their own. Throws
// MultipartError for a malformed form and std::runtime_error when a temporary
// file fails; the body's own BodyTooLarge and BodyReadError pass through.
Form ReadMultipartForm(http::BodySource& body, std::string_view contentType,
                       size_t memoryBudget = kFormMemoryBudget);

}  // namespace portfolio
