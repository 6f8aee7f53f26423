#pragma once
// Error replies as RFC 9457 problem documents, for clients that ask for them
// (Accept: application/problem+json); everyone else keeps the plain-text reply.
//
//   {"type":"about:blank","title":"Not Found","status":404,"detail":"Booking not found",
//    "code":"booking_not_found","request_id":"..."}
//
// `detail` is the plain-text message without its newline; `code` names the message
// for programs that branch on it, from one table (error_codes.cpp), so rewording a
// message never changes its code.
#include <string>
#include <string_view>
#include <vector>

namespace http {

inline constexpr std::string_view kProblemMediaType = "application/problem+json";

// True when an Accept header value lists application/problem+json with a q above 0.
bool AcceptsProblem(std::string_view accept);

// The stable snake_case name of an error message: the table's entry for the message, or,
// for a message the table does not list, the name of its status (e.g. "bad_request").
std::string_view ErrorCode(int status, std::string_view message);

// The problem document of an error reply, without a trailing newline.
std::string ProblemDocument(int status, std::string_view message, std::string_view requestId);

// Every code the table can give, each once, in the table's order (for the API documents).
const std::vector<std::string_view>& ErrorCodes();

}  // namespace http
