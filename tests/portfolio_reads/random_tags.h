#pragma once
// Random tag arrays for the gallery tests that hold the kept tag tables against scans of images.
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gallerytest {

// The seed of a run of random cases: the environment variable's number when it is set, otherwise
// a fresh one.
inline unsigned SeedOf(const char* variable) {
  const char* fixed = std::getenv(variable);
  if (fixed && *fixed) return unsigned(std::strtoul(fixed, nullptr, 10));
  return std::random_device()();
}

using Element = std::optional<std::string>;  // nullopt is a NULL element
using TagArray = std::optional<std::vector<Element>>;

// The text[] literal of an array, NULL elements included; nullopt for a NULL array.
inline std::optional<std::string> arrayLiteral(const TagArray& tags) {
  if (!tags) return std::nullopt;
  std::string out = "{";
  for (size_t i = 0; i < tags->size(); ++i) {
    if (i > 0) out += ',';
    const Element& e = (*tags)[i];
    if (!e) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : *e) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// Random tag texts: categories and plain words, case variants, blanks, colons at either end and
// twice, empty texts, quotes and backslashes, NULL elements and arrays, repeats within an image.
class TagMaker {
 public:
  explicit TagMaker(unsigned seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937& rng() { return rng_; }

  Element tag() {
    static const char* const kFixed[] = {
        "color:red",
        "color:blue",
        "Color:red",
        "COLOR:RED",
        "size:xl",
        "size:",
        "color:",
        ":red",
        ":",
        "::",
        "a::b",
        "x:y:z",
        "plain",
        "Plain",
        "",
        " ",
        " color:x",
        "color :x",
        "\u00e9:\u00fc",
        "%:_",
        "\"q\":1",
        "back\\slash:",
        "{a}:b",
        "NULL:x",
        "null",
        "a,b:c",
        "\t:\t",
    };
    switch (below(10)) {
      case 0:
        return std::nullopt;
      case 1:
      case 2: {  // short texts over a small alphabet, so that they collide
        static const char* const kPieces[] = {"a", "A", "b", ":", " ", "\u00e9"};
        std::string text;
        for (int n = below(5); n > 0; --n) text += kPieces[below(6)];
        return text;
      }
      default:
        return std::string(kFixed[below(int(std::size(kFixed)))]);
    }
  }

  TagArray tags() {
    switch (below(10)) {
      case 0:
        return std::nullopt;
      case 1:
        return std::vector<Element>{};
      default: {
        std::vector<Element> out;
        for (int n = 1 + below(6); n > 0; --n) {
          if (!out.empty() && below(4) == 0) {
            out.push_back(out[below(int(out.size()))]);  // a repeat within the image
          } else {
            out.push_back(tag());
          }
        }
        return out;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

}  // namespace gallerytest
