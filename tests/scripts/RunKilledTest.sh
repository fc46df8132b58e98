#!/usr/bin/env bash
# scripts/run killed with SIGKILL while its program runs: what it started
# (test server, Xvfb, Ostra) must neither keep the lock on build/demo nor
# keep the server's input open, so the next run starts at once and the old
# run's children end. Runs a copy of the script with stand-ins for the build,
# the server, Xvfb and Ostra, once with a display and once without. The
# server's input pipe stays inside build/demo, which the next run makes
# afresh, and nowhere else.
set -u
SRC=$1
T=$(mktemp -d)
RUN=""
cleanup() {
  [ -n "$RUN" ] && kill -9 "$RUN" 2>/dev/null
  for F in "$T"/pid.*; do [ -e "$F" ] && kill -9 "$(cat "$F")" 2>/dev/null; done
  # A pipe a faulty script left outside the test's folder: that one only.
  [ -s "$T/pipe" ] && [ -p "$(cat "$T/pipe")" ] && rm -f "$(cat "$T/pipe")"
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$1" && chmod +x "$1"; }
alive() { kill -0 "$(cat "$T/pid.$1")" 2>/dev/null; }

mkdir -p "$T/scripts" "$T/bin" "$T/build/default/program" \
  "$T/build/default/tools/testserver" "$T/build/default/tools/roadsamples"
cp "$SRC/scripts/run" "$SRC/scripts/demo-lock" "$T/scripts/"
# The installer stops a run (status 3) once the test says so.
stub "$T/scripts/install-deps" "echo called >>\"$T/installer\"; [ -e \"$T/stop\" ] && exit 3; exit 0"
stub "$T/bin/cmake" "exit 0"
stub "$T/bin/Xvfb" "echo \$\$ >\"$T/pid.xvfb\"; exec sleep 300"
stub "$T/build/default/tools/roadsamples/ostrasamples" "exit 0"
# The server ends when its input ends, as the real one does.
stub "$T/build/default/tools/testserver/OstraTestServer" \
  "echo \$\$ >\"$T/pid.server\"; readlink /proc/\$\$/fd/0 >\"$T/pipe\"; echo 'indicator server: http://127.0.0.1:1'; echo 'account server: https://127.0.0.1:2'; cat >/dev/null"
stub "$T/build/default/program/Ostra" "echo \$\$ >\"$T/pid.ostra\"; exec sleep 300"

wait_for() {
  for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done
  return 1
}

for MODE in display none; do
  rm -f "$T"/pid.* "$T/installer" "$T/stop"
  if [ "$MODE" = display ]; then
    PATH="$T/bin:$PATH" DISPLAY=:999 "$T/scripts/run" >/dev/null 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY PATH="$T/bin:$PATH" "$T/scripts/run" >/dev/null 2>&1 &
  fi
  RUN=$!
  wait_for '[ -e "$T/pid.ostra" ] && [ -e "$T/pid.server" ]' || fail "($MODE) the first run did not start its program"
  [ "$MODE" = display ] || [ -e "$T/pid.xvfb" ] || fail "($MODE) the first run did not start Xvfb"
  kill -9 "$RUN"
  wait "$RUN" 2>/dev/null
  RUN=""

  touch "$T/stop"
  rm -f "$T/installer"
  OUT=$(PATH="$T/bin:$PATH" timeout 60 "$T/scripts/run" 2>&1)
  RC=$?
  [ "$RC" -eq 3 ] && [ -e "$T/installer" ] || fail "($MODE) after the first run was killed, a run did not start ($RC): $OUT"

  for P in server ostra xvfb; do
    [ -e "$T/pid.$P" ] || continue
    wait_for '! alive '$P || fail "($MODE) the killed run's $P still runs"
  done
  PIPE=$(cat "$T/pipe")
  case "$PIPE" in
    "$T/build/demo/"*) ;;
    *) [ -e "$PIPE" ] && fail "($MODE) the killed run left its pipe $PIPE behind" ;;
  esac
done
echo "ok"
