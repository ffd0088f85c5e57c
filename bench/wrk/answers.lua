-- Counts the answers that are not what the workload expects, per thread, and prints one line
-- for bench/run.sh. BENCH_RANGE adds a Range header; BENCH_EXPECT is the status every answer
-- must have (any 2xx when unset). BENCH_BODIES=0 leaves the response hook out, for answers
-- so large that handing each body to Lua would slow the client more than the server; then
-- only wrk's own count of answers of 400 and above is left to check.
local range = os.getenv("BENCH_RANGE")
if range and range ~= "" then
  wrk.headers["Range"] = range
end
local expect = tonumber(os.getenv("BENCH_EXPECT") or "")
local check_each = os.getenv("BENCH_BODIES") ~= "0"

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  unexpected = 0
  first_unexpected = 0
end

if check_each then
  function response(status, headers, body)
    local ok
    if expect then ok = status == expect else ok = status >= 200 and status < 300 end
    if not ok then
      if unexpected == 0 then first_unexpected = status end
      unexpected = unexpected + 1
    end
  end
end

function done(summary, latency, requests)
  local unexpected_total, first = 0, 0
  for _, t in ipairs(threads) do
    local n = t:get("unexpected") or 0
    if n > 0 and first == 0 then first = t:get("first_unexpected") end
    unexpected_total = unexpected_total + n
  end
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d unexpected=%d " ..
    "first_unexpected=%d checked=%s connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration, summary.bytes, math.floor(latency:percentile(50)),
    math.floor(latency:percentile(99)), unexpected_total, first, tostring(check_each), e.connect, e.read,
    e.write, e.status, e.timeout))
end
