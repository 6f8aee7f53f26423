// Opens each program's /docs in a real headless browser (Debian's chromium,
// driven by playwright-core) and checks that the reference lists every operation
// of the program's document and loads nothing from elsewhere:
//
//   node tests/api/docs_browser.mjs BUILD_DIR
//
// Starts BUILD_DIR/portfolio and BUILD_DIR/bookings on free ports with the
// environment it was given (database settings, JWT_SECRET), and stops them
// again. Leaves one screenshot per program in BUILD_DIR/api/NAME.docs.png.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { chromium } from "playwright-core";

const buildDir = process.argv[2] ?? "build";
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const programs = ["portfolio", "bookings"];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startProgram(name) {
  const port = await freePort();
  const child = spawn(join(buildDir, name), [], {
    env: { ...process.env, LISTEN_ADDR: "127.0.0.1", PORT: String(port), ACCESS_LOG: "off" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    if (child.exitCode !== null) throw new Error(`${name} exited ${child.exitCode}:\n${log}`);
    try {
      if ((await fetch(base + "/healthz")).ok) return { child, base };
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill("SIGTERM");
  throw new Error(`${name} did not answer /healthz within 10 s:\n${log}`);
}

const failures = [];
const started = [];
// Nothing started here outlives the check, however it ends.
process.on("exit", () => { for (const child of started) child.kill("SIGKILL"); });
let browser;
try {
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    // As root the browser's own sandbox can't start; the page is our own.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  for (const name of programs) {
    const program = await startProgram(name);
    started.push(program.child);
    const document = JSON.parse(readFileSync(join(buildDir, "api", `${name}.openapi.json`), "utf8"));
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const elsewhere = [];
    // The page arrives pre-rendered; a script error would leave it without its viewer.
    // React's hydration mismatches (#418, #423, #425) are not such errors: React then
    // drops the pre-rendered markup and renders the page itself, which is what is
    // checked below.
    page.on("pageerror", (e) => {
      if (!/Minified React error #(418|423|425);/.test(e.message)) {
        failures.push(`${name}: /docs script error: ${e.message}`);
      }
    });
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.origin === program.base || url.protocol === "data:" || url.protocol === "blob:") {
        return route.continue();
      }
      elsewhere.push(route.request().url());
      return route.abort();
    });
    const reply = await page.goto(program.base + "/docs", { waitUntil: "networkidle" });
    if (reply.status() !== 200) failures.push(`${name}: /docs answered ${reply.status()}`);
    await page.waitForFunction(
      (title) => document.body.innerText.includes(title), document.info.title, { timeout: 20000 });
    const text = await page.evaluate(() => document.body.innerText);

    const operations = [];
    for (const [path, item] of Object.entries(document.paths)) {
      const resolved = item.$ref
        ? item.$ref.slice(2).split("/").map((p) => p.replace(/~1/g, "/")).reduce((n, k) => n[k], document)
        : item;
      for (const method of ["get", "put", "post", "delete", "patch"]) {
        if (resolved[method]) operations.push({ method, path, summary: resolved[method].summary });
      }
    }
    const missing = operations.filter((o) => !text.includes(o.summary));
    for (const o of missing) failures.push(`${name}: /docs does not list ${o.method.toUpperCase()} ${o.path} ("${o.summary}")`);
    for (const url of elsewhere) failures.push(`${name}: /docs tried to load ${url}`);
    const shot = join(buildDir, "api", `${name}.docs.png`);
    await page.screenshot({ path: shot });
    console.log(`docs: ${name} lists ${operations.length - missing.length} of ${operations.length} operations; ` +
      `${elsewhere.length} requests elsewhere; screenshot ${shot}`);
    await context.close();
  }
} catch (e) {
  failures.push(String(e?.stack ?? e));
} finally {
  if (browser) await browser.close();
  for (const child of started) child.kill("SIGTERM");
}
if (failures.length) {
  console.error("docs: " + failures.join("\ndocs: "));
  process.exit(1);
}
