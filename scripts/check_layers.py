"""Layering checks over the sources (no build needed); run through scripts/check-layers.sh.

Rules, against the table in scripts/layers.txt:
  1. top-level order: a source includes only its own top-level folder and lower layers;
  2. module order: inside platform, engine, plugins and tools a module includes only itself and
     lower modules; inside sdk a module includes only its own group or lower groups, and the sdk
     module graph has no cycle (its measured order is printed);
  3. test support: only tests (tests/ and testing/ folders) include tests/ or testing/ headers, and
     a module's tests/ headers only from the module itself (shared support lives in testing/);
  4. private headers: "X/detail/..." (platform/ui's Qt adaptors: "platform/ui/qt/...") only from
     files under X; the benchmarks may include the engine's private headers;
  5. the engine has no Qt: no engine source reaches a Qt header, no engine CMakeLists names Qt;
  6. Qt never meets TBB: no source reaches both a Qt and a TBB header (through project headers);
     TBB behind its wrapper: only the sources named by "tbb-wrapper:" include a TBB header (the
     build's own shims under cmake/ aside);
  7. the sample host includes only the host surface (sdk/library/host-headers.txt), its own
     headers and the named exceptions;
  8. the sdk reads the session's values one way: outside core/facade, core/session and tests no
     sdk source calls a QVFacade getter that QVSessionValues answers (hosts only).
"""
import os
import re
import sys
from collections import defaultdict

USAGE = """usage: bash scripts/check-layers.sh [--graph] [--write-doc] [--root DIR] [--table FILE]
Checks the tree's includes against the layering table (scripts/layers.txt); no build needed.
  --graph       print the sdk module graph too
  --write-doc   refresh the measured sdk order in docs/ARCHITECTURE.md
  --root DIR    check the tree at DIR (default: this checkout)
  --table FILE  the layering table (default: DIR/scripts/layers.txt)
  --help        this text
Exit status: 0 when the tree keeps its layers, 1 when a rule is broken, 2 on bad options."""


def parse_args(argv):
    flags, valued = {"--graph", "--write-doc"}, {"--root", "--table"}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--help", "-h"):
            print(USAGE)
            sys.exit(0)
        if a in valued:
            if i + 1 >= len(argv):
                _bad(f"{a} needs a value")
            i += 2
            continue
        if a not in flags:
            _bad(f"unknown option {a}")
        i += 1
    return argv


# Names the problem with the usage line; exit status 2.
def _bad(problem):
    print(f"check-layers: {problem}\n{USAGE.splitlines()[0]}", file=sys.stderr)
    sys.exit(2)


args = parse_args(sys.argv[1:])
root = os.path.abspath(args[args.index("--root") + 1]) if "--root" in args else os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))
table_path = args[args.index("--table") + 1] if "--table" in args else os.path.join(root, "scripts", "layers.txt")
show_graph = "--graph" in args
write_doc = "--write-doc" in args

skip_dirs = {".git", "third_party", "node_modules"}
exts = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp")
quoted_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
angled_re = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
qt_re = re.compile(r'^(Q[A-Z]\w*|Qt\w*/.*)$')
tbb_re = re.compile(r'^(tbb/|oneapi/tbb)')


# ---- the table ----
def read_table(path):
    order, modules, tests_extra, allows = [], {}, [], []
    host.clear()
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "order":
                order.append(value.split())
            elif key.startswith("modules "):
                modules[key.split()[1]] = [layer.split() for layer in value.split("|")]
            elif key == "tbb-wrapper":
                tbb_wrapper.extend(value.split())
            elif key == "tests-may-include":
                tests_extra += value.split()
            elif key in ("host", "host-exempt", "host-may-include"):
                host.setdefault(key, []).extend(value.split())
            elif key == "allow":
                a, _, b = value.partition("->")
                allows.append((a.strip(), b.strip()))
            else:
                sys.exit(f"check-layers: {path}: unknown line: {raw.strip()}")
    return order, modules, tests_extra, allows


host = {}
tbb_wrapper = []
order, module_layers, tests_extra, allows = read_table(table_path)
top_rank = {name: i for i, layer in enumerate(order) for name in layer}
module_rank = {top: {name: i for i, layer in enumerate(layers) for name in layer}
               for top, layers in module_layers.items()}


# ---- the sources ----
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


def is_test(path):
    return any(p in ("tests", "testing") for p in path.split("/")[:-1])


def module_of(path):
    """(top, module) where module is the declared unit: platform/av, sdk/core/engine, sdk/liveness."""
    parts = path.split("/")
    top = parts[0]
    if len(parts) < 3 or top not in module_layers:
        return top, top
    if top == "sdk" and len(parts) >= 4 and not os.path.exists(os.path.join(root, parts[0], parts[1], "CMakeLists.txt")):
        return top, "/".join(parts[:3])
    return top, "/".join(parts[:2])


def rank_in_top(top, module):
    # The module's layer inside its top-level folder (sdk: its group's layer).
    if module == top:
        return None
    name = module.split("/")[1]
    return module_rank.get(top, {}).get(name)


files = {}  # path -> (quoted [(line, text, target)], angled [(line, text)])
for path in sources():
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        continue
    quoted, angled = [], []
    for number, line in enumerate(lines, 1):
        m = quoted_re.match(line)
        if m:
            quoted.append((number, m.group(1), resolve(path, m.group(1))))
            continue
        m = angled_re.match(line)
        if m:
            angled.append((number, m.group(1)))
    files[path] = (quoted, angled)

problems = defaultdict(list)
undeclared = set()
sdk_edges = defaultdict(lambda: defaultdict(list))


def allowed_by_exception(path, target):
    return any(path.startswith(a) and target.startswith(b) for a, b in allows)


for path, (quoted, _) in files.items():
    top, module = module_of(path)
    test = is_test(path)
    if top not in top_rank and "/" in path:
        undeclared.add(f"top-level folder {top}/ (from {path})")
    elif top in module_layers and module != top and rank_in_top(top, module) is None:
        undeclared.add(f"module {module}/ (in {top}: {path})")
    for number, text, target in quoted:
        where = f"{path}:{number}: includes {text}"
        ttop, tmodule = module_of(target)
        tparts = target.split("/")
        # private headers
        private = "detail" if "detail" in tparts[:-1] else ("qt" if target.startswith("platform/ui/qt/") else None)
        if private:
            owner = "/".join(tparts[:tparts.index(private)])
            white_box_bench = path.startswith("bench/") and owner.startswith("engine/")
            if owner and not path.startswith(owner + "/") and not white_box_bench:
                problems["private headers included from outside their module"].append(f"{where} (private to {owner}/)")
        if ttop not in top_rank or "/" not in target:
            continue  # a system or generated header, or one beside the file at the top
        if allowed_by_exception(path, target):
            continue
        if is_test(target) and not test and tmodule != module:
            problems["test support included outside tests"].append(where)
        if "tests" in tparts[:-1] and tmodule != module:
            problems["another module's tests/ header (shared test support lives in a testing/ folder)"].append(where)
        if top not in top_rank or ttop == top and tmodule == module:
            continue
        if test and any(target.startswith(t + "/") for t in tests_extra):
            continue
        # top-level order
        if ttop != top:
            if top_rank[ttop] > top_rank[top] or (top_rank[ttop] == top_rank[top] and not test):
                problems["top-level layer order"].append(
                    f"{where} ({top}/ is {'below' if top_rank[ttop] > top_rank[top] else 'beside'} {ttop}/)")
            continue
        # module order inside one top-level folder
        if test or top not in module_layers:
            continue
        mine, theirs = rank_in_top(top, module), rank_in_top(top, tmodule)
        if mine is None or theirs is None:
            continue
        if top == "sdk":
            sdk_edges[module][tmodule].append(where)
            if theirs > mine:
                problems["sdk group order"].append(f"{where} ({module} is in a lower group than {tmodule})")
            continue
        if theirs >= mine:
            problems[f"{top} module order"].append(
                f"{where} ({module} is {'below' if theirs > mine else 'beside'} {tmodule})")


# ---- the sample host against the declared host surface ----
surface_file = os.path.join(root, "sdk", "library", "host-headers.txt")
if host.get("host") and os.path.exists(surface_file):
    surface = []
    with open(surface_file, encoding="utf-8") as f:
        surface = [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    private_parts = {"detail", "qt", "tests", "testing", "testplugin"}

    def on_surface(target):
        for entry in surface + host.get("host-may-include", []):
            if entry.endswith("/"):
                if target.startswith(entry) and not private_parts & set(target[len(entry):].split("/")[:-1]):
                    return True
            elif target == entry:
                return True
        return False

    for path, (quoted, _) in files.items():
        if not any(path.startswith(h + "/") for h in host["host"]):
            continue
        if any(path == e or (e.endswith("/") and path.startswith(e)) for e in host.get("host-exempt", [])):
            continue
        for number, text, target in quoted:
            if not on_surface(target):
                problems["the sample host includes a header off the host surface"].append(f"{path}:{number}: includes {text}")


# ---- the session's values read through QVSessionValues inside the sdk ----
facade_values_re = re.compile(
    r"\bQVFacade::(setToken|tokenUpdateSignal|settingsReadySignal|applicantId|locale|lang|baseUrl|supportEmail|"
    r"settings|colors|imageConfig|imageNamed|socketUrlString|restUrlString|restURL|apiURL|getAuthHeaders|"
    r"getAPIAuthHeaders|socketRequest|getRemoteSettings|applyRemoteSettings|appVersionFromBundle|hostAppVersion|"
    r"sdkVersion|hostAppName|hostAppBundleId|setRequestEnhancer|enhance|isLoopbackBaseUrl)\s*\(")
for path in files:
    if not path.startswith("sdk/") or is_test(path) or path.startswith(("sdk/core/facade/", "sdk/core/session/")):
        continue
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = facade_values_re.search(line.split("//", 1)[0])
            if m:
                problems["the sdk reads a session value through the facade (use QVSessionValues)"].append(
                    f"{path}:{number}: QVFacade::{m.group(1)}")


# ---- Qt and TBB reached through project headers ----
reach_memo = {}


def reaches(path):
    """(reaches Qt, reaches TBB) with the first include chain to each."""
    if path in reach_memo:
        return reach_memo[path]
    reach_memo[path] = (None, None)  # cut include cycles
    qt = tbb = None
    quoted, angled = files.get(path, ([], []))
    for number, text in angled:
        if qt is None and qt_re.match(text):
            qt = [f"{path}:{number} <{text}>"]
        if tbb is None and tbb_re.match(text):
            tbb = [f"{path}:{number} <{text}>"]
    for number, text, target in quoted:
        if target not in files:
            continue
        sub_qt, sub_tbb = reaches(target)
        if qt is None and sub_qt:
            qt = [f"{path}:{number}"] + sub_qt
        if tbb is None and sub_tbb:
            tbb = [f"{path}:{number}"] + sub_tbb
    reach_memo[path] = (qt, tbb)
    return reach_memo[path]


for path, (_, angled) in files.items():
    if path.startswith("cmake/") or path in tbb_wrapper:
        continue
    for number, text in angled:
        if tbb_re.match(text):
            problems["TBB behind its wrapper (engine/utils: TaskGroup, ParallelFor, ThreadLimit)"].append(
                f"{path}:{number}: includes <{text}>")

for path in files:
    qt, tbb = reaches(path)
    if path.startswith("engine/") and qt:
        problems["the engine has no Qt"].append(" -> ".join(qt))
    if qt and tbb and not path.endswith((".h", ".hpp", ".hh")):
        problems["Qt never meets TBB"].append(f"{path}: Qt via {' -> '.join(qt)}; TBB via {' -> '.join(tbb)}")
for dirpath, dirnames, filenames in os.walk(os.path.join(root, "engine")):
    if "CMakeLists.txt" in filenames:
        cm = os.path.join(dirpath, "CMakeLists.txt")
        with open(cm, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if re.search(r"\bQt[56]?::|\bQt[56]\b", line.split("#", 1)[0]):
                    problems["the engine has no Qt"].append(f"{os.path.relpath(cm, root)}:{number}: {line.strip()}")


# ---- the sdk's measured order ----
def find_cycle(graph):
    colour = {}
    for start in sorted(graph):
        if start in colour:
            continue
        stack, trail = [(start, iter(sorted(graph[start])))], [start]
        colour[start] = 1
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                stack.pop()
                trail.pop()
                colour[node] = 2
                continue
            if colour.get(child) == 1:
                return trail[trail.index(child):] + [child]
            if child not in colour:
                colour[child] = 1
                trail.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


sdk_modules = sorted({module_of(p)[1] for p in files if p.startswith("sdk/") and module_of(p)[1] != "sdk"})
cycle = find_cycle(sdk_edges)
if cycle:
    problems["the sdk module graph has a cycle"].append(" -> ".join(cycle))
    for a, b in zip(cycle, cycle[1:]):
        problems["the sdk module graph has a cycle"].append(f"  {a} -> {b}: {sdk_edges[a][b][0]}")

# A module's level is one above the highest module it includes and above every module of the lower
# groups, so each group's modules sit on their own lines and a folder's place shows its layer.
measured = {}
floor = 0


def depth(module):
    if module not in measured:
        measured[module] = 0
        measured[module] = max(floor, 1 + max((depth(t) for t in sdk_edges.get(module, ())), default=-1))
    return measured[module]


order_lines = []
if not cycle:
    group_rank = lambda m: rank_in_top("sdk", m)
    ranks = sorted({group_rank(m) for m in sdk_modules}, key=lambda r: (r is None, r or 0))
    for rank in ranks:
        for m in sdk_modules:
            if group_rank(m) == rank:
                depth(m)
        floor = 1 + max(measured.values(), default=-1)
    for level in range(max(measured.values(), default=-1) + 1):
        names = sorted(m[len("sdk/"):] for m, d in measured.items() if d == level)
        if names:
            order_lines.append(f"{level:2d}  {'  '.join(names)}")

if show_graph:
    print("sdk module include graph:")
    for m in sorted(sdk_edges):
        print(f"  {m} -> {', '.join(sorted(sdk_edges[m]))}")

print("measured sdk order (a module includes only modules on lower lines):")
for line in order_lines:
    print("  " + line)

# docs/ARCHITECTURE.md keeps the measured order between two markers.
doc = os.path.join(root, "docs", "ARCHITECTURE.md")
begin, end = "<!-- measured sdk order: begin -->", "<!-- measured sdk order: end -->"
if order_lines and os.path.exists(doc):
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        block = begin + "\n```\n" + "\n".join(order_lines) + "\n```\n" + end
        if head + block + tail != text:
            if write_doc:
                with open(doc, "w", encoding="utf-8") as f:
                    f.write(head + block + tail)
                print("check-layers: docs/ARCHITECTURE.md updated with the measured order")
            else:
                print("check-layers: note: docs/ARCHITECTURE.md shows an older sdk order; "
                      "run scripts/check-layers.sh --write-doc")

failed = False
for item in sorted(undeclared):
    failed = True
    problems["not in scripts/layers.txt"].append(item)
for title in sorted(problems):
    failed = True
    print(f"check-layers: {title}:")
    for p in problems[title]:
        print("  " + p)
if failed:
    sys.exit(1)
print("check-layers: ok")
