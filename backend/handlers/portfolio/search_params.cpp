/*
 * Reads the text of search parameters: cuts a comma-separated list into trimmed terms and takes
 * the category out of a filter parameter's name. SplitTerms passes each piece through trimSpace,
 * which peels one white space character at a time off either end, using decodeAt to recognise the
 * multi-byte ones. The two category functions share a prefix but accept different names. The Fail
 * functions only build and send the 400 replies; the counting and splitting here enforce no limit
 * themselves.
 */
#include "backend/handlers/portfolio/search_params.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr std::string_view kFilterPrefix = "filter[";

// Unicode's White_Space characters outside the run U+2000 to U+200A.
constexpr uint32_t kWhiteSpace[] = {'\t', '\n',   '\v',   '\f',   '\r',   ' ',    0x85,
                                    0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool isWhiteSpace(uint32_t c) {
  return (c >= 0x2000 && c <= 0x200A) ||
         std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), c) != std::end(kWhiteSpace);
}

// The code point of the UTF-8 sequence text[at, at + length), length 1 to 3 (every white space
// character fits in 3 bytes); nullopt when it is malformed.
std::optional<uint32_t> decodeAt(std::string_view text, size_t at, size_t length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  uint32_t lead = byte(0);
  if (length == 1) return lead < 0x80 ? std::optional<uint32_t>(lead) : std::nullopt;
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F};
  static constexpr unsigned char kLeadBits[] = {0, 0, 0xC0, 0xE0};
  // The bits outside the mask must be exactly the marker of this length, so a continuation byte
  // such as 0x80 can't pass as a lead byte.
  if ((lead & ~kLeadMask[length]) != kLeadBits[length]) return std::nullopt;
  uint32_t c = lead & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 gives 3, then 0xC0, then 0x3000, the
    // ideographic space.
    c = (c << 6) | (byte(i) & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800};
  // Without this, C0 A0 would decode to 0x20 and be trimmed as a space.
  if (c < kSmallest[length]) return std::nullopt;  // overlong form
  return c;
}

// Bytes of the white space character that starts text, 0 when there is none.
size_t leadingSpace(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    auto c = decodeAt(text, 0, length);
    if (c) return isWhiteSpace(*c) ? length : 0;
  }
  return 0;
}

// Bytes of the white space character that ends text, 0 when there is none.
size_t trailingSpace(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    auto c = decodeAt(text, text.size() - length, length);
    // The first length that decodes settles it. For text ending in C2 A0, length 1 fails on A0
    // alone, and length 2 gives 0xA0, so 2 bytes go.
    if (c) return isWhiteSpace(*c) ? length : 0;
  }
  return 0;
}

std::string_view trimSpace(std::string_view text) {
  while (size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

void FailInputTooLong() {
  http::Fail(400, logger::Sprintf("input exceeds maximum length of %d characters",
                                  static_cast<int>(kMaxInputLength)));
}

void FailTooManyFilters() {
  http::Fail(400, logger::Sprintf("input exceeds maximum of %d filter parameters",
                                  static_cast<int>(kMaxFilters)));
}

void FailTooManySearchTerms() {
  http::Fail(400, logger::Sprintf("input exceeds maximum of %d search terms",
                                  static_cast<int>(kMaxSearchTerms)));
}

// Equals the size of SplitTerms' result without building it: "a,,b" gives 3 and empty text 1.
size_t CountTerms(std::string_view tags) { return std::count(tags.begin(), tags.end(), ',') + 1; }

std::vector<std::string> SplitTerms(std::string_view tags) {
  std::vector<std::string> terms;
  for (;;) {
    size_t comma = tags.find(',');
    terms.emplace_back(trimSpace(tags.substr(0, comma)));
    // The last piece has no comma after it, so "a," yields "a" and then an empty term.
    if (comma == std::string_view::npos) return terms;
    tags.remove_prefix(comma + 1);
  }
}

std::optional<std::string> ListingFilterCategory(std::string_view name) {
  // The 2 stands for one category character and the closing bracket, which rules out "filter[]".
  if (name.size() < kFilterPrefix.size() + 2) return std::nullopt;
  if (!name.starts_with(kFilterPrefix) || !name.ends_with(']')) return std::nullopt;
  std::string_view category = name.substr(kFilterPrefix.size());
  category.remove_suffix(1);
  // "." in the name pattern stops at a line break.
  if (category.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(category);
}

std::optional<std::string> FacetFilterCategory(std::string_view name) {
  if (name.size() < kFilterPrefix.size() || !name.starts_with(kFilterPrefix)) return std::nullopt;
  while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.remove_suffix(1);
  // Checked again because the loop may have eaten the prefix's own bracket: "filter[]" is down to
  // "filter" here and is returned as that.
  if (name.starts_with(kFilterPrefix)) name.remove_prefix(kFilterPrefix.size());
  return std::string(name);
}

}  // namespace portfolio
