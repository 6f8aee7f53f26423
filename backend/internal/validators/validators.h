#pragma once
// Checks of identifiers that arrive in request paths.
#include <regex>
#include <string_view>

namespace validators {

// The form of a booking identifier: twelve lower-case hexadecimal characters.
// Compiled once when the program starts and only read afterwards.
extern const std::regex validIDRegex;

// True exactly when id is a well-formed booking identifier; false for "".
bool IsValidID(std::string_view id);

}  // namespace validators
