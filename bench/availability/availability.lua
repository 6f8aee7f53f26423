-- wrk script: GET /api/availability for both services over the dates of ROUTE: "week" (7 dates)
-- or "months" (62 dates), with no token, as a customer's browser asks before booking.
local route = os.getenv("ROUTE")
local to = route == "week" and "2030-03-10" or "2030-05-04"
local path = "/api/availability?service_ids=cut,wash&from=2030-03-04&to=" .. to

function request()
  return wrk.format("GET", path)
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT rps=%.1f p50_ms=%.3f p99_ms=%.3f failed=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.connect + e.read + e.write + e.timeout + e.status))
end
