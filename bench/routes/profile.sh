#!/usr/bin/env bash
# Where a program spends a request of a route under wrk's load: for each route, on the program
# started afresh and warmed up, three runs of DURATION seconds, each under one observer:
#   1. perf stat: CPU time (user and system, from /proc), context switches, CPU migrations and
#      system calls (futex, epoll, poll, socket reads and writes, all), per request;
#   2. perf stat on a uprobe at glibc's malloc (operator new ends there too): calls per request;
#   3. perf record -g (frame pointers; PERF_CALL_GRAPH=dwarf unwinds the program's own frames
#      too, for perf report --children on the data kept in PERF_DIR): the top entries of
#      perf report --no-children by shared object and by symbol, the self time summed by kind
#      of work (kinds.awk), and the kernel's share by system call.
# Observed runs are slower than plain ones (the uprobe most); the counts per request are what
# they are for. The perf data and full reports stay in PERF_DIR when it is given.
#
#   bench/routes/profile.sh   # ROUTES (detail tags), PERF_DIR, PERF_CALL_GRAPH (fp), and
#                             # setup.sh's DURATION, CONNECTIONS, BUILD_DIR
#
# Needs perf, run as root (or with perf_event_paranoid allowing it and tracefs readable).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUTES=${ROUTES:-detail tags}
source bench/lib.sh
source bench/routes/setup.sh
perf_dir=${PERF_DIR:-$work/perf}
call_graph=${PERF_CALL_GRAPH:-fp}
mkdir -p "$perf_dir"
libc=$(ldd "$build/bookings" | awk '$1 ~ /^libc\.so/ {print $3}')

# The malloc uprobe is the machine's, not the work folder's: take it away however the script
# ends, if this script added it.
malloc_probe=
remove_probe() {
  if [[ -n $malloc_probe ]]; then perf probe -q -d "$malloc_probe" || true; fi
}
trap 'status=$?; remove_probe; (exit $status); bench_cleanup' EXIT
if perf probe -l 2>/dev/null | grep -q 'probe_libc:malloc '; then
  echo "using the uprobe probe_libc:malloc that was there already"
elif perf probe -q -x "$libc" malloc; then
  malloc_probe=probe_libc:malloc
else
  echo "perf probe could not add a uprobe at malloc of $libc; no allocation count" >&2
fi

syscalls=(futex epoll_wait epoll_pwait poll ppoll recvfrom sendto read write writev)
counted=(task-clock context-switches cpu-migrations raw_syscalls:sys_enter)
for call in "${syscalls[@]}"; do counted+=("syscalls:sys_enter_$call"); done

# ticks_of PID: "user system" CPU time of the process so far, in clock ticks.
ticks_of() { awk '{print $14, $15}' "/proc/$1/stat"; }

# observed ROUTE COMMAND...: wrk on the route for DURATION seconds while COMMAND (given the
# program's pid in place of PID and ending by itself after DURATION seconds) observes the
# program; prints the number of requests wrk completed.
observed() {
  local route=$1 report observer
  shift
  "${@//PID/$program_pid}" &
  observer=$!
  report=$(route_wrk "$route" "$duration")
  wait "$observer"
  awk '/requests in/ {print $1}' <<<"$report"
}

per_request() {  # count requests -> count per request
  echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'
}

for route in $routes; do
  route_start "$route"
  route_wrk "$route" 2 >/dev/null
  echo "== $route (${route_program[$route]}, $connections connections, $duration s per run)"

  read -r user0 sys0 <<<"$(ticks_of "$program_pid")"
  requests=$(observed "$route" perf stat -x, -o "$perf_dir/$route.stat" \
    -e "$(IFS=,; echo "${counted[*]}")" -p PID -- sleep "$duration")
  read -r user1 sys1 <<<"$(ticks_of "$program_pid")"
  hz=$(getconf CLK_TCK)
  printf '  %d requests (%.0f/s under perf stat); CPU per request: user %.0f us, system %.0f us\n' \
    "$requests" "$(echo "$requests / $duration" | bc -l)" \
    "$(echo "($user1 - $user0) * 1000000 / $hz / $requests" | bc -l)" \
    "$(echo "($sys1 - $sys0) * 1000000 / $hz / $requests" | bc -l)"
  printf '  per request:'
  while IFS=, read -r value _ event _; do
    [[ $event == task-clock || -z $event || $value == *"not"* ]] && continue
    printf ' %s %s' "${event#*sys_enter_}" "$(per_request "$value" "$requests")"
  done < <(grep -v '^#' "$perf_dir/$route.stat")
  echo

  if perf probe -l 2>/dev/null | grep -q 'probe_libc:malloc '; then
    requests=$(observed "$route" perf stat -x, -o "$perf_dir/$route.malloc" \
      -e probe_libc:malloc -p PID -- sleep "$duration")
    calls=$(awk -F, '/probe_libc:malloc/ {print $1}' "$perf_dir/$route.malloc")
    printf '  malloc calls per request: %s (%d requests under the uprobe)\n' \
      "$(per_request "$calls" "$requests")" "$requests"
  fi

  requests=$(observed "$route" perf record -q --call-graph "$call_graph" \
    -o "$perf_dir/$route.data" -p PID -- sleep "$duration")
  bench_stop_program
  echo "  perf record --call-graph $call_graph, $requests requests;" \
    "perf report --no-children, by shared object:"
  perf report -q -i "$perf_dir/$route.data" --no-children --stdio --sort dso -g none \
    --percent-limit 1 2>/dev/null | sed '/^$/d; s/^/    /' | tee "$perf_dir/$route.dso.txt"
  echo "  top symbols:"
  perf report -q -i "$perf_dir/$route.data" --no-children --stdio --sort dso,sym -g none \
    2>/dev/null | sed '/^$/d' >"$perf_dir/$route.sym.txt"
  head -n 25 "$perf_dir/$route.sym.txt" | sed 's/^/    /'
  echo "  self time by kind (kinds.awk):"
  awk -f bench/routes/kinds.awk "$perf_dir/$route.sym.txt" | sort -rn | sed 's/^/    /'
  echo "  kernel time by entry (perf report --children; a call's share includes its callees):"
  perf report -q -i "$perf_dir/$route.data" --children --stdio --sort sym -g none 2>/dev/null |
    grep -E '\[k\] (__x64_sys_[a-z_0-9]+|schedule|try_to_wake_up|asm_sysvec_[a-z_]+)$' |
    head -n 15 | sed 's/^/    /' | tee "$perf_dir/$route.kernel.txt"
done
remove_probe
malloc_probe=
