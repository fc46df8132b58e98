#!/usr/bin/env bash
# scripts/run while another run holds build/demo: it says so and stops
# before it builds or touches the folder; once the first has ended, a run
# goes on. Runs a copy of the script in a folder of its own, with a
# stand-in for the dependency installer (its first step) that records the
# call and stops the run there.
set -u
SRC=$1
T=$(mktemp -d)
HOLDER=""
cleanup() {
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$T/scripts" "$T/build/demo"
cp "$SRC/scripts/run" "$T/scripts/"
cp "$SRC/scripts/demo-lock" "$T/scripts/" 2>/dev/null
printf '#!/bin/sh\necho called >>"%s/installer"\nexit 3\n' "$T" >"$T/scripts/install-deps"
chmod +x "$T/scripts/run" "$T/scripts/install-deps"
touch "$T/build/demo/first-runs-program"

# The first run, as it holds the lock while its program runs.
(
  exec 9>>"$T/build/demo.lock"
  flock -n 9 || exit 1
  touch "$T/held"
  exec sleep 60
) &
HOLDER=$!
for _ in $(seq 100); do [ -e "$T/held" ] && break; sleep 0.05; done
[ -e "$T/held" ] || fail "the first run could not take the lock"

OUT=$("$T/scripts/run" 2>&1)
RC=$?
[ "$RC" -eq 1 ] || fail "a second run ended with $RC, not 1: $OUT"
case "$OUT" in
  *"already running"*) ;;
  *) fail "a second run did not say why it stopped: $OUT" ;;
esac
[ ! -e "$T/installer" ] || fail "a second run went on to install and build"
[ -e "$T/build/demo/first-runs-program" ] || fail "a second run touched build/demo"

kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
HOLDER=""
OUT=$("$T/scripts/run" 2>&1)
RC=$?
[ "$RC" -eq 3 ] && [ -e "$T/installer" ] || fail "with the first run ended, a run did not go on ($RC): $OUT"
echo "ok"
