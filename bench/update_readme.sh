#!/usr/bin/env bash
# Prints the results table of bench/README.md from the CSV files of one machine.
# Usage: bench/update_readme.sh <machine-name>
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
python3 - results/"$1"/engines.csv results/"$1"/internal.csv <<'PY'
import csv, statistics, sys, collections
rows = collections.defaultdict(list)
for f in sys.argv[1:]:
    for r in csv.DictReader(open(f)):
        rows[(r['group'], r['engine'])].append(float(r['ns_per_item']))
med = {k: statistics.median(v) for k, v in rows.items()}
g = lambda group, eng: med.get((group, eng))
def fmt(ns):
    if ns is None: return ''
    if ns >= 1e6: return '%.2f ms' % (ns / 1e6)
    if ns >= 1e4: return '%.1f µs' % (ns / 1e3)
    if ns >= 100: return '%.0f ns' % ns
    return '%.2f ns' % ns
out = ['| Group | torvik | straight | ODE | Bullet | torvik/ODE | torvik/Bullet |',
       '|---|---|---|---|---|---|---|']
for grp in ['contact_overlap', 'contact_apart']:
    t, s, o, b = g(grp, 'torvik'), g(grp, 'straight'), g(grp, 'ode'), g(grp, 'bullet')
    out.append('| %s, per pair | %s | %s | %s | %s | %.2f | %.2f |'
               % (grp, fmt(t), fmt(s), fmt(o), fmt(b), t / o, t / b))
for n in [100, 400, 1600]:
    grp = 'pile_%d' % n
    t, ts, o, b = g(grp, 'torvik'), g(grp, 'torvik_sleeping'), g(grp, 'ode'), g(grp, 'bullet')
    out.append('| %s, per step | %s (sleeping on: %s) | | %s | %s | %.2f | %.2f |'
               % (grp, fmt(t), fmt(ts), fmt(o), fmt(b), t / o, t / b))
out += ['', '| Pair pass, per pair visited | driver | sweep-and-prune | driver / sweep |',
        '|---|---|---|---|']
for dens in ['sparse', 'dense']:
    for n in [100, 400, 1600, 10000]:
        grp = 'pass_%s_%d' % (dens, n)
        t, s = g(grp, 'torvik'), g(grp, 'sweep')
        out.append('| %s | %s | %s | %.1f |' % (grp, fmt(t), fmt(s), t / s))
out += ['', '| Other | torvik |', '|---|---|']
for grp in ['precalc_per_body', 'face_search', 'segment_triangle']:
    out.append('| %s | %s |' % (grp, fmt(g(grp, 'torvik'))))
print('\n'.join(out))
PY
