-- wrk script: each request as the next bench customer, spread over the threads.
-- MODE=create posts a booking of two services; MODE=reschedule moves the
-- customer's own booking. TOKENS names the file that tokens.py wrote; START is
-- the start time sent.
local mode = os.getenv("MODE")
local start = os.getenv("START")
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
  local i = cursor % #tokens + 1
  cursor = cursor + stride
  local headers = { ["Authorization"] = "Bearer " .. tokens[i], ["Content-Type"] = "application/json" }
  if mode == "create" then
    return wrk.format("POST", "/api/bookings", headers, createBody)
  end
  return wrk.format("PUT", "/api/bookings/" .. bookings[i], headers, rescheduleBody)
end

function done(summary, latency, requests)
  io.write(string.format("requests %d, non-2xx %d, socket errors %d\n", summary.requests,
    summary.errors.status, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout))
end
