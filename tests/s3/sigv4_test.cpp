// The signer against the AWS Signature Version 4 test suite and the S3 worked examples.
#include "backend/internal/s3/sigv4.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/http/request.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::ReadTestData;

// The name is also the case's folder, the stem of its files and, with its hyphens replaced, part
// of the test's name. An entry that gives only a name leaves notForS3 null and is run.
struct SuiteCase {
  const char* name;
  // Why the case does not apply to an S3 signer; nullptr when it does.
  const char* notForS3 = nullptr;
};

// S3 signs the path exactly as sent: these cases expect "." and ".." segments and
// repeated slashes to be normalised away first, which would sign another object's key.
constexpr const char* kNormalisesPath = "expects the path normalised; S3 signs it as sent";

// A name added here needs its .req, .creq, .sts and .authz files in the test data. The cases that
// do not apply stay listed, so they show up as skipped with their reason.
const SuiteCase kSuite[] = {
    {"get-header-key-duplicate"},
    {"get-header-value-multiline"},
    {"get-header-value-order"},
    {"get-header-value-trim"},
    {"get-relative", kNormalisesPath},
    {"get-relative-relative", kNormalisesPath},
    {"get-slash", kNormalisesPath},
    {"get-slash-dot-slash", kNormalisesPath},
    {"get-slash-pointless-dot", kNormalisesPath},
    {"get-slashes", kNormalisesPath},
    {"get-space"},
    {"get-dollar-character"},  // the suite's get-special-character case, renamed
    {"get-unreserved"},
    {"get-utf8"},
    {"get-vanilla"},
    {"get-vanilla-empty-query-key"},
    {"get-vanilla-query"},
    {"get-vanilla-query-order-encoded"},
    {"get-vanilla-query-order-key"},
    {"get-vanilla-query-order-key-case"},
    {"get-vanilla-query-order-value"},
    {"get-vanilla-query-unreserved"},
    {"get-vanilla-utf8-query"},
    {"get-vanilla-with-session-token"},
    {"post-header-key-case"},
    {"post-header-key-sort"},
    {"post-header-value-case"},
    {"post-sts-header-after"},
    {"post-sts-header-before"},
    {"post-vanilla"},
    {"post-vanilla-empty-query-value"},
    {"post-vanilla-query"},
    {"post-x-www-form-urlencoded"},
    {"post-x-www-form-urlencoded-parameters"},
};

// The body is kept beside the request because the signer is given only its hash, which the test
// fills in after parsing.
struct ParsedRequest {
  s3::SigningRequest request;
  std::string body;
};

// A suite .req file: request line, header lines (a line that starts with a blank
// continues the one before), an empty line, the body. Query names and values are
// percent-decoded; the path is taken as written.
ParsedRequest parseRequestFile(const std::string& text) {
  ParsedRequest out;
  size_t lineEnd = text.find('\n');
  std::string requestLine = text.substr(0, lineEnd);
  // The target is what lies between the first and the last space, so one that itself contains a
  // space stays whole: "GET /a b/ HTTP/1.1" gives "/a b/".
  size_t firstSpace = requestLine.find(' '), lastSpace = requestLine.rfind(' ');
  out.request.method = requestLine.substr(0, firstSpace);
  std::string target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  size_t question = target.find('?');
  out.request.path = target.substr(0, question);
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    // The loop ends at the break, once no '&' is left. "a=1&b" gives ("a", "1") and then ("b",
    // ""). The <= lets a query that ends in '&' still yield its last, empty pair.
    for (size_t start = 0; start <= query.size();) {
      size_t amp = query.find('&', start);
      std::string pair =
          query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      size_t eq = pair.find('=');
      // Without '=' eq is npos, so the first substr takes the whole pair as the name and the value
      // is empty.
      out.request.query.emplace_back(
          *http::PercentDecode(pair.substr(0, eq), false),
          eq == std::string::npos ? "" : *http::PercentDecode(pair.substr(eq + 1), false));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  // The check covers a text with no newline at all: npos + 1 wraps round to 0, and the request
  // line would be read again as a header.
  size_t pos = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.empty()) {
      // Everything after the first empty line is the body, later newlines included. Without an
      // empty line the body stays "".
      out.body = text.substr(pos);
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      // Keeps the line break and the leading blanks in the value, so folding them is left to the
      // signer under test. There must already be a header, since back() on an empty list is
      // undefined.
      out.request.headers.back().second += "\n" + line;
      continue;
    }
    size_t colon = line.find(':');
    // Splits at the first colon, so a value may contain colons itself. Blanks around the value are
    // kept, because trimming them is part of what the suite checks.
    out.request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return out;
}

class SigningSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigningSuite, MatchesCanonicalRequestStringToSignAndAuthorization) {
  const SuiteCase& c = GetParam();
  if (c.notForS3) GTEST_SKIP() << c.name << " " << c.notForS3;
  auto credentials = nlohmann::json::parse(ReadTestData("sigv4/credentials.json"));
  // Folder and file stem are the same, so "get-utf8" reads sigv4/get-utf8/get-utf8.req and its
  // neighbours.
  std::string dir = std::string("sigv4/") + c.name + "/" + c.name;

  ParsedRequest parsed = parseRequestFile(ReadTestData(dir + ".req"));
  if (std::string(c.name) == "get-vanilla-with-session-token") {
    // The suite signs the token without carrying it in the .req.
    parsed.request.headers.emplace_back(
        "X-Amz-Security-Token",
        credentials["session_token_get_vanilla_with_session_token"].get<std::string>());
  }
  // Set even when there is no body: the hash of an empty string is signed then, not an empty
  // field.
  parsed.request.payloadHash = s3::Sha256Hex(parsed.body);
  s3::Signature signature = s3::Sign(
      parsed.request,
      {credentials["access_key_id"].get<std::string>(),
       credentials["secret_access_key"].get<std::string>()},
      {credentials["amz_date"].get<std::string>(), credentials["region"].get<std::string>(),
       credentials["service"].get<std::string>()});

  // The three are compared in the order they are derived. The string to sign contains the hash of
  // the canonical request, and the authorization contains a signature of that string, so an early
  // mismatch spoils the later ones. When several fail, start with the first.
  EXPECT_EQ(signature.canonicalRequest, ReadTestData(dir + ".creq"));
  EXPECT_EQ(signature.stringToSign, ReadTestData(dir + ".sts"));
  EXPECT_EQ(signature.authorization, ReadTestData(dir + ".authz"));
}

INSTANTIATE_TEST_SUITE_P(Aws4TestSuite, SigningSuite, ::testing::ValuesIn(kSuite),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "get-utf8" becomes "get_utf8". The names must still differ
                           // from one another afterwards.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(SigningS3Examples, MatchEveryStepOfThePublishedExamples) {
  auto suite = nlohmann::json::parse(ReadTestData("sigv4/s3-examples.json"));
  // Without this check a shortened or empty list would let the loop pass while testing less.
  ASSERT_EQ(suite["examples"].size(), 4u);
  for (const auto& example : suite["examples"]) {
    // Adds the example's name to each failure inside this round of the loop.
    SCOPED_TRACE(example["name"].get<std::string>());
    s3::SigningRequest request;
    request.method = example["request"]["method"];
    std::string path = example["request"]["path"];
    // The examples may give the path with or without its leading slash, and the signer gets it
    // with one: "test.txt" becomes "/test.txt".
    request.path = path.front() == '/' ? path : "/" + path;
    // A json object is walked in the order of its sorted names and not in file order. The result
    // must not depend on it, since ordering the parameters is the signer's task.
    for (const auto& [name, value] : example["request"]["query"].items()) {
      request.query.emplace_back(name, value.get<std::string>());
    }
    for (const auto& [name, value] : example["signed_headers_sent"].items()) {
      request.headers.emplace_back(name, value.get<std::string>());
    }
    request.payloadHash = s3::Sha256Hex(example["request"]["body"].get<std::string>());

    s3::Signature signature = s3::Sign(
        request, {suite["credentials"]["access_key_id"], suite["credentials"]["secret_access_key"]},
        {suite["amz_date"], suite["region"], suite["service"]});

    EXPECT_EQ(signature.canonicalRequest, example["canonical_request"].get<std::string>());
    EXPECT_EQ(signature.stringToSign, example["string_to_sign"].get<std::string>());
    EXPECT_EQ(signature.signature, example["signature"].get<std::string>());
    EXPECT_EQ(signature.authorization, example["authorization"].get<std::string>());
  }
}

TEST(AmzDate, IsTheUtcSecondInBasicFormat) {
  using namespace std::chrono;
  // The 999 ms are cut off and not rounded, which would have given 123700.
  EXPECT_EQ(s3::AmzDate(sys_days{2015y / August / 30} + 12h + 36min + 59s + 999ms),
            "20150830T123659Z");
}

}  // namespace
