// Writes a program's API document and reference page as C++ string constants:
//   node embed.mjs NAME DOCUMENT.json DOCS.html OUT.cpp
// The function apidoc::<Name>Document() returns both (backend/apidoc/documents.h).
import { readFileSync, writeFileSync } from "node:fs";

const [name, jsonPath, htmlPath, outPath] = process.argv.slice(2);
const functionName = name.charAt(0).toUpperCase() + name.slice(1) + "Document";

// A C++ string literal, split into lines of at most 100 source bytes. Octal
// escapes always take three digits, so a digit after one is never swallowed.
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    let piece;
    if (b === 0x5c) piece = "\\\\";
    else if (b === 0x22) piece = '\\"';
    else if (b === 0x0a) piece = "\\n";
    else if (b === 0x3f) piece = "\\?";  // no trigraph can form
    else if (b >= 0x20 && b < 0x7f) piece = String.fromCharCode(b);
    else piece = "\\" + b.toString(8).padStart(3, "0");
    if (line.length + piece.length > 100) {
      lines.push(`"${line}"`);
      line = "";
    }
    line += piece;
  }
  lines.push(`"${line}"`);
  return lines.join("\n");
}

let json = readFileSync(jsonPath);
JSON.parse(json.toString("utf8"));  // refuse to embed a document that is not JSON
// Served as every JSON reply is: one JSON text and a newline; the file beside
// the build is made the same, so that the tests can compare the two.
if (json[json.length - 1] !== 0x0a) {
  json = Buffer.concat([json, Buffer.from("\n")]);
  writeFileSync(jsonPath, json);
}
const html = readFileSync(htmlPath);

writeFileSync(
  outPath,
  `// Generated at build time from api/${name}.yaml by scripts/lib/api/embed.mjs.
#include "backend/apidoc/documents.h"

namespace apidoc {
namespace {

constexpr char kJson[] =
${literal(json)};

constexpr char kHtml[] =
${literal(html)};

}  // namespace

Document ${functionName}() {
  return Document{std::string_view(kJson, sizeof kJson - 1),
                  std::string_view(kHtml, sizeof kHtml - 1)};
}

}  // namespace apidoc
`);
