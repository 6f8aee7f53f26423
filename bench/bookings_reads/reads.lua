-- wrk script: each request as a random customer of seed.sql, on the route named by ROUTE
-- (list, filtered, detail, calendar). TOKENS names a file of "tokens = { ... }", one bearer
-- token per customer, customer n at index n.
dofile(os.getenv("TOKENS"))
local route = os.getenv("ROUTE")
local filtered = "/api/bookings?status=confirmed&start_date=2025-03-01&end_date=2025-08-31&page=2&per_page=10"

local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  math.randomseed(seed * 7919 + os.time())
end

function request()
  local n = math.random(1, #tokens)
  local path
  if route == "list" then
    path = "/api/bookings"
  elseif route == "filtered" then
    path = filtered
  else
    path = string.format("/api/bookings/%.0f", 100000000000 + n * 100 + math.random(1, 50))
    if route == "calendar" then path = path .. "/calendar" end
  end
  return wrk.format("GET", path, { Authorization = tokens[n] })
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT rps=%.1f p50_ms=%.3f p99_ms=%.3f failed=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.connect + e.read + e.write + e.timeout + e.status))
end
