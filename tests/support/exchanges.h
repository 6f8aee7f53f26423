#pragma once
// Every exchange a test makes through TestServer::Send, kept for checking against
// the programs' API documents after the tests have run (tests/api/contract.mjs).
// Off unless HTTP_EXCHANGES_DIR names a folder: each test process then appends one
// JSON line per exchange to exchanges-<pid>.jsonl there.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http.h"

namespace testsupport {

void RecordExchange(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, const Reply& reply);

}  // namespace testsupport
