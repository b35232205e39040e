#!/usr/bin/env bash
# Threads and scale: the pile of bench/pile_bench.cpp at 1,600, 10,000 and
# 100,000 boxes, the kit's default step with sleeping on, on 1 and 8 threads,
# beside Bullet (up to 10,000) and ODE's hash space (1,600 and 100,000). Each
# run is a process of its own, so that its peak resident memory is its own;
# the runs of one repetition go one after another, repetitions interleaved.
# Prints time per step (median), peak memory, allocations in the kit's last
# 100 steps, the 8-thread speed-ups and the exponent of the kit's cost from
# 1,600 to 100,000 boxes (least squares on log time against log N).
# Usage: bench/scale.sh [repetitions (default 3)] [machine-name]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
reps=${1:-3}
machine=${2:-$(hostname)}
scripts/deps.sh bench >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=bench/results/$machine
mkdir -p "$out"
runs=(pile_1600/torvik_sleeping pile_1600/torvik_sleeping_8threads pile_1600/bullet pile_1600/ode
      pile_10000/torvik_sleeping pile_10000/torvik_sleeping_8threads pile_10000/bullet
      pile_100000/torvik_sleeping pile_100000/torvik_sleeping_8threads pile_100000/ode)
tmp=$(mktemp -d)
# ODE at 100,000 boxes is run once (TORVIK_SCALE_ODE=0: not at all).
for ((r = 0; r < reps; ++r)); do
    for run in "${runs[@]}"; do
        if [ "$run" = pile_100000/ode ] && { [ "$r" -gt 0 ] || [ "${TORVIK_SCALE_ODE:-1}" = 0 ]; }; then
            continue
        fi
        f=$tmp/${run//\//_}.$r.json
        # Each run is given 20 minutes; a run cut short is left out.
        if ! TORVIK_BENCH_SCALE=1 timeout 1200 build/bench/bench/torvik_bench \
                --benchmark_filter="^$run/" --benchmark_out="$f" \
                --benchmark_out_format=json >/dev/null 2>&1; then
            echo "  $run: did not finish" >&2
            rm -f "$f"
        fi
    done
done
python3 - "$tmp" "$out/scale.csv" <<'PY'
import glob, json, math, os, statistics, sys, collections
tmp, csv_path = sys.argv[1], sys.argv[2]
rows = collections.defaultdict(list)
for f in sorted(glob.glob(os.path.join(tmp, '*.json'))):
    for b in json.load(open(f))['benchmarks']:
        if b.get('run_type') != 'iteration': continue
        group, engine = b['name'].split('/')[:2]
        n = int(group.split('_')[1])
        ms = b['real_time'] / b['items'] * (1e-6 if b['time_unit'] == 'ns' else 1.0)
        rows[(n, engine)].append((ms, b.get('peak_MB', 0.0), b.get('allocs_last100', -1)))
with open(csv_path, 'w') as f:
    f.write('boxes,engine,repetition,ms_per_step,peak_MB,allocs_last100\n')
    for (n, e), v in sorted(rows.items()):
        for k, (ms, mb, al) in enumerate(v):
            f.write('%d,%s,%d,%.4f,%.1f,%d\n' % (n, e, k, ms, mb, al))
med = {k: (statistics.median(x[0] for x in v), max(x[1] for x in v), max(x[2] for x in v))
       for k, v in rows.items()}
print('%-8s %-26s %12s %10s %14s' % ('boxes', 'engine', 'ms/step', 'peak MB', 'allocs/100'))
for (n, e), (ms, mb, al) in sorted(med.items()):
    print('%-8d %-26s %12.3f %10.1f %14s' % (n, e, ms, mb, al if al >= 0 else ''))
for n in sorted({n for n, _ in med}):
    a, b = med.get((n, 'torvik_sleeping')), med.get((n, 'torvik_sleeping_8threads'))
    if a and b: print('speed-up on 8 threads at %d boxes: %.2fx' % (n, a[0] / b[0]))
for e in ['torvik_sleeping', 'torvik_sleeping_8threads']:
    pts = [(math.log(n), math.log(v[0])) for (n, en), v in med.items() if en == e]
    if len(pts) >= 2:
        mx = sum(p[0] for p in pts) / len(pts); my = sum(p[1] for p in pts) / len(pts)
        slope = sum((x - mx) * (y - my) for x, y in pts) / sum((x - mx) ** 2 for x, _ in pts)
        print('exponent of the cost, %s, 1,600 to 100,000 boxes: %.3f' % (e, slope))
PY
rm -rf "$tmp"
