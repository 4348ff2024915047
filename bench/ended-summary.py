#!/usr/bin/env python3
"""The figures of bench/ended-time-vs-kernel.sh's reports side by side: per way (a report each) and surface,
per lane shape (lives together), the span's ratios (lane trees: apps / tree; programs: app / own count) and
per answer how many programs were within 3 % of the kernel's count's bracket, of those judged, and the
farthest; with each surface's worst tick (apps' sum / machine busy + a tick per processor).

    bench/ended-summary.py root=root.txt helper=helper.txt user=user.txt
"""
import re, sys, collections

shapes = ["flat","wrapper","deep","idle","subreaped","threads","pidwrap","configure","forks","all lanes"]
surf_names = {"1. app_totals --interval": "apps", "3. korv (the": "korv", "3. korv --json (the": "json",
              "4. korv mcp top_apps, a fresh server per answer  (": "mcp1", "4. korv mcp top_apps, one server, every 2 s  (": "mcpL"}
per_names = {"1. app_totals, each": "apps", "3. korv, each": "korv", "3. korv --json, each": "json",
             "4. korv mcp top_apps, a fresh server per answer (each": "mcp1", "4. korv mcp top_apps, one server, every 2 s (#0": "mcpL"}
for arg in sys.argv[1:]:
    way, path = arg.split("=")
    span, per, allp, sums, worst = {}, {}, {}, {}, {}
    cur, mode = None, None
    for line in open(path):
        for k, v in surf_names.items():
            if line.startswith(k): cur, mode = v, "span"
        for k, v in per_names.items():
            if line.startswith(k): cur, mode = v, "per"
        if cur is None: continue
        m = re.match(r"  (\w+(?: lanes)?) all\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", line) or \
            re.match(r"  (all lanes)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+|-)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+|-)", line)
        if mode == "span" and m:
            span[(cur, m.group(1))] = (m.group(4), m.group(7))
        m = re.search(r"farthest busy program from its own count: (.*)", line)
        if mode == "span" and m: worst[cur] = m.group(1)
        m = re.match(r"  all programs: (\d+) of (\d+) within 3 %; farthest (\S+) ([\d.inf]+)", line)
        if mode == "per" and m: allp[cur] = f"{m.group(1)}/{m.group(2)} in 3%, far {m.group(3)} {m.group(4)}"
        m = re.match(r"  apps' sum / .*worst ([\d.]+)", line)
        if mode == "per" and m: sums[cur] = m.group(1)
    print(f"\n### {way}: span ratios (lane trees apps/tree ; programs app/own count)")
    surfs = ["apps", "korv", "json", "mcp1", "mcpL"]
    print(f"{'shape':<11}" + "".join(f"{s:>15}" for s in surfs))
    for sh in shapes:
        print(f"{sh:<11}" + "".join(f"{('%s;%s' % span[(s, sh)]) if (s, sh) in span else '-':>15}" for s in surfs))
    for s in surfs:
        print(f"  {s}: per answer {allp.get(s,'-')}; worst tick apps/(machine+tick/cpu) {sums.get(s,'-')}; farthest program over span: {worst.get(s,'-')}")

# per-answer per shape (lives together): judged programs, within 3 %, farthest
print()
for arg in sys.argv[1:]:
    way, path = arg.split("=")
    cur = None
    agg = collections.defaultdict(lambda: [0, 0, 1.0])
    for line in open(path):
        for k, v in per_names.items():
            if line.startswith(k): cur = v
        for k, v in surf_names.items():
            if line.startswith(k): cur = None
        m = re.match(r"  (\w+) [\d.]+ s\s+(\d+)\s+(\d+)\s+([\d.]+|-)\s+([\d.inf]+|-)", line)
        if cur and m:
            a = agg[(cur, m.group(1))]
            a[0] += int(m.group(2)); a[1] += int(m.group(3))
            if m.group(5) != "-" and abs(float(m.group(5)) - 1) > abs(a[2] - 1): a[2] = float(m.group(5))
    surfs = ["apps", "korv", "json", "mcp1", "mcpL"]
    print(f"### {way}: per answer, programs within 3 % / judged, farthest")
    print(f"{'shape':<11}" + "".join(f"{s:>18}" for s in surfs))
    for sh in shapes[:-1]:
        print(f"{sh:<11}" + "".join(f"{('%d/%d %.2f' % (agg[(s, sh)][1], agg[(s, sh)][0], agg[(s, sh)][2])) if (s, sh) in agg else '-':>18}" for s in surfs))
