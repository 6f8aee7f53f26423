/*
 * Checks validators::IsValidID against a table of accepted and rejected strings, varying length,
 * letter case and stray characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "backend/internal/validators/validators.h"

namespace {

struct IdCase {
  std::string id;
  bool valid;
};

TEST(IsValidID, AcceptsExactlyTwelveLowerCaseHexCharacters) {
  // The NUL row passes length 12 explicitly; a bare literal would stop at 11 characters and test
  // only length.
  const IdCase cases[] = {
      {"0123456789ab", true},
      {"abcdefabcdef", true},
      {"000000000000", true},
      {"", false},
      {"0123456789AB", false},
      {"0123456789a", false},
      {"0123456789abc", false},
      {" 0123456789ab", false},
      {"0123456789ab ", false},
      {"0123456789ab\n", false},
      {"\n0123456789ab", false},
      {"0123456789ag", false},
      {"01234-6789ab", false},
      {"nonexistent-", false},
      {std::string("0123456789a\0", 12), false},
      {"0123456789ab/calendar", false},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets later rows run after a mismatch, and the quotes expose leading or trailing
    // whitespace.
    EXPECT_EQ(validators::IsValidID(c.id), c.valid) << "id: \"" << c.id << "\"";
  }
}

}  // namespace
