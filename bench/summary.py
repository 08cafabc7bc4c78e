"""Prints the benchmarks' summary table from their JSON results and the aims table.

usage: python3 bench/summary.py AIMS.txt RESULT.json...
Each line of AIMS.txt (see the file) names a program, a figure, its peer (or "-") and an aim:
"<=N ms" for the figure's own time, "<=Nx" for the figure over its peer, "-" for none. Figures of programs that
did not run are left out; a figure or peer missing from a program that ran shows as "missing".
"""
import json
import os
import sys

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def read_results(paths):
    times = {}
    for path in paths:
        program = os.path.basename(path)[len("bench-"):-len(".json")]
        with open(path, encoding="utf-8") as f:
            for b in json.load(f).get("benchmarks", []):
                if b.get("run_type", "iteration") == "iteration" and "real_time" in b:
                    times[(program, b["name"])] = b["real_time"] * TO_MS[b.get("time_unit", "ns")]
    return times, {os.path.basename(p)[len("bench-"):-len(".json")] for p in paths}


def read_aims(path):
    aims = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) < 4:
                sys.exit(f"{path}: a line needs program, figure, peer and aim: {raw.strip()}")
            program, figure, peer, aim = line[0], line[1], line[2], " ".join(line[3:])
            aims.append((program, figure, None if peer == "-" else peer, aim))
    return aims


def judge(aim, ms, ratio):
    text = aim.replace(" ", "")
    if text == "-":
        return None
    if not text.startswith("<="):
        sys.exit(f"an aim is '<=N ms' or '<=Nx', not '{aim}'")
    if text.endswith("ms"):
        return ms <= float(text[2:-2])
    if text.endswith("x"):
        return ratio is not None and ratio <= float(text[2:-1])
    sys.exit(f"an aim is '<=N ms' or '<=Nx', not '{aim}'")


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    aims = read_aims(sys.argv[1])
    times, ran = read_results(sys.argv[2:])
    rows = [("benchmark", "figure", "peer", "peer figure", "ratio", "aim", "met")]
    missed = aimed = 0
    for program, figure, peer, aim in aims:
        if program not in ran:
            continue
        ms = times.get((program, figure))
        peer_ms = times.get((program, peer)) if peer else None
        if ms is None or (peer and peer_ms is None):
            rows.append((f"{program}: {figure}", "missing" if ms is None else f"{ms:.3f} ms", peer or "-",
                         "missing" if peer and peer_ms is None else "-", "-", aim, "not met" if aim != "-" else "-"))
            aimed += aim != "-"
            missed += aim != "-"
            continue
        ratio = ms / peer_ms if peer_ms else None
        met = judge(aim, ms, ratio)
        aimed += met is not None
        missed += met is False
        rows.append((f"{program}: {figure}", f"{ms:.3f} ms", peer or "-", f"{peer_ms:.3f} ms" if peer_ms else "-",
                     f"{ratio:.2f}x" if ratio is not None else "-", aim,
                     "-" if met is None else "met" if met else "not met"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(w) if i < 2 or i == 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    print(f"{aimed - missed} of {aimed} aims met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
