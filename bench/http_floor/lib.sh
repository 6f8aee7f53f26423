# shellcheck shell=bash
# shellcheck disable=SC2154  # work, kept_pids and bench_threads come from bench/lib.sh
# shellcheck disable=SC2034  # clock_ticks is for the scripts that source it
# What bench/http_floor and bench/idle_burst share: Debian's nginx answering /healthz from a
# fixed string, the floor a program's own /healthz is set beside; wrk runs that also return
# wrk's CPU time; and a process's CPU time, page faults and threads from /proc. Source it from
# the repository root after bench/lib.sh.

# nginx, the light build, as a bench script installs its tools when they are missing. Installing
# starts no service where a policy-rc.d refuses it (containers); where it does, the service on
# port 80 is left to the machine's owner.
if ! command -v nginx >/dev/null; then
  echo "installing nginx-light ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nginx-light \
    >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; exit 1; }
fi
clock_ticks=$(getconf CLK_TCK)

# nginx_start WORKERS: nginx in the foreground from a minimal configuration in the work folder,
# with WORKERS worker processes, no access log, keep-alive connections that are never cut by a
# request count, on a free port of 127.0.0.1, run as nobody when the script runs as root. Sets
# nginx_url and nginx_pid (the master); the EXIT trap stops it.
nginx_start() {
  local dir=$work/nginx-$1 port i run_as=()
  port=$(free_port)
  mkdir -p "$dir/tmp"
  : >"$dir/error.log"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    location = /healthz { default_type application/json; return 200 '{"status":"ok"}\n'; }
  }
}
CONF
  if ((EUID == 0)); then
    chown -R nobody:nogroup "$dir"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${run_as[@]}" nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" >"$dir/console.log" 2>&1 &
  nginx_pid=$!
  kept_pids+=("$nginx_pid")
  nginx_url=http://127.0.0.1:$port
  for ((i = 0; i < 100; i++)); do
    if curl -s -o /dev/null "$nginx_url/healthz"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "nginx did not answer on $nginx_url/healthz; its log ends:" >&2
  tail -n 20 "$dir/console.log" "$dir/error.log" >&2
  return 1
}

# process_tree PID: PID and its children (nginx's workers), one a line.
process_tree() {
  echo "$1"
  pgrep -P "$1" || true
}

# proc_figures PID...: "cpu-ticks minor-faults major-faults threads" summed over the processes
# (user and system time of all their threads, from /proc/PID/stat; a process gone counts 0).
proc_figures() {
  local pid
  for pid; do
    # The fields after the command name, which may hold spaces: state is the first.
    sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null || true
  done | awk '{cpu += $12 + $13; minflt += $8; majflt += $10; threads += $18}
              END {printf "%d %d %d %d\n", cpu, minflt, majflt, threads}'
}

# timed_wrk OUT ARGS...: wrk with two threads and ARGS, its report in OUT; prints wrk's own CPU
# seconds (user + system). Fails, showing the report, when a request failed.
timed_wrk() {
  local out=$1 TIMEFORMAT='%U %S' times
  shift
  times=$({ time wrk -t"$bench_threads" "$@" >"$out"; } 2>&1)
  if grep -q "Non-2xx\|Socket errors" "$out"; then
    cat "$out" >&2
    echo "wrk saw failed requests" >&2
    return 1
  fi
  awk '{printf "%.2f\n", $1 + $2}' <<<"$times"
}

# load_average: the one-minute load average.
load_average() {
  cut -d' ' -f1 /proc/loadavg
}
