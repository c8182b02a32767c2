#!/usr/bin/env bash
# record_option_test.sh VELTOR
# The console's --record FILE as a user meets it, on the offscreen platform with settings and
# journal in a folder of its own: an earlier recording is continued, not emptied; a file that is
# not a recording is refused and left alone; a FIFO is refused at once instead of holding the
# console before its window appears; an empty name is a usage error.
set -u
veltor=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
pid=
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work
failed=0
fail() {
  echo "record_option_test: $1"
  failed=1
}

# The contents of a regular file (nothing for a FIFO: reading it would wait for a writer).
contents() {
  if [ -f "$1" ]; then md5sum <"$1"; fi
}

# Runs the console with the arguments after the first three and expects it to end at once with
# status $1 and a message matching $2, leaving the file $3 as it was.
expect_refusal() {
  local expected=$1 regex=$2 file=$3 before output status
  shift 3
  before=$(contents "$file")
  output=$(timeout 10 "$veltor" "$@" 2>&1)
  status=$?
  printf '%s\n' "$output"
  [ "$status" = "$expected" ] || fail "$*: exit status $status, expected $expected (124: it did not end)"
  grep -qE -e "$regex" <<<"$output" || fail "$*: no line matches $regex"
  [ "$(contents "$file")" = "$before" ] || fail "$*: $file was changed"
}

mkfifo "$work/fifo"
expect_refusal 1 "not a regular file" "$work/fifo" --record "$work/fifo"
expect_refusal 2 "FILE is empty" "$work/fifo" --record ""

printf 'name,value\nkeep,this\n' >"$work/notes.csv"
expect_refusal 1 "notes.csv: it holds something other than a recording" "$work/notes.csv" --record "$work/notes.csv"

# A recording from an earlier shift: the console continues it, so nothing of it is lost and no
# second header is written. Once the journal says the recording started, the console is ended.
header='time,device,phase_a,phase_b,phase_c,starter,control_mode,asymmetry,asymmetry_a,asymmetry_b,asymmetry_c,overcurrent,overcurrent_a,overcurrent_b,overcurrent_c,protection_current,link,requests,replies,errors'
shift_file=$work/shift.csv
{
  echo "$header"
  echo '2026-12-22T10:15:30.250+01:00,1,41,42,40,on,remote,0,41,42,40,0,41,42,40,100,ok,8,8,0'
  echo '2026-12-22T10:15:32.010+01:00,1,43,42,39,on,remote,0,43,42,39,0,43,42,39,100,ok,16,16,0'
} >"$shift_file"
cp "$shift_file" "$work/expected.csv"
"$veltor" --record "$shift_file" >"$work/out.log" 2>&1 &
pid=$!
started=0
for _ in $(seq 100); do
  if grep -qs "recording started: $shift_file" "$work"/data/Veltor/journal/journal-*.csv; then
    started=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ "$started" = 1 ] || fail "the console did not journal the recording's start: $(cat "$work/out.log")"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
cmp -s "$shift_file" "$work/expected.csv" || {
  fail "the earlier recording was not kept as it was:"
  diff "$work/expected.csv" "$shift_file"
}
exit "$failed"
