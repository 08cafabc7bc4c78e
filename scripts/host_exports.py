"""The symbols libQuorvaneKYC exports: the host surface of sdk/library/host-headers.txt.

The classes declared at file level in the sdk headers installed with the surface
(sdk/library/installed-headers.txt: their members, type information and virtual tables), the
free functions (in their namespaces) and C variables declared there, under the version
QUORVANEKYC_1. The classes that the sample host's screen robot reaches
(sdk/library/robot-exports.txt) are exported under a version of their own,
QUORVANEKYC_SAMPLE_HOST_1: the sample host's, not the host surface. The contracts' and the
platform's headers belong to their own libraries; the contracts' type information is listed too,
in case the library holds a copy.

  host_exports.py --version-script OUT   writes the linker version script
  host_exports.py --check LIB            lists the library's exported symbols outside the list, or
                                         a robot class's outside its version (nm -D
                                         --defined-only); exit 1 when there are any
  host_exports.py --count LIB            prints the number of exported symbols
  host_exports.py --check-map LIB...     the same check for platform libraries and plug-ins against
                                         the patterns of cmake/QvExports.map
  host_exports.py --closure              prints sdk/library/installed-headers.txt anew: the host
                                         surface and every project header it includes
Options: --root DIR (the repository, default: this script's parent's parent).
"""
import fnmatch
import os
import re
import subprocess
import sys

args = sys.argv[1:]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if "--root" in args:
    root = args[args.index("--root") + 1]

class_re = re.compile(r"^(?:class|struct)\s+([A-Za-z_]\w*)\b(?!\s*;)")
function_re = re.compile(r"^[A-Za-z_][\w:<>,\s\*&]*?\b([A-Za-z_]\w*)\s*\([^;{]*\)\s*(?:noexcept\s*)?;")
c_variable_re = re.compile(r"^\s*extern\s+const\s+[^;]*?\b([A-Za-z_]\w*)\s*(?:\[\])?\s*;")


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


def headers(entries, top):
    return [entry for entry in entries if entry.startswith(top + "/")]


namespace_open_re = re.compile(r"^\s*namespace\s+([A-Za-z_][\w:]*)\s*\{")
literal_re = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def declarations(paths):
    """Classes, functions (namespace-qualified) and C variables declared at namespace level."""
    classes, functions, variables = set(), set(), set()
    for path in paths:
        scope = []  # per open brace: the namespace it opens, or None for any other block
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for line in f:
                if all(scope_entry is not None for scope_entry in scope):
                    prefix = "".join(n + "::" for n in scope)
                    if m := class_re.match(line):
                        classes.add(prefix + m.group(1))
                    elif m := c_variable_re.match(line):
                        variables.add(m.group(1))
                    elif (m := function_re.match(line)) and not line.startswith(("return", "using", "typedef")):
                        functions.add(prefix + m.group(1))
                code = literal_re.sub("", line.split("//", 1)[0])
                opened = namespace_open_re.match(code)
                for i, ch in enumerate(code):
                    if ch == "{":
                        scope.append(opened.group(1) if opened and i == opened.end() - 1 else None)
                    elif ch == "}" and scope:
                        scope.pop()
    return classes, functions, variables


include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def closure(paths):
    """The headers and every project header they include (as cmake/QvInstallHeaders.cmake installs them)."""
    done, queue = [], list(paths)
    while queue:
        header = queue.pop(0)
        if header in done or not os.path.exists(os.path.join(root, header)):
            continue
        done.append(header)
        with open(os.path.join(root, header), encoding="utf-8") as f:
            for line in f:
                if m := include_re.match(line):
                    beside = os.path.normpath(os.path.join(os.path.dirname(header), m.group(1)))
                    queue.append(beside if os.path.exists(os.path.join(root, beside)) else m.group(1))
    return done


surface = read_list(os.path.join(root, "sdk", "library", "host-headers.txt"))
installed = read_list(os.path.join(root, "sdk", "library", "installed-headers.txt"))
classes, functions, variables = declarations(headers(installed, "sdk"))
contract_classes, _, _ = declarations(headers(installed, "contracts"))
# A class on the host surface is the host's, whoever else reaches it.
robot = set(read_list(os.path.join(root, "sdk", "library", "robot-exports.txt"))) - classes


def class_patterns(name):
    return [f"{name}::*", f"*thunk to {name}::*", f"typeinfo for {name}", f"typeinfo name for {name}",
            f"vtable for {name}", f"VTT for {name}", f"construction vtable for *-in-{name}"]


def is_class_symbol(symbol, name):
    for prefix in (f"{name}::", f"non-virtual thunk to {name}::", f"virtual thunk to {name}::"):
        if symbol.startswith(prefix):
            return True
    if symbol in (f"typeinfo for {name}", f"typeinfo name for {name}", f"vtable for {name}", f"VTT for {name}"):
        return True
    return symbol.startswith("construction vtable for ") and symbol.endswith(f"-in-{name}")


def allowed(symbol):
    if any(is_class_symbol(symbol, name) for name in classes):
        return True
    for name in contract_classes:
        if symbol in (f"typeinfo for {name}", f"typeinfo name for {name}"):
            return True
    if symbol in variables:
        return True
    return any(symbol.startswith((f"{name}(", f"{name}[abi:")) for name in functions)


def exported(library):
    """(symbol, version) of each defined dynamic symbol; version "" when it has none."""
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", "--with-symbol-versions", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            name, _, version = parts[2].partition("@")
            symbols.append((name, version.lstrip("@")))
    return symbols


def version_node(name, patterns, previous=None, local=False):
    text = f"{name} {{\n  global:\n"
    text += "".join(f"    {v};\n" for v in patterns.get("c", []))
    text += "    extern \"C++\" {\n" + "".join(f"      \"{p}\";\n" for p in patterns["cpp"]) + "    };\n"
    if local:
        text += "  local: *;\n"
    return text + ("}" + (f" {previous}" if previous else "") + ";\n")


if "--version-script" in args:
    out_path = args[args.index("--version-script") + 1]
    cpp = []
    for name in sorted(classes):
        cpp += class_patterns(name)
    for name in sorted(contract_classes):
        cpp += [f"typeinfo for {name}", f"typeinfo name for {name}"]
    # "name(" or, for a function returning a std::string, "name[abi:cxx11](".
    cpp += [f"{name}[[(]*" for name in sorted(functions)]
    text = "/* Generated from sdk/library/host-headers.txt by scripts/host_exports.py. */\n"
    text += version_node("QUORVANEKYC_1", {"c": sorted(variables), "cpp": cpp}, local=True)
    sample = [p for name in sorted(robot) for p in class_patterns(name)]
    text += version_node("QUORVANEKYC_SAMPLE_HOST_1", {"cpp": sample}, previous="QUORVANEKYC_1")
    old = None
    if os.path.exists(out_path):
        with open(out_path, encoding="utf-8") as f:
            old = f.read()
    if old != text:  # unchanged: the library is not linked again
        with open(out_path, "w", encoding="utf-8") as f:
            f.write(text)
elif "--check" in args:
    library = args[args.index("--check") + 1]
    symbols = exported(library)
    outside = []
    robots = 0
    for name, version in symbols:
        if any(is_class_symbol(name, r) for r in robot):
            robots += 1
            if version != "QUORVANEKYC_SAMPLE_HOST_1":
                outside.append(f"{name} (a sample host class under {version or 'no version'})")
        elif not allowed(name):
            outside.append(name)
    for s in outside:
        print(f"check-exports: exported outside the host surface: {s}")
    print(f"check-exports: {len(symbols)} exported symbols ({robots} of them the sample host's), "
          f"{len(outside)} outside the host surface")
    sys.exit(1 if outside else 0)
elif "--check-map" in args:
    with open(os.path.join(root, "cmake", "QvExports.map"), encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    globals_part = text.split("local:")[0]
    cpp_part = globals_part.split('extern "C++"')[1]
    c_patterns = re.findall(r"^\s*([A-Za-z_*][\w*]*)\s*;", globals_part.split('extern "C++"')[0], re.M)
    cpp_patterns = re.findall(r'"([^"]+)"', cpp_part)
    failed = 0
    for library in args[args.index("--check-map") + 1:]:
        if library.startswith("--"):
            break
        symbols = exported(library)
        outside = [name for name, _ in symbols if not any(fnmatch.fnmatchcase(name, p) for p in cpp_patterns + c_patterns)]
        for name in outside[:20]:
            print(f"check-exports: {os.path.basename(library)} exports outside cmake/QvExports.map: {name}")
        print(f"check-exports: {os.path.basename(library)}: {len(symbols)} exported symbols, {len(outside)} outside")
        failed += bool(outside)
    sys.exit(1 if failed else 0)
elif "--count" in args:
    print(len(exported(args[args.index("--count") + 1])))
elif "--closure" in args:
    with open(os.path.join(root, "sdk", "library", "installed-headers.txt"), encoding="utf-8") as f:
        comment = [line for line in f if line.startswith("#")]
    print("".join(comment) + "\n".join(sorted(closure(surface))))
else:
    sys.exit(__doc__)
