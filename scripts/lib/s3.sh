# A local S3-compatible store (s3rver, pinned in package-lock.json) for development and
# tests. Source this file from the repository root after scripts/install-deps.
# s3rver accepts the access key S3RVER with the secret S3RVER.

S3_BUCKET=velmoria
S3_DEV_ACCESS_KEY=S3RVER
S3_DEV_SECRET_KEY=S3RVER

# free_port: an unused TCP port on 127.0.0.1, chosen by the kernel.
free_port() {
  node -e 'const s = require("net").createServer();
s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# port_in_use PORT: true when something listens on 127.0.0.1:PORT.
port_in_use() {
  { exec {fd}<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  exec {fd}>&-
}

# s3_answers PORT: true when the bucket lists over HTTP.
s3_answers() {
  local status
  { exec {fd}<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf 'GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$S3_BUCKET" >&"$fd"
  read -r -t 5 _ status _ <&"$fd" || true
  exec {fd}>&-
  [[ $status == 200 ]]
}

# s3_start DIR PORT: runs s3rver on 127.0.0.1:PORT with its data under DIR/data.
s3_start() {
  local dir=$1 port=$2 i
  mkdir -p "$dir/data"
  node_modules/.bin/s3rver -d "$dir/data" -a 127.0.0.1 -p "$port" --silent \
    --configure-bucket "$S3_BUCKET" >"$dir/s3rver.log" 2>&1 &
  echo $! >"$dir/s3rver.pid"
  for ((i = 0; i < 120; i++)); do
    if s3_answers "$port"; then return 0; fi
    if ! kill -0 "$(cat "$dir/s3rver.pid")" 2>/dev/null; then break; fi
    sleep 0.25
  done
  echo "s3: s3rver did not answer on port $port" >&2
  cat "$dir/s3rver.log" >&2
  s3_stop "$dir"
  return 1
}

# s3_stop DIR: stops the s3rver started by s3_start DIR, if it runs.
s3_stop() {
  local dir=$1 pid i
  [[ -f $dir/s3rver.pid ]] || return 0
  pid=$(cat "$dir/s3rver.pid")
  rm -f "$dir/s3rver.pid"
  # A pid file left by a killed run may name an unrelated process by now.
  [[ $( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) == *s3rver* ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 40; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.25
  done
  kill -KILL "$pid" 2>/dev/null || true
}
