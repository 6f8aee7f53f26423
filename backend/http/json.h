#pragma once
// The JSON encoder of every reply.
//
// Members are written in the order the caller writes them, with no white
// space; "<", ">", "&", U+2028 and U+2029 are escaped; invalid UTF-8 becomes
// U+FFFD; doubles take the shortest form that reads back to the same value,
// in exponent form only below 1e-6 or from 1e21; times are RFC 3339.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/timeutil/time.h"

namespace http {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  JsonWriter& Time(const timeutil::Time& value);

  // Convenience: Key(k) then the value; an empty optional writes null.
  template <typename T>
  JsonWriter& Member(std::string_view key, const T& value) {
    Key(key);
    return Value(value);
  }

  JsonWriter& Value(std::string_view v) { return String(v); }
  JsonWriter& Value(const std::string& v) { return String(v); }
  JsonWriter& Value(const char* v) { return String(v); }
  JsonWriter& Value(int v) { return Int(v); }
  JsonWriter& Value(int64_t v) { return Int(v); }
  JsonWriter& Value(double v) { return Double(v); }
  JsonWriter& Value(bool v) { return Bool(v); }
  JsonWriter& Value(const timeutil::Time& v) { return Time(v); }
  template <typename T>
  JsonWriter& Value(const std::optional<T>& v) {
    return v ? Value(*v) : Null();
  }
  // A list that was never made (nullopt) is null; an empty one is [].
  template <typename T>
  JsonWriter& Value(const std::vector<T>& list) {
    BeginArray();
    for (const auto& item : list) Value(item);
    return EndArray();
  }
  // Records write themselves: void WriteJson(JsonWriter&) const.
  template <typename T,
            typename = decltype(std::declval<const T&>().WriteJson(std::declval<JsonWriter&>()))>
  JsonWriter& Value(const T& record) {
    record.WriteJson(*this);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool needComma_ = false;
};

// Appends the escaped form of text, with its quotes, to out.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a double in the reply form.
void AppendJsonDouble(std::string& out, double value);

}  // namespace http
