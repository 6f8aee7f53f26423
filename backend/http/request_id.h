#pragma once
// The identifier that ties a request's log lines to what its caller saw.
#include <string>
#include <string_view>

namespace http {

// An incoming X-Request-Id is kept when it is 1 to 128 characters from
// A-Z a-z 0-9 and "-_.:/+=@", so that it can go into a log line or a header as
// it is; otherwise a new one is made: 32 random hexadecimal digits.
std::string RequestIDFrom(std::string_view incoming);

}  // namespace http
