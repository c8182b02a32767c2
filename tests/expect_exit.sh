#!/usr/bin/env bash
# expect_exit.sh STATUS REGEX PROGRAM [ARG...]
# Runs PROGRAM as a user without a desktop would (no display variables, no Qt platform chosen)
# and passes when it exits with STATUS and a line of its output (stdout or stderr) matches the
# extended regular expression REGEX.
set -u
status=$1
regex=$2
shift 2
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1)
actual=$?
printf '%s\n' "$output"
if [ "$actual" != "$status" ]; then
  echo "expect_exit: exit status $actual, expected $status"
  exit 1
fi
if ! grep -qE -e "$regex" <<<"$output"; then
  echo "expect_exit: no line matches $regex"
  exit 1
fi
