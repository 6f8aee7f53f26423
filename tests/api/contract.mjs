// Checks the HTTP exchanges the tests made (recorded by tests/support/exchanges.cpp
// when HTTP_EXCHANGES_DIR is set) against the programs' API documents:
//
//   node tests/api/contract.mjs DIR build/api/portfolio.openapi.json build/api/bookings.openapi.json
//
// An exchange is checked against every document that has an operation for its
// method and path; exchanges with test-only routes match none and are passed over.
// It fails when
// - a reply's status, content type, headers or body are not as the document says;
// - a request the document refuses (a parameter or body that does not conform,
//   no bearer token where one is required) got a 2xx reply: the program accepts
//   what its document says it refuses;
// - an operation of a document has no exchange with a 2xx reply: no test shows
//   that it works as described.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const [dir, ...documentPaths] = process.argv.slice(2);
if (!dir || documentPaths.length === 0) {
  console.error("usage: node contract.mjs EXCHANGES_DIR DOCUMENT.json...");
  process.exit(2);
}

const ajv = new Ajv2020({ allErrors: true, strict: false, validateFormats: true });
addFormats(ajv);
ajv.addKeyword("example");  // an OpenAPI annotation

const METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

// A copy of schema whose local references point into the document named base.
function rebase(schema, base) {
  if (Array.isArray(schema)) return schema.map((s) => rebase(s, base));
  if (schema === null || typeof schema !== "object") return schema;
  const out = {};
  for (const [key, value] of Object.entries(schema)) {
    out[key] = key === "$ref" && typeof value === "string" && value.startsWith("#")
      ? base + value
      : rebase(value, base);
  }
  return out;
}

function resolve(document, value) {
  while (value && typeof value === "object" && typeof value.$ref === "string") {
    if (!value.$ref.startsWith("#/")) throw new Error(`external reference ${value.$ref}`);
    value = value.$ref.slice(2).split("/")
      .map((p) => p.replace(/~1/g, "/").replace(/~0/g, "~"))
      .reduce((node, key) => node[key], document);
  }
  return value;
}

function loadDocument(path, index) {
  const document = JSON.parse(readFileSync(path, "utf8"));
  const base = `urn:api:${index}`;
  ajv.addSchema({ $id: base, components: rebase(document.components ?? {}, base) });
  const compiled = new Map();
  const validator = (schema) => {
    if (!compiled.has(schema)) compiled.set(schema, ajv.compile(rebase(schema, base)));
    return compiled.get(schema);
  };
  const operations = [];
  for (const [template, rawItem] of Object.entries(document.paths)) {
    const item = resolve(document, rawItem);
    const names = [];
    const pattern = new RegExp("^" + template.replace(/[.*+?^$()|[\]\\]/g, "\\$&")
      .replace(/\{([^}]+)\}/g, (_, name) => { names.push(name); return "([^/]*)"; }) + "$");
    for (const method of METHODS) {
      if (!item[method]) continue;
      const operation = item[method];
      const parameters = [...(item.parameters ?? []), ...(operation.parameters ?? [])]
        .map((p) => resolve(document, p));
      operations.push({
        key: `${method.toUpperCase()} ${template}`, method: method.toUpperCase(), pattern, names,
        parameters, operation,
        security: operation.security ?? document.security ?? [],
        requestBody: resolve(document, operation.requestBody),
        responses: operation.responses,
      });
    }
  }
  return { path, document, operations, validator };
}

const documents = documentPaths.map(loadDocument);

function header(headers, name) {
  const found = headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
  return found ? found[1] : undefined;
}

function errorsOf(validate) {
  return ajv.errorsText(validate.errors, { dataVar: "" });
}

// A query string's parameters, first value of each name, as the server reads them.
function parseQuery(query) {
  const values = new Map();
  for (const pair of query.split("&")) {
    if (!pair) continue;
    const eq = pair.indexOf("=");
    const rawName = eq < 0 ? pair : pair.slice(0, eq);
    const rawValue = eq < 0 ? "" : pair.slice(eq + 1);
    let name, value;
    try {
      name = decodeURIComponent(rawName.replace(/\+/g, " "));
      value = decodeURIComponent(rawValue.replace(/\+/g, " "));
    } catch { continue; }  // undecodable pairs are ignored
    if (!values.has(name)) values.set(name, value);
  }
  return values;
}

// The names and texts of a multipart form's parts; files become "<file>".
function parseMultipart(body, contentType) {
  const boundary = /boundary="?([^";]+)"?/i.exec(contentType ?? "")?.[1];
  if (!boundary) return null;
  const text = body.toString("latin1");
  const fields = {};
  for (const part of text.split("--" + boundary).slice(1)) {
    if (part.startsWith("--")) break;
    const end = part.indexOf("\r\n\r\n");
    if (end < 0) return null;
    const head = part.slice(0, end);
    const name = /name="([^"]*)"/i.exec(head)?.[1];
    if (name === undefined) continue;
    const value = part.slice(end + 4).replace(/\r\n$/, "");
    if (!(name in fields)) fields[name] = /filename=/i.test(head) ? "<file>" : value;
  }
  return fields;
}

function validateValue(validate, value) {
  if (validate(value)) return null;
  const errors = errorsOf(validate);
  // Query and path values are text; a numeric schema reads them as numbers.
  if (typeof value === "string" && /^-?\d+(\.\d+)?$/.test(value) && validate(Number(value))) return null;
  return errors;
}

// What in the request the document refuses; empty when it conforms.
function requestProblems(doc, op, request, path, query) {
  const problems = [];
  const match = op.pattern.exec(path);
  op.names.forEach((name, i) => {
    const param = op.parameters.find((p) => p.in === "path" && p.name === name);
    if (!param) { problems.push(`path parameter ${name} is not described`); return; }
    let value;
    try { value = decodeURIComponent(match[i + 1]); } catch { value = match[i + 1]; }
    const error = validateValue(doc.validator(param.schema ?? {}), value);
    if (error) problems.push(`path ${name}=${JSON.stringify(value)}: ${error}`);
  });
  for (const param of op.parameters.filter((p) => p.in === "query")) {
    if (param.style === "deepObject") {
      const object = {};
      for (const [name, value] of query) {
        const inner = new RegExp(`^${param.name}\\[(.*)\\]$`).exec(name);
        if (inner && value !== "") object[inner[1]] = value;
      }
      const error = validateValue(doc.validator(param.schema ?? {}), object);
      if (error) problems.push(`query ${param.name}: ${error}`);
      continue;
    }
    // The programs read an empty query parameter as an absent one.
    if (!query.has(param.name) || query.get(param.name) === "") {
      if (param.required) problems.push(`query ${param.name} is missing`);
      continue;
    }
    const error = validateValue(doc.validator(param.schema ?? {}), query.get(param.name));
    if (error) problems.push(`query ${param.name}=${JSON.stringify(query.get(param.name))}: ${error}`);
  }
  const needsToken = op.security.length > 0 && op.security.every((s) => Object.keys(s).length > 0);
  if (needsToken && !/^Bearer ./.test(header(request.headers, "Authorization") ?? "")) {
    problems.push("no bearer token");
  }
  const body = request.body === undefined ? undefined : Buffer.from(request.body, "base64url");
  if (request.bodySize === 0) {
    if (op.requestBody?.required) problems.push("no body");
  } else if (!op.requestBody) {
    problems.push("a body where the document describes none");
  } else if (body !== undefined) {
    const contentType = header(request.headers, "Content-Type");
    const media = Object.keys(op.requestBody.content);
    const mediaType = media.find((m) => contentType?.toLowerCase().startsWith(m)) ?? media[0];
    const schema = op.requestBody.content[mediaType].schema ?? {};
    let value;
    if (mediaType === "application/json") {
      try { value = JSON.parse(body.toString("utf8")); } catch { problems.push("body is not JSON"); }
    } else if (mediaType === "multipart/form-data") {
      value = parseMultipart(body, contentType);
      if (value === null) problems.push("body is not a multipart form");
    } else {
      value = body.toString("utf8");
    }
    if (value !== undefined && value !== null) {
      const validate = doc.validator(schema);
      if (!validate(value)) problems.push(`body: ${errorsOf(validate)}`);
    }
  }
  return problems;
}

// What in the reply differs from the document; empty when it conforms.
function responseProblems(doc, op, response) {
  const status = String(response.status);
  const described = op.responses[status] ?? op.responses[status[0] + "XX"] ?? op.responses.default;
  if (!described) return [`status ${status} is not described`];
  const reply = resolve(doc.document, described);
  const problems = [];
  for (const [name, rawHeader] of Object.entries(reply.headers ?? {})) {
    const expected = resolve(doc.document, rawHeader);
    const value = header(response.headers, name);
    if (value === undefined) {
      if (expected.required) problems.push(`header ${name} is missing`);
      continue;
    }
    const error = validateValue(doc.validator(expected.schema ?? {}), value);
    if (error) problems.push(`header ${name}=${JSON.stringify(value)}: ${error}`);
  }
  const body = Buffer.from(response.body, "base64url");
  const contentType = header(response.headers, "Content-Type");
  if (!reply.content) {
    if (body.length > 0) problems.push(`a body (${body.length} bytes) where the document describes none`);
    return problems;
  }
  const normalise = (t) => t.toLowerCase().replace(/\s*;\s*/g, "; ").trim();
  const mediaType = Object.keys(reply.content).find((m) => normalise(m) === normalise(contentType ?? ""));
  if (!mediaType) {
    problems.push(`Content-Type ${JSON.stringify(contentType)} is not one of ${Object.keys(reply.content).join(", ")}`);
    return problems;
  }
  const schema = reply.content[mediaType].schema ?? {};
  let value = body.toString("utf8");
  if (mediaType.startsWith("application/json") || mediaType === "application/problem+json") {
    if (!value.endsWith("\n")) problems.push("a JSON reply must end with a newline");
    try { value = JSON.parse(value); } catch { problems.push("the body is not JSON"); return problems; }
  }
  const validate = doc.validator(schema);
  if (!validate(value)) problems.push(`body: ${errorsOf(validate)}`);
  return problems;
}

const failures = [];
const covered = new Map();  // operation key -> statuses seen
let checked = 0, passedOver = 0, refusedAsDocumented = 0;

const files = readdirSync(dir).filter((f) => f.endsWith(".jsonl")).sort();
for (const file of files) {
  const lines = readFileSync(join(dir, file), "utf8").split("\n").filter(Boolean);
  for (const line of lines) {
    const { test, request, response } = JSON.parse(line);
    const q = request.target.indexOf("?");
    const path = q < 0 ? request.target : request.target.slice(0, q);
    const query = parseQuery(q < 0 ? "" : request.target.slice(q + 1));
    let matched = false;
    for (const doc of documents) {
      const op = doc.operations.find((o) => o.method === request.method && o.pattern.test(path));
      if (!op) continue;
      matched = true;
      checked++;
      const name = `${doc.document.info.title}: ${op.key}`;
      const where = `${test}: ${request.method} ${request.target.slice(0, 200)} -> ${response.status}`;
      if (!covered.has(name)) covered.set(name, new Set());
      covered.get(name).add(response.status);
      for (const problem of responseProblems(doc, op, response)) failures.push(`${where}\n    reply: ${problem}`);
      const refused = requestProblems(doc, op, request, path, query);
      if (refused.length === 0) continue;
      if (response.status >= 200 && response.status < 300) {
        failures.push(`${where}\n    the document refuses this request (${refused.join("; ")}) but it was answered ${response.status}`);
      } else {
        refusedAsDocumented++;
      }
    }
    if (!matched) passedOver++;
  }
}

for (const doc of documents) {
  for (const op of doc.operations) {
    const name = `${doc.document.info.title}: ${op.key}`;
    const statuses = [...(covered.get(name) ?? [])].sort();
    if (!statuses.some((s) => s >= 200 && s < 300)) {
      failures.push(`${name}: no test exchange got a 2xx reply (statuses seen: ${statuses.join(", ") || "none"})`);
    }
  }
}

console.log(`contract: ${checked} exchange checks in ${files.length} files; ` +
  `${refusedAsDocumented} refused requests answered with a documented error; ` +
  `${passedOver} exchanges with test-only routes passed over`);
for (const doc of documents) {
  for (const op of doc.operations) {
    const name = `${doc.document.info.title}: ${op.key}`;
    const seen = [...(covered.get(name) ?? [])].sort().join(" ");
    const described = Object.keys(op.responses).join(" ");
    console.log(`  ${name.padEnd(52)} seen ${seen.padEnd(24)} described ${described}`);
  }
}
if (failures.length) {
  console.error(`\ncontract: ${failures.length} problems:`);
  for (const f of failures.slice(0, 200)) console.error("- " + f);
  process.exit(1);
}
console.log("contract: every exchange conforms");
