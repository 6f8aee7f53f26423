-- wrk script: each request as the next bench customer, spread over the threads.
-- MODE=create posts a booking of two services; MODE=create-keyed posts it with
-- an Idempotency-Key of its own (KEY_PREFIX and the request's number);
-- MODE=create-slot posts it at a start of its own from SLOT_BASE (Unix
-- seconds): request n on day n mod 2000, in the (n div 2000)th of the day's
-- eight 3-hour slots, so none overlaps another and requests in flight together
-- fall on different days (16,000 requests at most); MODE=reschedule moves the customer's own booking. TOKENS names the file
-- that tokens.py wrote; START is the start time sent by create and reschedule.
local mode = os.getenv("MODE")
local start = os.getenv("START")
local keyPrefix = os.getenv("KEY_PREFIX") or ""
local slotBase = tonumber(os.getenv("SLOT_BASE") or "0")
local tokens, bookings = {}, {}
for line in io.lines(os.getenv("TOKENS")) do
  local token, booking = line:match("^(%S+) (%S+)$")
  tokens[#tokens + 1] = token
  bookings[#bookings + 1] = booking
end

local threads = 0
function setup(thread)
  thread:set("index", threads)
  threads = threads + 1
end

local createBody = '{"start_time":"' .. start .. '","service_ids":["svc-cut","svc-colour"]}'
local rescheduleBody = '{"start_time":"' .. start .. '"}'
local cursor = 0
local stride = 1

function init(args)
  cursor = index
  stride = tonumber(os.getenv("THREADS"))
end

function request()
  local n = cursor
  local i = n % #tokens + 1
  cursor = cursor + stride
  local headers = { ["Authorization"] = "Bearer " .. tokens[i], ["Content-Type"] = "application/json" }
  if mode == "create" then
    return wrk.format("POST", "/api/bookings", headers, createBody)
  end
  if mode == "create-keyed" then
    headers["Idempotency-Key"] = keyPrefix .. n
    return wrk.format("POST", "/api/bookings", headers, createBody)
  end
  if mode == "create-slot" then
    local at = os.date("!%Y-%m-%dT%H:%M:%SZ", slotBase + (n % 2000) * 86400 + math.floor(n / 2000) * 10800)
    return wrk.format("POST", "/api/bookings", headers,
      '{"start_time":"' .. at .. '","service_ids":["svc-cut","svc-colour"]}')
  end
  return wrk.format("PUT", "/api/bookings/" .. bookings[i], headers, rescheduleBody)
end

function done(summary, latency, requests)
  io.write(string.format("requests %d, non-2xx %d, socket errors %d\n", summary.requests,
    summary.errors.status, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout))
end
