#!/usr/bin/env bash
# Draws the CSV files of bench_soak: resident memory and heap in use, open
# descriptors, live QObjects and running timers over the run, each with the
# least-squares line after the warm-up (the first tenth) and its slope.
# Needs gnuplot (Debian: gnuplot-nox), which nothing else here uses.
#
# Usage: bench/plot_soak.sh [real.csv] [virtual.csv] [out-dir]
#   defaults: soak-real.csv soak-virtual.csv docs
#   writes <out-dir>/soak-real.png and <out-dir>/soak-virtual.png; a missing
#   CSV file is skipped.
set -euo pipefail

real=${1:-soak-real.csv}
virtual=${2:-soak-virtual.csv}
out=${3:-docs}

if ! command -v gnuplot >/dev/null; then
  echo "plot_soak.sh needs gnuplot: apt-get install gnuplot-nox" >&2
  exit 1
fi
mkdir -p "$out"

# plot CSV PNG TITLE XSCALE XLABEL
#   XSCALE turns the CSV's hours into the x axis's unit.
plot() {
  local csv=$1 png=$2 title=$3 xscale=$4 xlabel=$5
  if [ ! -s "$csv" ]; then
    echo "skipped: no $csv" >&2
    return
  fi
  # Where the warm-up ends: the hours of the first sample after the first tenth.
  local rows warm
  rows=$(($(wc -l <"$csv") - 1))
  warm=$(awk -F, -v n=$((rows / 10 + 2)) 'NR == n { print $1 }' "$csv")
  gnuplot <<EOF
set terminal pngcairo size 1000,760 font "DejaVu Sans,10"
set output "$png"
set datafile separator ","
set datafile columnheaders
set grid
set lmargin 12
set rmargin 12
# No "-0.0" for a slope that rounds to nothing.
shown(a, digits) = abs(a) < 0.5 * 10**-digits ? 0 : a
set key top left opaque

# The least-squares lines after the warm-up, as the benchmark reports them.
stats [$warm:*] "$csv" using 1:4 name "FIT_RSS" nooutput
stats [$warm:*] "$csv" using 1:5 name "FIT_HEAP" nooutput
stats [$warm:*] "$csv" using 1:6 name "FIT_FDS" nooutput
stats [$warm:*] "$csv" using 1:7 name "FIT_OBJS" nooutput
a_rss = FIT_RSS_slope; b_rss = FIT_RSS_intercept
a_heap = FIT_HEAP_slope; b_heap = FIT_HEAP_intercept
a_fds = FIT_FDS_slope
a_objs = FIT_OBJS_slope
rss(x) = a_rss * x + b_rss
heap(x) = a_heap * x + b_heap

stats "$csv" using 4 name "RSS" nooutput
stats "$csv" using 5 name "HEAP" nooutput
stats "$csv" using 6 name "FDS" nooutput
stats "$csv" using 7 name "OBJS" nooutput
stats "$csv" using 8 name "TIMERS" nooutput

set multiplot layout 2,1 title "$title"
set xlabel "$xlabel"
set xrange [0:*]

set ylabel "resident memory (kB)"
set y2label "heap in use (kB)"
set ytics nomirror
set y2tics
# From zero, so a flat line looks flat; the heap in the lower third.
set yrange [0:RSS_max * 1.25]
set y2range [0:HEAP_max * 3]
plot "$csv" using (\$1 * $xscale):4 with linespoints pt 7 ps 0.4 lw 1.5 lc rgb "#1f5fa8" \
       title sprintf("resident memory, slope %+.1f kB/h", shown(a_rss, 1)), \
     "" using (\$1 * $xscale):5 axes x1y2 with linespoints pt 7 ps 0.4 lw 1.5 lc rgb "#d9822b" \
       title sprintf("heap in use (right), slope %+.1f kB/h", shown(a_heap, 1)), \
     [$warm * $xscale:*] rss(x / $xscale) with lines dt 2 lw 1 lc rgb "#1f5fa8" notitle, \
     [$warm * $xscale:*] heap(x / $xscale) axes x1y2 with lines dt 2 lw 1 lc rgb "#d9822b" notitle

set ylabel "descriptors, running timers"
set y2label "live QObjects"
set yrange [0:(FDS_max > TIMERS_max ? FDS_max : TIMERS_max) * 1.6 + 1]
set y2range [0:OBJS_max * 1.6 + 1]
plot "$csv" using (\$1 * $xscale):6 with steps lw 1.5 lc rgb "#2a8a3a" \
       title sprintf("open descriptors %d..%d, slope %+.2f /h", FDS_min, FDS_max, shown(a_fds, 2)), \
     "" using (\$1 * $xscale):8 with steps lw 1.5 lc rgb "#8a2a7a" \
       title sprintf("running timers %d..%d", TIMERS_min, TIMERS_max), \
     "" using (\$1 * $xscale):7 axes x1y2 with steps lw 1.5 lc rgb "#555555" \
       title sprintf("live QObjects (right) %d..%d, slope %+.2f /h", OBJS_min, OBJS_max, shown(a_objs, 2))
unset multiplot
EOF
  echo "$png"
}

plot "$real" "$out/soak-real.png" \
  "The real program, 10 minutes: a check every 10 s, every other one refused or reset" \
  60 "minutes"
plot "$virtual" "$out/soak-virtual.png" \
  "The logic on the fakes, 7 simulated days: a check every 10 s, every other one refused or reset" \
  1 "simulated hours (memory and descriptors are the process's own)"
