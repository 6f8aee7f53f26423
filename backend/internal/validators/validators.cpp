#include "backend/internal/validators/validators.h"

namespace validators {

const std::regex validIDRegex("^[0-9a-f]{12}$");

bool IsValidID(std::string_view id) {
  // regex_match binds the pattern to the whole text, so a trailing newline fails too.
  return !id.empty() && std::regex_match(id.begin(), id.end(), validIDRegex);
}

}  // namespace validators
