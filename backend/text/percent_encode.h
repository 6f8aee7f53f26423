#pragma once
// Percent-encoding as RFC 3986 means it: every byte but the unreserved
// A-Z a-z 0-9 - _ . ~ becomes "%" and two upper-case hex digits. The object
// store signs exactly these bytes, and a connection URL carries any password.
#include <string>
#include <string_view>

namespace text {

// Encodes "/" too: for one component of a URL (a user, a query name or value).
std::string PercentEncode(std::string_view text);

// Keeps "/" as it is: for a path whose slashes separate its segments.
std::string PercentEncodePath(std::string_view path);

}  // namespace text
