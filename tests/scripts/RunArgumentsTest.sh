#!/usr/bin/env bash
# scripts/run starts Ostra in build/demo/samples: a file named relative to
# the folder the user ran the script from must reach Ostra as that file,
# with and without a display; an absolute name and an option pass as they
# are, and without arguments the sample quantity file is opened (without a
# display, that comes after a run without arguments for the home page). Runs a
# copy of the script with stand-ins for the build, the server, Xvfb and
# Ostra, which records where it runs and what it was given.
set -u
SRC=$1
T=$(mktemp -d)
cleanup() {
  for F in "$T"/pid.*; do [ -e "$F" ] && kill -9 "$(cat "$F")" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$1" && chmod +x "$1"; }

mkdir -p "$T/scripts" "$T/bin" "$T/build/default/program" "$T/build/default/tools/testserver" \
  "$T/build/default/tools/roadsamples" "$T/caller/sub"
cp "$SRC/scripts/run" "$SRC/scripts/demo-lock" "$T/scripts/"
stub "$T/scripts/install-deps" "exit 0"
stub "$T/bin/cmake" "exit 0"
stub "$T/bin/Xvfb" "echo \$\$ >\"$T/pid.xvfb\"; exec sleep 300"
stub "$T/build/default/tools/roadsamples/ostrasamples" "exit 0"
stub "$T/build/default/tools/testserver/OstraTestServer" \
  "echo 'indicator server: http://127.0.0.1:1'; echo 'account server: https://127.0.0.1:2'; cat >/dev/null"
# One line per argument, after the folder it runs in; the first call only
# (the run without a display starts it a second time with the sample).
stub "$T/build/default/program/Ostra" \
  "[ -e \"$T/ostra\" ] && exit 0; { pwd; for A in \"\$@\"; do echo \"\$A\"; done; } >\"$T/ostra\"; exit 0"

DEMO=$T/build/demo
while IFS='|' read -r ARGS WANT WANT_NONE; do
  for MODE in display none; do
    rm -f "$T/ostra"
    # shellcheck disable=SC2086 # the table's arguments are split at blanks
    if [ "$MODE" = display ]; then
      (cd "$T/caller" && PATH="$T/bin:$PATH" DISPLAY=:999 timeout 60 ../scripts/run $ARGS >/dev/null 2>&1)
    else
      (cd "$T/caller" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$T/bin:$PATH" timeout 60 ../scripts/run $ARGS \
        >/dev/null 2>&1)
    fi
    [ -e "$T/ostra" ] || fail "($MODE, $ARGS) Ostra did not start"
    GOT=$(tail -n +2 "$T/ostra" | paste -sd ' ')
    [ "$MODE" = none ] && [ -n "$WANT_NONE" ] && WANT=${WANT_NONE#=}
    EXPECTED=$(eval echo "\"$WANT\"")
    [ "$(head -1 "$T/ostra")" = "$DEMO/samples" ] || fail "($MODE, $ARGS) Ostra ran in $(head -1 "$T/ostra")"
    [ "$GOT" = "$EXPECTED" ] || fail "($MODE, $ARGS) Ostra was given '$GOT', not '$EXPECTED'"
  done
done <<'TABLE'
sub/示例工程.Pyx4|$T/caller/sub/示例工程.Pyx4
./a.Tarn9|$T/caller/./a.Tarn9
/abs/b.Tarn9|/abs/b.Tarn9
-x sub/c.Tarn9|-x $T/caller/sub/c.Tarn9
|$DEMO/samples/示例住宅.Tarn9|=
TABLE
echo "ok"
