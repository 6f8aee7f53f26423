/*
 * Builds JSON text by appending to one string, with a single flag deciding where commas go. Each
 * value, key and opening bracket passes through separate(), and text and doubles go through the
 * two Append functions, which need no writer. The caller balances the Begin and End calls and
 * writes a Key before each value in an object.
 */
#include "backend/http/json.h"

#include <charconv>
#include <cmath>

namespace http {

// The flag starts false, so the first item gets no comma: BeginArray, Int(1), Int(2) gives [1,2
// before EndArray.
void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // The closed object is itself an item of whatever encloses it, so the next sibling needs a
  // comma. This is why one flag serves any depth.
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  separate();
  AppendJsonString(out_, key);
  out_ += ':';
  // The value after the colon must not get a comma; its own separate() raises the flag again for
  // the next key.
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  separate();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  separate();
  AppendJsonDouble(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Time(const timeutil::Time& value) {
  separate();
  AppendJsonString(out_, timeutil::FormatRFC3339(value));
  return *this;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t validSequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t need;
  // These bounds apply to the second byte only, the one whose range depends on the lead byte;
  // later bytes take the full 80 to BF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any further byte is read, so a sequence cut off by the end of the text counts
  // as invalid.
  if (i + need > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < need; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return need;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t length = validSequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so a valid character right after a bad byte is kept. A text
      // ending in E2 82 gives two replacement characters.
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The last bytes A8 and A9 differ only in the lowest bit, which picks 0x2028 or 0x2029.
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(text[i + 2]) & 1));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no form for these
    return;
  }
  double magnitude = std::fabs(value);
  // Zero is excluded because it is below 1e-6 and would otherwise be written in exponent form.
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  // Without a precision argument to_chars gives the shortest digits that read back exactly. Fixed
  // form stays below 1e21, at most 21 digits before the point, so the buffer suffices.
  auto [end, ec] =
      exponent ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
               : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, end);
  if (exponent) {
    // "1e-07" -> "1e-7": the exponent carries no leading zeros.
    size_t e = text.find('e');
    // Skips the 'e' and the sign, which to_chars always writes; the loop below leaves at least one
    // digit.
    size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  out += text;
}

}  // namespace http
