// The multipart/form-data parser and the form read under a memory budget.
#include "backend/handlers/portfolio/multipart.h"

#include <gtest/gtest.h>

#include <memory>

#include "backend/handlers/portfolio/multipart_form.h"
#include "tests/portfolio_writes/gallery.h"

namespace {

using namespace std::string_literals;
using portfolio::MultipartError;
using portfolio::MultipartParser;
using portfolio::PartHeader;

// What the parser reported for one part. An absent filename marks a text field, which differs from
// a file whose name is empty; the defaulted comparison lets whole vectors be checked at once.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
  std::string content;
  bool operator==(const Part&) const = default;
};

// googletest uses this operator to print parts when a comparison fails. PrintToString escapes the
// content, so NULs and line breaks stay visible in the message.
std::ostream& operator<<(std::ostream& out, const Part& p) {
  return out << "{" << p.name << ", " << p.filename.value_or("(text)") << ", " << p.contentType
             << ", " << testing::PrintToString(p.content) << "}";
}

// Collects the parser's callbacks into parts. Content is appended because one part's bytes may
// arrive over several OnPartData calls, and parts.back() relies on OnPartBegin coming before any
// data. A part the parser skips must not trigger OnPartBegin, or it would show up as an extra
// entry.
class Recorder : public MultipartParser::Listener {
 public:
  void OnPartBegin(const PartHeader& header) override {
    parts.push_back({header.name, header.filename, header.contentType, ""});
  }
  void OnPartData(std::string_view bytes) override { parts.back().content.append(bytes); }
  void OnPartEnd() override {}
  std::vector<Part> parts;
};

// The parts of body, fed in pieces of chunk bytes; the error text when it is refused.
struct Outcome {
  std::vector<Part> parts;
  std::string error;
};

// Runs a new parser over the body and turns a MultipartError into text. Parts recorded before an
// error are dropped, so a refused form has an empty list. The chunk must be above zero, or the
// loop would not advance.
Outcome parse(const std::string& boundary, const std::string& body, size_t chunk) {
  Recorder recorder;
  MultipartParser parser(boundary, recorder);
  try {
    // substr shortens the last piece by itself: 10 bytes in pieces of 3 are fed as 3, 3, 3 and 1.
    for (size_t at = 0; at < body.size(); at += chunk)
      parser.Feed(std::string_view(body).substr(at, chunk));
    // Only Finish can tell that the input has ended, so a missing closing boundary is reported
    // here and not by Feed.
    parser.Finish();
  } catch (const MultipartError& e) {
    return {{}, e.what()};
  }
  return {recorder.parts, ""};
}

// The empty line at the end closes the header block; whatever is appended next is content.
const std::string kFileHeader =
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
    "Content-Type: image/png\r\n\r\n";

TEST(MultipartParser, ReadsTheRfc7578CornerCasesInPiecesOfAnySize) {
  // The line break before a delimiter belongs to the delimiter, so content "1\r\n--b" is just "1".
  // In the near-delimiter case "--b0undaryX" begins like a boundary but goes on with another
  // character, and the last "--b0undary" follows a space instead of a line break, so both stay
  // content. The binary case needs the s suffix and the explicit length 15, since a plain C string
  // would end at the first NUL.
  struct Case {
    const char* what;
    std::string boundary;
    std::string body;
    std::vector<Part> parts;
  } cases[] = {
      {"a text field and a file",
       "XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"tags\"\r\n\r\nnature:forest, sky\r\n"
       "--XyZ\r\n" +
           kFileHeader + "\x89PNG\r\n\x1A\n\0\0bytes\r\n--XyZ--\r\n"s,
       {{"tags", std::nullopt, "", "nature:forest, sky"},
        {"file", "a.png", "image/png", std::string("\x89PNG\r\n\x1A\n\0\0bytes", 15)}}},
      {"a boundary with the characters a quoted one may hold",
       "'()+_,-./:=? x",
       "--'()+_,-./:=? x\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n"
       "--'()+_,-./:=? x--",
       {{"a", std::nullopt, "", "1"}}},
      {"preamble and epilogue are ignored",
       "b",
       "This is the preamble.\r\n--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n"
       "--b--\r\nThis is the epilogue, --b\r\n",
       {{"a", std::nullopt, "", "1"}}},
      {"CRLF and near-delimiters inside a part are content",
       "b0undary",
       "--b0undary\r\nContent-Disposition: form-data; name=a\r\n\r\n"
       "line one\r\nline two\r\n\r\n--b0undar\r\n--b0undaryX\r\n--b0undary-x --b0undary\r\r\n\r\n"
       "\r\n--b0undary\r\nContent-Disposition: form-data; name=b\r\n\r\n\r\n--b0undary--",
       {{"a", std::nullopt, "",
         "line one\r\nline two\r\n\r\n--b0undar\r\n--b0undaryX\r\n--b0undary-x "
         "--b0undary\r\r\n\r\n"},
        {"b", std::nullopt, "", ""}}},
      {"blanks after a delimiter",
       "b",
       "--b \t \r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b  \r\n"
       "Content-Disposition: form-data; name=c\r\n\r\n2\r\n--b--",
       {{"a", std::nullopt, "", "1"}, {"c", std::nullopt, "", "2"}}},
      {"filenames lose their directories",
       "b",
       "--b\r\nContent-Disposition: form-data; name=f; "
       "filename=\"C:\\Users\\me\\pic.PNG\"\r\n\r\n1\r\n"
       "--b\r\nContent-Disposition: form-data; name=g; filename=\"../../etc/passwd\"\r\n\r\n2\r\n"
       "--b\r\nContent-Disposition: form-data; name=h; filename=/tmp/dir/\r\n\r\n3\r\n--b--",
       {{"f", "pic.PNG", "", "1"}, {"g", "passwd", "", "2"}, {"h", "dir", "", "3"}}},
      {"quoted filenames with quotes and semicolons",
       "b",
       "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"my \\\"best\\\"; "
       "pic.png\"\r\n"
       "\r\n1\r\n--b--",
       {{"f", "my \"best\"; pic.png", "", "1"}}},
      {"names and types are case-insensitive; folded header lines continue",
       "b",
       "--b\r\ncontent-disposition: FORM-DATA;\r\n NAME=file; FILENAME=x.gif\r\nCONTENT-TYPE: "
       "image/gif\r\n"
       "\r\nGIF\r\n--b--",
       {{"file", "x.gif", "image/gif", "GIF"}}},
      {"an empty filename makes a text field",
       "b",
       "--b\r\nContent-Disposition: form-data; name=file; filename=\"\"\r\n\r\ntext\r\n--b--",
       {{"file", std::nullopt, "", "text"}}},
      {"parts without a form-data name are skipped",
       "b",
       "--b\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n"
       "--b\r\nContent-Disposition: form-data\r\n\r\n2\r\n"
       "--b\r\n\r\n3\r\n"
       "--b\r\nContent-Disposition: form-data; name=\"\"\r\n\r\n4\r\n"
       "--b\r\nContent-Disposition: form-data; name=kept\r\n\r\n5\r\n--b--",
       {{"kept", std::nullopt, "", "5"}}},
      {"a form without parts", "b", "--b--\r\n", {}},
  };
  for (const auto& c : cases) {
    // Pieces of one byte split every delimiter, header and line break across Feed calls, while the
    // full size hands over everything at once. The parts must be the same, so the parser has to
    // carry its state between calls.
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), c.body.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(chunk));
      Outcome outcome = parse(c.boundary, c.body, chunk);
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.parts, c.parts);
    }
  }
}

TEST(MultipartParser, RefusesMalformedForms) {
  // One valid part whose closing boundary is missing; several cases append a different ending to
  // it.
  std::string part = "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1";
  // What follows the boundary decides the error. "--bb" is not a delimiter for "b", so it is
  // passed over like a preamble and the form simply ends too early. "--b" followed by a bare line
  // feed, or by blanks and then "x", is taken as a delimiter line and refused as malformed. The
  // padding cases reach kMaxHeaderBytes with the value alone, so the header name takes them over
  // the limit, even when the line never ends.
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  } cases[] = {
      {"no final boundary", part, "ends before its closing boundary"},
      {"no final boundary after a delimiter line", part + "\r\n--b\r\n", "ends before"},
      {"a delimiter cut short", part + "\r\n--b-", "ends before"},
      {"an empty body", "", "ends before"},
      {"no boundary at all", "just some bytes", "ends before"},
      {"a delimiter that only begins the boundary", "--bb\r\n\r\n--bb--", "ends before"},
      {"LF-only line breaks", "--b\nContent-Disposition: form-data; name=a\n\n1\n--b--",
       "malformed boundary line"},
      {"garbage after a delimiter", "--b \tx\r\n", "malformed boundary line"},
      {"a header line without a colon", "--b\r\nContent-Disposition form-data\r\n\r\n1\r\n--b--",
       "malformed part header"},
      {"a header block over 16 KiB",
       "--b\r\nX-Padding: " + std::string(MultipartParser::kMaxHeaderBytes, 'x') +
           "\r\n\r\n\r\n--b--",
       "part header too large"},
      {"a header line that never ends",
       "--b\r\nX: " + std::string(MultipartParser::kMaxHeaderBytes, 'x'), "part header too large"},
      {"blanks without end after a delimiter", "--b" + std::string(300, ' ') + "\r\n",
       "malformed boundary line"},
  };
  for (const auto& c : cases) {
    // The extra byte keeps the piece size above zero for the empty body and still feeds any other
    // body in one call.
    for (size_t chunk : {size_t(1), size_t(5), c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(chunk));
      Outcome outcome = parse("b", c.body, chunk);
      // Only a fragment of the message is compared. When nothing was refused the error is empty,
      // the fragment is not found and the check fails.
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
  }
}

TEST(MultipartParser, RefusesMoreThanAThousandParts) {
  std::string body;
  // The loop includes kMaxParts itself, so the body holds exactly one part more than allowed. The
  // form is otherwise well formed, which leaves the number of parts as the only reason to refuse
  // it.
  for (size_t i = 0; i <= MultipartParser::kMaxParts; ++i) {
    body += "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n";
  }
  body += "--b--";
  EXPECT_NE(parse("b", body, body.size()).error.find("too many parts"), std::string::npos);
}

// Media type and parameter name match in any case, other parameters may come first, and a blank
// after an unquoted value is dropped. A boundary may have up to 70 characters: 70 is accepted and
// 71 refused.
TEST(FormBoundary, TakesTheBoundaryOfAFormContentTypeOnly) {
  struct Case {
    std::string contentType;
    std::string boundary;  // "" when refused
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"a b:c?\"", "a b:c?"},
      {"Multipart/Form-Data; BOUNDARY=x", "x"},
      {"multipart/form-data; charset=utf-8; boundary=x", "x"},
      {"multipart/form-data;boundary=x ", "x"},
      {"multipart/form-data; boundary=" + std::string(70, 'a'), std::string(70, 'a')},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), ""},
      {"multipart/mixed; boundary=x", ""},
      {"application/x-www-form-urlencoded", ""},
      {"", ""},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"\"", ""},
      {"multipart/form-data; boundary=\"unterminated", ""},
      {"multipart/form-data; boundary", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    // An empty string can stand for refusal in the table because an empty boundary is itself
    // refused, so no accepted case needs it.
    if (c.boundary.empty()) {
      EXPECT_THROW(portfolio::FormBoundary(c.contentType), MultipartError);
    } else {
      EXPECT_EQ(portfolio::FormBoundary(c.contentType), c.boundary);
    }
  }
}

// The bytes of a form with these text fields and files, in this order.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& values,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  // Names and contents are inserted without escaping, so they must not contain quotes or a line
  // that begins with "--B". Each file is named after its field, as in "small.bin".
  std::string body;
  for (const auto& [name, value] : values) {
    body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  for (const auto& [name, content] : files) {
    body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + name +
            ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  }
  return body + "--B--\r\n";
}

// The boundary has to match the "--B" lines that formBody writes.
constexpr const char* kFormType = "multipart/form-data; boundary=B";

// The budget of 100 is spent in the order of the files. "small" takes 60 and leaves at most 40, so
// "large" with 70 goes to a temporary file, and "second" with 30 is kept in memory again. A file
// on disk therefore uses up none of the budget, and one that does not fit does not send the later
// ones to disk.
TEST(MultipartForm, KeepsFilesInMemoryUpToTheBudgetAndTheRestInTemporaryFiles) {
  std::string small(60, 's'), large(70, 'l'), second(30, 't');
  auto body = http::StringBody(formBody({{"tags", "a,b"}, {"tags", "ignored"}},
                                        {{"small", small}, {"large", large}, {"second", second}}));
  {
    portfolio::Form form = portfolio::ReadMultipartForm(*body, kFormType, 100);
    // The form has two "tags" fields; the first one wins.
    EXPECT_EQ(form.Value("tags"), "a,b");
    EXPECT_EQ(form.Value("missing"), std::nullopt);
    EXPECT_EQ(form.File("missing"), nullptr);
    EXPECT_EQ(form.File("tags"), nullptr) << "a text field is no file";

    const portfolio::FormFile* file = form.File("small");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->OnDisk());
    EXPECT_EQ(file->Filename(), "small.bin");
    EXPECT_EQ(file->ContentType(), "application/octet-stream");
    EXPECT_EQ(file->ReadAll(), small);

    file = form.File("large");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->OnDisk()) << "70 bytes do not fit the 40 left";
    EXPECT_EQ(file->Size(), 70);
    EXPECT_EQ(file->ReadAll(), large);

    file = form.File("second");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->OnDisk()) << "30 bytes fit the 40 left";
    EXPECT_EQ(file->ReadAll(), second);

    // Counts this process's open descriptors on upload files, so only "large" may show up. The
    // form must still be alive here, as it is what keeps that file open.
    EXPECT_EQ(gallery::OpenUploadFiles(), 1);
  }
  EXPECT_EQ(gallery::OpenUploadFiles(), 0) << "the temporary file is gone with the form";
}

TEST(MultipartForm, RefusesTextFieldsOverTheBudget) {
  // Each field fits the budget of 100 alone, but together they need 120. Text is not moved to a
  // temporary file as a large upload is, so the form is refused.
  auto body =
      http::StringBody(formBody({{"a", std::string(60, 'a')}, {"b", std::string(60, 'b')}}, {}));
  EXPECT_THROW(portfolio::ReadMultipartForm(*body, kFormType, 100), MultipartError);
}

TEST(MultipartForm, LetsTheBodyLimitThrough) {
  std::string bytes = formBody({}, {{"file", std::string(1000, 'x')}});
  // The limit is one byte short of the body, so it is exceeded only at the very end, after the
  // file's content has been read.
  auto body = http::StringBody(bytes, bytes.size() - 1);
  // The caller must see BodyTooLarge itself, so it can tell a body over the limit from a malformed
  // form.
  EXPECT_THROW(portfolio::ReadMultipartForm(*body, kFormType), http::BodyTooLarge);
  // Leaving by an exception must not keep an upload file open either.
  EXPECT_EQ(gallery::OpenUploadFiles(), 0);
}

}  // namespace
