#!/usr/bin/env bash
# Hinted plate solves of real photographs by two builds side by side:
#   bench/solveSweep.sh BEFORE_BIN AFTER_BIN [NAME...]
# BEFORE_BIN and AFTER_BIN are build/bin folders holding solve-sweep (bench/peers/
# solveSweep.cpp); NAME picks pictures, every picture solve-sweep --list names without
# one. Each picture is swept by both builds, SWEEP_JOBS pictures at a time (4); the
# lines go to a folder per build under SWEEP_OUT (/tmp/kelvo-solve-sweep), where a
# picture already swept to its last hint is not swept again. Prints per picture the
# hints solved / failed / wrong before and after, the hints lost (solved before, not
# after) and gained, the mean processor seconds a hint, then every lost hint.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BEFORE_BIN AFTER_BIN [NAME...]" >&2; exit 2; }
before="$1" after="$2"
shift 2
out="${SWEEP_OUT:-/tmp/kelvo-solve-sweep}"
folder() { echo "$out/$(realpath "$1" | tr / _)"; }
mkdir -p "$(folder "$before")" "$(folder "$after")"
names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <("$after/solve-sweep" --list)

# A picture is swept to its end when its last line is the last hint or says it is unsolved.
swept() { [ -f "$1" ] && tail -n 1 "$1" | grep -Eq ' 270 2\.00 315 | unsolved '; }
for name in "${names[@]}"; do
  for bin in "$before" "$after"; do
    file="$(folder "$bin")/$name.txt"
    swept "$file" || echo "'$bin/solve-sweep' '$file' '$name'"
  done
done | xargs -r -P "${SWEEP_JOBS:-4}" -I{} sh -c '{}'

for name in "${names[@]}"; do cat "$(folder "$before")/$name.txt"; done > "$out/before.txt"
for name in "${names[@]}"; do cat "$(folder "$after")/$name.txt"; done > "$out/after.txt"

# A hint is picture, turn, offset and bearing; the fifth word its outcome. A picture
# one build cannot solve from the centre has no hints on that side: each of the other
# side's counts as lost or gained.
awk '
  FNR == 1 { side++ }
  $2 == "unsolved" { unsolved[$1, side] = 1; note(); next }
  $2 == "reference" { note(); next }
  {
    key = $1 " " $2 " " $3 " " $4
    if (!(key in seen)) { seen[key] = 1; hints[++n] = key; picture[n] = $1 }
    outcome[key, side] = $5
    count[$1, side, $5]++
    seconds[$1, side] += $6
    total[side, $5]++
    totalSeconds[side] += $6
  }
  function note() { if (!($1 in listed)) { listed[$1] = ++m; names[m] = $1 } }
  function per(s, h) { return s / (h ? h : 1) }
  END {
    for (k = 1; k <= n; k++) {
      was = outcome[hints[k], 1]; now = outcome[hints[k], 2]
      if (was == "solved" && now != "solved") {
        lost[picture[k]]++
        lostTotal++
        lostList = lostList "lost: " hints[k] " (" (now == "" ? "unsolved" : now) ")\n"
      }
      if (was != "solved" && now == "solved") { gained[picture[k]]++; gainedTotal++ }
    }
    printf "%-24s %6s %20s %20s %5s %6s %16s\n", "picture", "hints", "before s/f/w", "after s/f/w", "lost",
           "gained", "cpu s/hint b->a"
    neither = 0
    for (j = 1; j <= m; j++) {
      p = names[j]
      if (unsolved[p, 1] && unsolved[p, 2]) { neither++; continue }
      why = unsolved[p, 1] ? " (unsolved from the centre before)" : ""
      if (unsolved[p, 2]) why = " (unsolved from the centre after)"
      b = count[p, 1, "solved"] + count[p, 1, "failed"] + count[p, 1, "wrong"]
      a = count[p, 2, "solved"] + count[p, 2, "failed"] + count[p, 2, "wrong"]
      printf "%-24s %6d %8d/%5d/%5d %8d/%5d/%5d %5d %6d %7.3f->%6.3f%s\n", p, (b > a ? b : a),
             count[p, 1, "solved"], count[p, 1, "failed"], count[p, 1, "wrong"],
             count[p, 2, "solved"], count[p, 2, "failed"], count[p, 2, "wrong"], lost[p], gained[p],
             per(seconds[p, 1], b), per(seconds[p, 2], a), why
    }
    b = total[1, "solved"] + total[1, "failed"] + total[1, "wrong"]
    a = total[2, "solved"] + total[2, "failed"] + total[2, "wrong"]
    printf "%-24s %6d %8d/%5d/%5d %8d/%5d/%5d %5d %6d %7.3f->%6.3f\n", "all", (b > a ? b : a),
           total[1, "solved"], total[1, "failed"], total[1, "wrong"], total[2, "solved"], total[2, "failed"],
           total[2, "wrong"], lostTotal, gainedTotal, per(totalSeconds[1], b), per(totalSeconds[2], a)
    if (neither) printf "%d pictures solve from the centre in neither build\n", neither
    printf "%s", lostList
  }
' "$out/before.txt" "$out/after.txt"
