#!/usr/bin/env bash
# Simulation quality side by side: builds torvik_quality_bench (bench preset),
# runs every scene on ODE, Bullet and the host kit in up to `jobs` processes
# at once, and writes bench/results/<machine>/quality.csv (one line per scene
# and engine) and quality.txt (the tables, also printed).
# Usage: bench/quality.sh [machine-name] [jobs]      # default: hostname, 4
#        bench/quality.sh --table <machine-name>      # tables from the CSV only
#        bench/quality.sh --readme <machine-name>     # and into bench/README.md
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

table() {  # table <csv>
    python3 - "$1" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
f = lambda r, k: float(r[k])
def g(v, d=3):
    return ('%.' + str(d) + 'f') % v
def e(v):
    if v == 0: return '0'
    if abs(v) >= 100: return '%.0f' % v
    return '%.3g' % v
def verdict(r):
    return r['target'] + (': ' + r['target_detail'] if r['target_detail'] else '')
out = ['| Scene | Engine | top box height error | largest drift | largest tilt (deg) '
       '| boxes moved > 0.1 | box-box overlap, deepest / mean (pairs) | mean centre height '
       '| KE start / 5 s / end (J) | ms per step | target |',
       '|---|---|---|---|---|---|---|---|---|---|---|']
for r in rows:
    top = g(f(r, 'top_error')) if r['scene'].startswith(('stack', 'pyramid', 'column', 'heavy')) else ''
    out.append('| %s | %s | %s | %s | %s | %s / %s | %s / %s (%s) | %s | %s / %s / %s | %s | %s |' % (
        r['scene'], r['engine'], top, g(f(r, 'drift')), g(f(r, 'tilt_deg'), 1), r['moved'],
        r['boxes'], g(f(r, 'deepest_overlap'), 4), g(f(r, 'mean_overlap'), 4),
        r['overlap_pairs'], g(f(r, 'mean_height'), 2), e(f(r, 'ke_start')), e(f(r, 'ke_5s')),
        e(f(r, 'ke_end')), g(f(r, 'ms_per_step'), 3), verdict(r)))
slopes = [r for r in rows if r['scene'].startswith('slope')]
if slopes:
    out += ['', '| Slope | Engine | travel in 2 s | travel in 10 s | centre off 0.5 above the surface, largest |',
            '|---|---|---|---|---|']
    for r in slopes:
        out.append('| %s | %s | %s | %s | %s |' % (r['scene'], r['engine'], g(f(r, 'travel_2s'), 4),
                   g(f(r, 'travel_10s'), 3), g(f(r, 'height_dev'), 4)))
pours = [r for r in rows if r['scene'].startswith('pour')]
if pours:
    out += ['', '| Pour | Engine | boxes off the geometry at the end | KE at the end of the others / start |',
            '|---|---|---|---|']
    for r in pours:
        out.append('| %s | %s | %s | %s |' % (r['scene'], r['engine'], r['lost'],
                   '%.4f' % (f(r, 'ke_end_kept') / f(r, 'ke_start'))))
laws = [r for r in rows if r['scene'] in ('free_flight', 'straight_bounce', 'slide_5')]
if laws:
    out += ['', '| Law | Engine | measured | target |', '|---|---|---|---|']
    for r in laws:
        if r['scene'] == 'free_flight':
            m = 'angular momentum off by %s, spin energy off by %s (above the start by %s)' % (
                e(f(r, 'law_l')), e(f(r, 'law_e')), e(max(0.0, f(r, 'law_rise'))))
        elif r['scene'] == 'straight_bounce':
            m = 'sideways up to %s m/s, spin up to %s rad/s' % (e(f(r, 'side_speed')), e(f(r, 'side_spin')))
        else:
            m = 'slid %s m (v^2 / 2 mu g = %s m)' % (g(f(r, 'slid')), g(f(r, 'slide_want')))
        out.append('| %s | %s | %s | %s |' % (r['scene'], r['engine'], m, verdict(r)))
piles = [r for r in rows if r['scene'].startswith('pile')]
if piles:
    out += ['', '| Pile | torvik | ODE | Bullet | torvik / faster peer | speed target |',
            '|---|---|---|---|---|---|']
    for scene in dict.fromkeys(r['scene'] for r in piles):
        by = {r['engine']: r for r in piles if r['scene'] == scene}
        if not all(k in by for k in ('torvik', 'ode', 'bullet')): continue
        k = by['torvik']
        limit = '0.7' if int(k['boxes']) >= 1600 else '1.0'
        out.append('| %s, per step | %s ms | %s ms | %s ms | %s | %s (at most %s) |' % (
            scene, g(f(k, 'ms_per_step'), 3), g(f(by['ode'], 'ms_per_step'), 3),
            g(f(by['bullet'], 'ms_per_step'), 3), g(f(k, 'speed_vs_faster_peer'), 2),
            k['speed_target'], limit))
print('\n'.join(out))
PY
}

if [ "${1:-}" = "--table" ]; then
    table "bench/results/${2:?machine name}/quality.csv"
    exit 0
fi
if [ "${1:-}" = "--readme" ]; then
    # Replaces the tables between the two marker lines of bench/README.md.
    table "bench/results/${2:?machine name}/quality.csv" >"bench/results/$2/quality.txt"
    python3 - bench/README.md "bench/results/$2/quality.txt" <<'PY'
import sys
readme, tables = sys.argv[1], open(sys.argv[2]).read().rstrip('\n')
text = open(readme).read()
begin = text.index('<!-- quality tables')
begin = text.index('\n', begin) + 1
end = text.index('<!-- end of quality tables -->')
open(readme, 'w').write(text[:begin] + tables + '\n' + text[end:])
PY
    exit 0
fi

machine=${1:-$(hostname)}
jobs=${2:-4}
scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target torvik_quality_bench -j4 >/dev/null
out=bench/results/$machine
mkdir -p "$out"
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT

# Four groups of about the same length (the pours dominate), in table order.
groups=(pour_3000 pour_1600 pile_100,pile_400,pile_1600
        stack_5,stack_10,stack_20,stack_30,column_4,heavy_on_plate,heavy_on_cube,pyramid_10,pyramid_20,slope_15,slope_40,slope_25,slope_28,free_flight,straight_bounce,slide_5)
order=(3 2 1 0)  # the groups in table order: stacks ... slopes, piles, the pours
bin=build/bench/bench/torvik_quality_bench
for g in "${!groups[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    (
        rc=0
        "$bin" --scenes "${groups[$g]}" --csv "$parts/$g.csv" >"$parts/$g.log" 2>&1 || rc=$?
        echo "$rc" >"$parts/$g.rc"
    ) &
done
wait
status=0
for o in "${order[@]}"; do
    cat "$parts/$o.log" >&2
    [ "$(cat "$parts/$o.rc")" = 0 ] || status=1
done
if [ "$status" -ne 0 ]; then
    echo "quality.sh: a run failed" >&2
    exit 1
fi
{
    head -n 1 "$parts/0.csv"
    for o in "${order[@]}"; do tail -n +2 "$parts/$o.csv"; done
} >"$out/quality.csv"
table "$out/quality.csv" | tee "$out/quality.txt"
