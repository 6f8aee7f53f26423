#!/usr/bin/env bash
# Builds one program's API document into C++ source, at build time:
#   build-document.sh NAME SOURCE.yaml OUT_DIR
# writes OUT_DIR/NAME.openapi.json (the document bundled into one JSON text),
# OUT_DIR/NAME.docs.html (the reference page rendered from it, with the viewer's
# script and no web fonts, so that it loads nothing from elsewhere) and
# OUT_DIR/NAME_document.cpp (both as string constants, so that a built program
# serves them without any file beside it).
set -euo pipefail
name=$1 source=$2 out=$3
repo=$(cd "$(dirname "$0")/../../.." && pwd)
redocly=$repo/node_modules/.bin/redocly
if [[ ! -x $redocly ]]; then
  echo "build-document: $redocly is missing; run scripts/install-deps" >&2
  exit 1
fi
# No usage report leaves the machine, and no update check is made.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1
mkdir -p "$out"
# Quiet unless it fails: a successful build prints nothing of its own.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! (cd "$repo" && "$redocly" bundle "$source" --ext json -o "$out/$name.openapi.json" &&
  "$redocly" build-docs "$out/$name.openapi.json" --disableGoogleFont \
    --title "$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).info.title)' \
      "$out/$name.openapi.json") API reference" \
    -o "$out/$name.docs.html") >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
node "$repo/scripts/lib/api/inline-viewer.mjs" "$out/$name.docs.html" \
  "$repo/node_modules/redoc/bundles/redoc.standalone.js"
node "$repo/scripts/lib/api/embed.mjs" "$name" "$out/$name.openapi.json" "$out/$name.docs.html" \
  "$out/${name}_document.cpp"
