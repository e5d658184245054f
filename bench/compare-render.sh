#!/usr/bin/env bash
# Times tmb-render against cmark-gfm (with its GitHub extensions) and md4c (GitHub dialect) on the
# CommonMark 0.31.2 suite's document (spec.txt) repeated 50 times, about 10 MB of real Markdown.
# Runs alternate between the programs; each line gives the best and median wall time, the median's
# share of cmark-gfm's and the peak memory. Installs the peers when they are missing.
#
#   bench/compare-render.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-11}"
build="$root/build"
work="$build/bench/compare-render"

"$root/scripts/setup"
"$root/scripts/setup" "$root/bench/peers/debian-packages.txt"
"$root/scripts/build" "$build"
mkdir -p "$work"
cc -O2 "$root/bench/peers/md4c-render.c" $(pkg-config --cflags --libs md4c-html) -o "$work/md4c-render"

input="$work/spec50.md"
spec="$root/../shared/testdata/commonmark-0.31.2/spec.txt"
: >"$input"
for _ in $(seq 50); do cat "$spec" >>"$input"; done

names=("tmb-render" "cmark-gfm" "md4c")
commands=("$build/tools/tmb-render --dialect 1"
          "cmark-gfm -e table -e strikethrough -e autolink -e tagfilter -e tasklist"
          "$work/md4c-render")
declare -A times memory
for ((run = 0; run < runs; ++run)); do
  for index in "${!names[@]}"; do
    /usr/bin/time -o "$work/measure" -f "%e %M" ${commands[$index]} <"$input" >/dev/null
    read -r seconds kilobytes <"$work/measure"
    times[$index]+="$seconds "
    memory[$index]="$kilobytes"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -n | head -1; }
reference="$(median <<<"${times[1]}")"
echo "$(wc -c <"$input") bytes, $runs runs each"
for index in "${!names[@]}"; do
  middle="$(median <<<"${times[$index]}")"
  printf '%-11s best %5.2f s  median %5.2f s  (%.2f of cmark-gfm)  peak %4d MB\n' "${names[$index]}" \
    "$(best <<<"${times[$index]}")" "$middle" "$(awk -v a="$middle" -v b="$reference" 'BEGIN { print a / b }')" \
    "$((memory[$index] / 1024))"
done
