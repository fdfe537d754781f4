#!/usr/bin/env bash
# Hinted plate solves of real photographs by two builds side by side:
#   bench/solveSweep.sh BEFORE AFTER [NAME...]
# BEFORE and AFTER are build/bin folders holding solve-sweep (bench/peers/
# solveSweep.cpp), or git revisions: a revision is checked out beside the sweep's
# output, this tree's sweep harness is laid over it (so both builds solve the same
# hints and judge them alike) and its solve-sweep is built there, with ccache and nice.
# NAME picks pictures, every picture solve-sweep --list names without one. SWEEP_ARGS
# is handed to solve-sweep (default: radius 5, 15 and 30 on the pictures as shown:
# "--radius 5 --radius 15 --radius 30 --turns 1"; add --catalogue for the catalogue's
# own stars rendered in their place). Each picture is swept by both builds, SWEEP_JOBS
# pictures at a time (3), under nice; the lines go to a folder per build under
# SWEEP_OUT (/tmp/kelvo-solve-sweep), where a picture already swept is not swept again
# (give each SWEEP_ARGS its own SWEEP_OUT). Prints per picture and search radius the
# hints solved / failed / wrong before and after, the hints lost (solved before, not
# after) and gained, the mean processor seconds of a hint and of a failed one, then
# every lost and every wrong hint.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BEFORE AFTER [NAME...]" >&2; exit 2; }
out="${SWEEP_OUT:-/tmp/kelvo-solve-sweep}"
args="${SWEEP_ARGS:---radius 5 --radius 15 --radius 30 --turns 1}"
here="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$out"

# The bin folder of a build folder, or of the revision built beside the output.
binOf() {
  if [ -d "$1" ]; then realpath "$1"; return; fi
  local rev source
  rev="$(git -C "$here" rev-parse --verify "$1^{commit}")"
  source="$out/rev-$rev"
  if [ ! -d "$source" ]; then
    git -C "$here" worktree add --detach "$source" "$rev" >&2
    ln -s "$(realpath "$here/.cache")" "$source/.cache"
  fi
  for f in bench/CMakeLists.txt bench/peers/solveSweep.cpp bench/peers/sweepPeers.h bench/peers/sweepPeers.cpp \
           tests/support/stellariumPictures.h tests/support/stellariumPictures.cpp; do
    cp "$here/$f" "$source/$f"
  done
  [ -f "$source/build/build.ninja" ] ||
    cmake -S "$source" -B "$source/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >&2
  nice cmake --build "$source/build" -j3 --target solve-sweep >&2
  echo "$source/build/bin"
}
before="$(binOf "$1")" after="$(binOf "$2")"
shift 2
folder() { echo "$out/$(echo "$1" | tr / _)"; }
mkdir -p "$(folder "$before")" "$(folder "$after")"
names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <("$after/solve-sweep" --list)

# A picture is swept to its end when its last line says so.
swept() { [ -f "$1" ] && tail -n 1 "$1" | grep -q ' done$'; }
for name in "${names[@]}"; do
  for bin in "$before" "$after"; do
    file="$(folder "$bin")/$name.txt"
    swept "$file" || echo "nice '$bin/solve-sweep' '$file' $args '$name'"
  done
done | xargs -r -P "${SWEEP_JOBS:-3}" -I{} sh -c '{}'

for name in "${names[@]}"; do cat "$(folder "$before")/$name.txt"; done > "$out/before.txt"
for name in "${names[@]}"; do cat "$(folder "$after")/$name.txt"; done > "$out/after.txt"

# A hint is picture, radius, turn, offset and bearing; the sixth word its outcome.
awk '
  FNR == 1 { side++ }
  $2 == "reference" { if (!($1 in kind)) kind[$1] = $7; next }
  $2 == "done" { next }
  {
    key = $1 " " $2 " " $3 " " $4 " " $5
    row = $1 " r" $2
    if (!(row in listed)) { listed[row] = ++m; rows[m] = row }
    if (!(key in seen)) { seen[key] = 1; hints[++n] = key; rowOf[n] = row }
    outcome[key, side] = $6
    count[row, side, $6]++
    seconds[row, side] += $7
    total[side, $6]++
    totalSeconds[side] += $7
    if ($6 == "failed") { failSeconds[row, side] += $7; totalFailSeconds[side] += $7 }
    if ($6 == "wrong") wrongList = wrongList "wrong " (side == 1 ? "before" : "after") ": " $0 "\n"
  }
  function per(s, h) { return s / (h ? h : 1) }
  END {
    for (k = 1; k <= n; k++) {
      was = outcome[hints[k], 1]; now = outcome[hints[k], 2]
      if (was == "solved" && now != "solved") {
        lost[rowOf[k]]++
        lostTotal++
        lostList = lostList "lost: " hints[k] " (" (now == "" ? "not swept" : now) ")\n"
      }
      if (was != "solved" && now == "solved") { gained[rowOf[k]]++; gainedTotal++ }
    }
    printf "%-30s %5s %17s %17s %5s %6s %15s %15s\n", "picture radius", "hints", "before s/f/w",
           "after s/f/w", "lost", "gained", "cpu s/hint b->a", "failed s b->a"
    for (j = 1; j <= m; j++) {
      r = rows[j]
      split(r, part, " ")
      b = count[r, 1, "solved"] + count[r, 1, "failed"] + count[r, 1, "wrong"]
      a = count[r, 2, "solved"] + count[r, 2, "failed"] + count[r, 2, "wrong"]
      printf "%-30s %5d %5d/%5d/%5d %5d/%5d/%5d %5d %6d %6.3f->%6.3f %6.3f->%6.3f%s\n", r, (b > a ? b : a),
             count[r, 1, "solved"], count[r, 1, "failed"], count[r, 1, "wrong"],
             count[r, 2, "solved"], count[r, 2, "failed"], count[r, 2, "wrong"], lost[r], gained[r],
             per(seconds[r, 1], b), per(seconds[r, 2], a),
             per(failSeconds[r, 1], count[r, 1, "failed"]), per(failSeconds[r, 2], count[r, 2, "failed"]),
             kind[part[1]] == "corners" ? " (held to its corners)" : ""
    }
    b = total[1, "solved"] + total[1, "failed"] + total[1, "wrong"]
    a = total[2, "solved"] + total[2, "failed"] + total[2, "wrong"]
    printf "%-30s %5d %5d/%5d/%5d %5d/%5d/%5d %5d %6d %6.3f->%6.3f %6.3f->%6.3f\n", "all", (b > a ? b : a),
           total[1, "solved"], total[1, "failed"], total[1, "wrong"], total[2, "solved"], total[2, "failed"],
           total[2, "wrong"], lostTotal, gainedTotal, per(totalSeconds[1], b), per(totalSeconds[2], a),
           per(totalFailSeconds[1], total[1, "failed"]), per(totalFailSeconds[2], total[2, "failed"])
    printf "%s%s", lostList, wrongList
  }
' "$out/before.txt" "$out/after.txt"
