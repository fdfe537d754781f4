# shellcheck shell=bash disable=SC2154
# Sourced by the whole-process peer scripts: `record NAME COMMAND...` runs a command
# once and keeps its seconds and peak kilobytes under NAME in `seconds` and
# `kilobytes`; `median` prints the median of the numbers on its input. Needs `work`,
# a scratch folder.

# Runs a command once; prints "seconds kilobytes".
measure() {
  local out="$work/time.txt"
  /usr/bin/time -o "$out" -f "%e %M" "$@" > "$work/output.txt" 2>&1 ||
    { echo "failed: $*" >&2; tail -n 20 "$work/output.txt" >&2; return 1; }
  cat "$out"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A seconds kilobytes
record() {  # name, then the command
  local name="$1"
  shift
  read -r s k < <(measure "$@")
  seconds[$name]+="$s "
  kilobytes[$name]+="$k "
}
