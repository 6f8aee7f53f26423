// The soak's load: CONNECTIONS closed-loop clients per program for DURATION seconds, each on a
// kept-alive connection of its own, mixing reads and writes; then the figures the pass rules
// need, as JSON on stdout. Settings come from the environment (bench/soak/run.sh sets them):
//
//   BOOKINGS_URL, PORTFOLIO_URL   where the programs listen (/metrics on the same port)
//   CONNECTIONS, DURATION         clients per program, seconds of load
//   CUSTOMERS, DELETABLE          customers soak-1..N (a multiple of CONNECTIONS), and how many
//                                 payment-free bookings each has to withdraw (seed.sql)
//   JWT_SECRET                    signs the customers" and the administrator"s tokens
//   REQUEST_TIMEOUT_MS            the programs' deadline; BODY_TIMEOUT_MS is added for uploads,
//                                 whose body is streamed to the handler
//   UPLOAD_FILE, UPLOAD_BOUNDARY  a multipart form for POST /api/portfolio/images
//   START_TIME                    the start time of creations and reschedules
//   CREATED_FILE                  where every creation answered 201 is written ("id notes")
//   SAMPLE_SECONDS                how often /metrics is read for memory and pool figures
//
// Every request gets its deadline; the client waits 5 s beyond it, then counts it unanswered.
// Failures (5xx, no answer, a broken connection) are kept with their start and end so that
// run.sh can tell those inside a fault window from those outside.
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";

const env = (name, fallback) => {
  const value = process.env[name] ?? fallback;
  if (value === undefined) throw new Error(`${name} is not set`);
  return value;
};
const bookingsUrl = new URL(env("BOOKINGS_URL"));
const portfolioUrl = new URL(env("PORTFOLIO_URL"));
const connections = Number(env("CONNECTIONS", "64"));
const duration = Number(env("DURATION", "600")) * 1000;
const customers = Number(env("CUSTOMERS", "2048"));
const deletable = Number(env("DELETABLE", "20"));
const secret = env("JWT_SECRET");
const requestTimeout = Number(env("REQUEST_TIMEOUT_MS", "10000"));
const bodyTimeout = Number(env("BODY_TIMEOUT_MS", "60000"));
const uploadBody = fs.readFileSync(env("UPLOAD_FILE"));
const uploadType = `multipart/form-data; boundary=${env("UPLOAD_BOUNDARY")}`;
const startTime = env("START_TIME");
const createdFile = env("CREATED_FILE");
const sampleEvery = Number(env("SAMPLE_SECONDS", "5")) * 1000;
const grace = 5000;  // how long past its deadline a request is waited for
const overrunAllowed = 1000;

const b64url = (data) => Buffer.from(data).toString("base64url");
function token(userId, role) {
  const header = b64url(JSON.stringify({alg: "HS256", typ: "JWT"}));
  const exp = Math.floor(Date.now() / 1000) + 24 * 3600;
  const claims = b64url(JSON.stringify({exp, role, user_id: userId}));
  const mac = crypto.createHmac("sha256", secret).update(`${header}.${claims}`).digest("base64url");
  return `Bearer ${header}.${claims}.${mac}`;
}
const adminToken = token("soak-admin", "admin");
const customerTokens =
    Array.from({length: customers}, (_, i) => token(`soak-${i + 1}`, "verified_email"));

// Bookings seed.sql made, by customer number n (1-based): one to move, one with a payment to
// cancel (again and again), DELETABLE without payments to withdraw once each.
const hex12 = (n) => n.toString(16).padStart(12, "0");
const movable = (n) => hex12(n);
const cancellable = (n) => hex12(0x10000000 + n);
const withdrawable = (n, k) => hex12(0x20000000 + n * 1000 + k);

// One agent per client: each client keeps one connection of its own.
function send(base, agent, method, path, headers, body, deadline) {
  return new Promise((resolve) => {
    const started = Date.now();
    let settled = false;
    const finish = (status, text, replyHeaders) => {
      if (settled) return;
      settled = true;
      resolve({status, text, headers: replyHeaders ?? {}, started, ended: Date.now()});
    };
    const req = http.request(
        {host: base.hostname, port: base.port, method, path, headers, agent},
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on(
              "end", () => finish(res.statusCode, Buffer.concat(chunks).toString(), res.headers));
          res.on("error", () => finish(0, "reply broken"));
        },
    );
    req.setTimeout(deadline + grace, () => {
      req.destroy(new Error("no answer"));
    });
    req.on("error", (e) => finish(0, e.message));
    if (body) {
      req.setHeader("Content-Length", Buffer.byteLength(body));
      req.write(body);
    }
    req.end();
  });
}

const figures = () =>
    ({requests: 0, byKind: {}, byStatus: {}, failures: [], overruns: [], latencies: []});
const results = {
  bookings: figures(),
  portfolio: figures()
};
const created = fs.createWriteStream(createdFile);
const replayMismatches = [];
let stopAt = 0;

function record(program, kind, deadline, reply) {
  const f = results[program];
  const took = reply.ended - reply.started;
  f.requests++;
  f.byKind[kind] = (f.byKind[kind] ?? 0) + 1;
  const status = reply.status === 0 ? "none" : String(reply.status);
  f.byStatus[status] = (f.byStatus[status] ?? 0) + 1;
  if (f.latencies.length < 2e6) f.latencies.push(took);
  if (took > deadline + overrunAllowed) {
    f.overruns.push({kind, took, deadline, status, start: reply.started, end: reply.ended});
  }
  if (reply.status === 0 || reply.status >= 500) {
    f.failures.push(
        {kind, status, start: reply.started, end: reply.ended, text: reply.text.slice(0, 120)});
  }
}

let serial = 0;
async function bookingsClient(c) {
  const agent = new http.Agent({keepAlive: true, maxSockets: 1});
  const mine = [];  // this client's customers, none shared with another client
  for (let n = c + 1; n <= customers; n += connections) mine.push(n);
  const nextWithdrawal = new Map(mine.map((n) => [n, 0]));
  const json = {"Content-Type": "application/json"};
  const deadline = requestTimeout;
  let turn = 0;
  while (Date.now() < stopAt) {
    const n = mine[turn++ % mine.length];
    const auth = {Authorization: customerTokens[n - 1]};
    const pick = Math.random();
    if (pick < 0.35) {
      // A creation, with an Idempotency-Key in half of them; the notes tell them apart afterwards.
      const keyed = pick < 0.175;
      const notes = `soak-${process.pid}-${serial++}`;
      const body =
          JSON.stringify({start_time: startTime, service_ids: ["svc-cut", "svc-colour"], notes});
      const headers = {...auth, ...json, ...(keyed ? {"Idempotency-Key": notes} : {})};
      const kind = keyed ? "create-keyed" : "create";
      const reply =
          await send(bookingsUrl, agent, "POST", "/api/bookings", headers, body, deadline);
      record("bookings", kind, deadline, reply);
      if (reply.status !== 201) continue;
      const id = JSON.parse(reply.text).id;
      created.write(`${id} ${notes}\n`);
      // A keyed creation sent again gets the same booking.
      if (keyed && Math.random() < 0.5) {
        const again =
            await send(bookingsUrl, agent, "POST", "/api/bookings", headers, body, deadline);
        record("bookings", "create-keyed-again", deadline, again);
        if (again.status === 201 && JSON.parse(again.text).id !== id) {
          replayMismatches.push({notes, id, again: JSON.parse(again.text).id});
        }
      }
    } else if (pick < 0.55) {
      const body = JSON.stringify({start_time: startTime});
      const reply = await send(
          bookingsUrl, agent, "PUT", `/api/bookings/${movable(n)}`, {...auth, ...json}, body,
          deadline);
      record("bookings", "reschedule", deadline, reply);
    } else if (pick < 0.7) {
      // A withdrawal: of a payment-free booking (removed) while the customer has one left,
      // else of the booking with a payment (cancelled with a reason).
      const k = nextWithdrawal.get(n);
      if (pick < 0.625 && k < deletable) {
        nextWithdrawal.set(n, k + 1);
        const reply = await send(
            bookingsUrl, agent, "DELETE", `/api/bookings/${withdrawable(n, k)}`, auth, null,
            deadline);
        record("bookings", "withdraw", deadline, reply);
      } else {
        const body = JSON.stringify({reason: "client_cancelled"});
        const reply = await send(
            bookingsUrl, agent, "DELETE", `/api/bookings/${cancellable(n)}`, {...auth, ...json},
            body, deadline);
        record("bookings", "cancel", deadline, reply);
      }
    } else if (pick < 0.85) {
      const reply = await send(bookingsUrl, agent, "GET", "/api/bookings", auth, null, deadline);
      record("bookings", "list", deadline, reply);
    } else {
      const reply = await send(
          bookingsUrl, agent, "GET", `/api/bookings/${movable(n)}`, auth, null, deadline);
      record("bookings", "detail", deadline, reply);
    }
  }
  agent.destroy();
}

const tagWords = ["nature:forest", "color:red", "style:portrait", "sunset", "smile", "family"];
async function portfolioClient(c) {
  const agent = new http.Agent({keepAlive: true, maxSockets: 1});
  const deadline = requestTimeout;
  while (Date.now() < stopAt) {
    const pick = Math.random();
    const word = tagWords[Math.floor(Math.random() * tagWords.length)];
    let kind, path;
    if (pick < 0.1) {
      const uploadDeadline = requestTimeout + bodyTimeout;
      const headers = {Authorization: adminToken, "Content-Type": uploadType};
      const reply = await send(
          portfolioUrl, agent, "POST", "/api/portfolio/images", headers, uploadBody,
          uploadDeadline);
      record("portfolio", "upload", uploadDeadline, reply);
      continue;
    } else if (pick < 0.4) {
      [kind, path] = ["listing", `/api/portfolio/images?page=${1 + Math.floor(Math.random() * 5)}`];
    } else if (pick < 0.6) {
      [kind, path] = ["search", `/api/portfolio/images?tags=${encodeURIComponent(word)}`];
    } else if (pick < 0.75) {
      [kind, path] = ["lookup", `/api/portfolio/images/${1 + Math.floor(Math.random() * 500)}`];
    } else if (pick < 0.9) {
      [kind, path] = ["tags", `/api/portfolio/tags?q=${word.slice(0, 2)}`];
    } else {
      [kind, path] = ["filters", `/api/portfolio/filters?tags=${encodeURIComponent(word)}`];
    }
    const reply = await send(portfolioUrl, agent, "GET", path, {}, null, deadline);
    // A picture looked up that is not there is a 404, as it should be.
    record("portfolio", kind, deadline, reply);
  }
  agent.destroy();
}

// The figures of /metrics that the rules need: pool connections in use, resident memory.
const scrapeAgent = new http.Agent({keepAlive: false});
async function scrape(base) {
  const reply = await send(base, scrapeAgent, "GET", "/metrics", {}, null, 5000);
  if (reply.status !== 200) return null;
  const value = (pattern) => {
    const m = reply.text.match(pattern);
    return m ? Number(m[1]) : null;
  };
  return {
    at: Date.now(),
    inUse: value(/^db_pool_connections\{state="in_use"\} (\S+)$/m),
    rss: value(/^process_resident_memory_bytes (\S+)$/m),
  };
}
const samples = {
  bookings: [],
  portfolio: []
};
async function sampleLoop() {
  while (Date.now() < stopAt) {
    for (const [program, base] of [["bookings", bookingsUrl], ["portfolio", portfolioUrl]]) {
      const s = await scrape(base);
      if (s) samples[program].push(s);
    }
    await new Promise((r) => setTimeout(r, sampleEvery));
  }
}

function percentile(sorted, p) {
  if (!sorted.length) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

const began = Date.now();
stopAt = began + duration;
const clients = [];
for (let c = 0; c < connections; c++) clients.push(bookingsClient(c), portfolioClient(c));
await Promise.all([...clients, sampleLoop()]);
const ended = Date.now();
await new Promise((r) => created.end(r));

// Once the load has stopped, the pools should be back to no connection in use.
const settled = {};
for (const [program, base] of [["bookings", bookingsUrl], ["portfolio", portfolioUrl]]) {
  let last = null;
  for (let i = 0; i < 10; i++) {
    last = await scrape(base);
    if (last && last.inUse === 0) break;
    await new Promise((r) => setTimeout(r, 500));
  }
  settled[program] = last;
}

const out = {
  began,
  ended,
  connections,
  requestTimeout,
  bodyTimeout,
  replayMismatches,
  programs: {}
};
for (const program of ["bookings", "portfolio"]) {
  const f = results[program];
  const sorted = f.latencies.sort((a, b) => a - b);
  out.programs[program] = {
    requests: f.requests,
    perSecond: f.requests / ((ended - began) / 1000),
    byKind: f.byKind,
    byStatus: f.byStatus,
    p50: percentile(sorted, 0.5),
    p99: percentile(sorted, 0.99),
    max: sorted.length ? sorted[sorted.length - 1] : null,
    overruns: f.overruns,
    failures: f.failures,
    samples: samples[program],
    settled: settled[program],
  };
}
process.stdout.write(JSON.stringify(out) + "\n");
