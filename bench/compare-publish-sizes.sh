#!/usr/bin/env bash
# Publishing one generated chapter (bench/generate-prose.py) of 256 KiB, 1, 2, 8 and 20 MiB with
# tmb-publish, one output per run: the EPUB and the HTML site beside pandoc making the same from the
# same file, and the PDF alone (pandoc's PDF needs LaTeX, so it has no peer here). Each line gives the
# wall time and peak memory (GNU time) of one run, how much each grew over the size before (2.00 per
# doubling is linear), tmb-publish's share of pandoc's, and whether the peak stays within the memory
# goal of 20 times the Markdown plus 200 MB. Installs pandoc and GNU time when they are missing.
#
#   bench/compare-publish-sizes.sh [size in KiB ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
work="$build/bench/compare-publish-sizes"

"$root/scripts/setup" "$root/bench/peers/debian-packages.txt"
"$root/scripts/build" "$build"
rm -rf "$work"
mkdir -p "$work"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024 2048 8192 20480)

# "seconds megabytes" of one run, or "failed" when the program failed.
measured() {
  if /usr/bin/time -o "$work/measure" -f "%e %M" "$@" >"$work/output" 2>&1; then
    read -r seconds kilobytes <"$work/measure"
    echo "$seconds $((kilobytes / 1024))"
  else
    echo "failed"
  fi
}
growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

run() {
  local output="$1" chapter="$2" folder="$3"
  case "$output" in
  epub) measured "$build/tools/tmb-publish" --epub "$folder/book.epub" "$chapter" ;;
  site) measured "$build/tools/tmb-publish" --site "$folder/site" "$chapter" ;;
  pdf) measured "$build/tools/tmb-publish" --pdf "$folder/book.pdf" "$chapter" ;;
  pandoc-epub) measured pandoc -f markdown -o "$folder/pandoc.epub" "$chapter" ;;
  pandoc-site) measured pandoc -s -f markdown -t html5 --metadata title=chapter -o "$folder/pandoc.html" "$chapter" ;;
  esac
}

printf '%-11s %-10s %8s %8s %7s %7s  %s\n' "output" "size" "seconds" "peak MB" "time x" "peak x" \
  "memory goal (x: growth over the size before)"
declare -A seconds peaks
for output in epub pandoc-epub site pandoc-site pdf; do
  previous=""
  for kib in "${sizes[@]}"; do
    folder="$work/$kib"
    mkdir -p "$folder"
    chapter="$folder/chapter.md"
    [ -f "$chapter" ] || python3 "$root/bench/generate-prose.py" "$chapter" $((kib * 1024))
    result="$(run "$output" "$chapter" "$folder")"
    rm -rf "$folder/site"
    if [ "$result" = "failed" ]; then
      printf '%-11s %-10s failed: %s\n' "$output" "${kib} KiB" "$(tail -1 "$work/output")"
      previous=""
      continue
    fi
    read -r time peak <<<"$result"
    key="$output:$kib"
    seconds[$key]="$time"
    peaks[$key]="$peak"
    goal=""
    [[ "$output" == pandoc-* ]] ||
      goal="$(awk -v p="$peak" -v k="$kib" 'BEGIN { print (p <= 20 * k / 1024 + 200 ? "met" : "missed") }')"
    time_growth="-" peak_growth="-"
    if [ -n "$previous" ]; then
      time_growth="$(growth "$time" "${seconds[$output:$previous]}")"
      peak_growth="$(growth "$peak" "${peaks[$output:$previous]}")"
    fi
    previous="$kib"
    printf '%-11s %-10s %8.2f %8d %7s %7s  %s\n' "$output" "${kib} KiB" "$time" "$peak" "$time_growth" \
      "$peak_growth" "$goal"
  done
done

echo
echo "tmb-publish's share of pandoc's"
printf '%-11s %-10s %7s %7s\n' "output" "size" "time" "peak"
for output in epub site; do
  for kib in "${sizes[@]}"; do
    printf '%-11s %-10s %7s %7s\n' "$output" "${kib} KiB" \
      "$(growth "${seconds[$output:$kib]:-0}" "${seconds[pandoc-$output:$kib]:-0}")" \
      "$(growth "${peaks[$output:$kib]:-0}" "${peaks[pandoc-$output:$kib]:-0}")"
  done
done
