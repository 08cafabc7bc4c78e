#!/usr/bin/env bash
# Layering checks over the sources, no build needed:
#  1. no file includes another module's private header: "X/detail/..." (and platform/ui's Qt
#     adaptors in "platform/ui/qt/...") may be included only from files under X (X's own tests
#     included); the benchmarks under bench/ time engine stages one by one and may include the
#     engine's private headers;
#  2. the folder-level include graph inside sdk/ has no cycle.
# Exits 1 with the offending includes or the cycle. --graph prints the sdk folder graph as well.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec python3 - "$root" "$@" <<'PY'
import os, re, sys
from collections import defaultdict

root = sys.argv[1]
show_graph = "--graph" in sys.argv[2:]
skip_dirs = {".git", "build", "third_party", "node_modules"}
exts = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp")
include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

def sources():
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in skip_dirs and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(exts):
                yield os.path.relpath(os.path.join(dirpath, name), root)

def resolve(path, included):
    # Quoted includes resolve beside the file first, then from the repository root.
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(included)

detail_violations = []
edges = defaultdict(lambda: defaultdict(list))  # folder -> folder -> [file:line]
for path in sources():
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        continue
    folder = os.path.dirname(path)
    for number, line in enumerate(lines, 1):
        m = include_re.match(line)
        if not m:
            continue
        target = resolve(path, m.group(1))
        parts = target.split("/")
        private = "detail" if "detail" in parts[:-1] else ("qt" if target.startswith("platform/ui/qt/") else None)
        if private:
            owner = "/".join(parts[:parts.index(private)])
            white_box_bench = path.startswith("bench/") and owner.startswith("engine/")
            if owner and not path.startswith(owner + "/") and not white_box_bench:
                detail_violations.append(f"{path}:{number}: includes {m.group(1)} (private to {owner}/)")
        if path.startswith("sdk/") and target.startswith("sdk/"):
            to = os.path.dirname(target)
            if to != folder:
                edges[folder][to].append(f"{path}:{number}")

def find_cycle(graph):
    # Iterative depth-first search; returns one cycle as a list of folders, or None.
    colour = {}
    for start in sorted(graph):
        if start in colour:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        colour[start] = 1
        trail = [start]
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                stack.pop()
                trail.pop()
                colour[node] = 2
                continue
            state = colour.get(child)
            if state == 1:
                return trail[trail.index(child):] + [child]
            if state is None:
                colour[child] = 1
                trail.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None

if show_graph:
    print("sdk folder include graph:")
    for folder in sorted(edges):
        print(f"  {folder} -> {', '.join(sorted(edges[folder]))}")

failed = False
if detail_violations:
    failed = True
    print("check-layers: private detail/ headers included from outside their module:")
    for v in detail_violations:
        print("  " + v)

cycle = find_cycle(edges)
if cycle:
    failed = True
    print("check-layers: the sdk folder include graph has a cycle:")
    print("  " + " -> ".join(cycle))
    for a, b in zip(cycle, cycle[1:]):
        print(f"    {a} -> {b}: {edges[a][b][0]}")

if failed:
    sys.exit(1)
print("check-layers: ok")
PY
