"""The symbols libQuorvaneKYC exports: the host surface of sdk/library/host-headers.txt.

The classes declared at file level in the sdk headers installed with the surface (the declared
ones and the sdk headers they include: their members, type information and virtual tables), the
free functions and C variables declared there, and the classes that the
sample host's screen robot reaches (sdk/library/robot-exports.txt). The contracts' and the
platform's headers belong to their own libraries, which keep their default visibility; the
contracts' type information is listed too, in case the library holds a copy.

  host_exports.py --version-script OUT   writes the linker version script
  host_exports.py --check LIB            lists the library's exported symbols outside the list
                                         (nm -D --defined-only); exit 1 when there are any
  host_exports.py --count LIB            prints the number of exported symbols
Options: --root DIR (the repository, default: this script's parent's parent).
"""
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
    out = []
    for entry in entries:
        if not entry.startswith(top + "/"):
            continue
        if entry.endswith("/"):
            for dirpath, _, names in os.walk(os.path.join(root, entry)):
                rel = os.path.relpath(dirpath, root)
                if {"detail", "qt", "tests", "testing"} & set(rel.split(os.sep)):
                    continue
                out += [os.path.join(rel, n) for n in sorted(names) if n.endswith(".h")]
        else:
            out.append(entry)
    return out


def declarations(paths):
    classes, functions, variables = set(), set(), set()
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for line in f:
                if m := class_re.match(line):
                    classes.add(m.group(1))
                elif m := c_variable_re.match(line):
                    variables.add(m.group(1))
                elif (m := function_re.match(line)) and not line.startswith(("return", "using", "typedef")):
                    functions.add(m.group(1))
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
installed = closure(headers(surface, "sdk") + headers(surface, "contracts") + headers(surface, "platform"))
classes, functions, variables = declarations([h for h in installed if h.startswith("sdk/")])
robot = read_list(os.path.join(root, "sdk", "library", "robot-exports.txt"))
classes |= set(robot)
contract_classes, _, _ = declarations(headers(surface, "contracts"))


def class_patterns(name):
    return [f"{name}::*", f"*thunk to {name}::*", f"typeinfo for {name}", f"typeinfo name for {name}",
            f"vtable for {name}", f"VTT for {name}", f"construction vtable for *-in-{name}"]


def allowed(symbol):
    for name in classes:
        for prefix in (f"{name}::", f"non-virtual thunk to {name}::", f"virtual thunk to {name}::"):
            if symbol.startswith(prefix):
                return True
        if symbol in (f"typeinfo for {name}", f"typeinfo name for {name}", f"vtable for {name}", f"VTT for {name}"):
            return True
        if symbol.startswith("construction vtable for ") and symbol.endswith(f"-in-{name}"):
            return True
    for name in contract_classes:
        if symbol in (f"typeinfo for {name}", f"typeinfo name for {name}"):
            return True
    if symbol in variables:
        return True
    return any(symbol.startswith(f"{name}(") for name in functions)


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True,
                         text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            symbols.append(parts[2])
    return symbols


if "--version-script" in args:
    out_path = args[args.index("--version-script") + 1]
    cpp = []
    for name in sorted(classes):
        cpp += class_patterns(name)
    for name in sorted(contract_classes):
        cpp += [f"typeinfo for {name}", f"typeinfo name for {name}"]
    cpp += [f"{name}(*" for name in sorted(functions)]
    text = "/* Generated from sdk/library/host-headers.txt by scripts/host_exports.py. */\n{\n  global:\n"
    text += "".join(f"    {v};\n" for v in sorted(variables))
    text += "    extern \"C++\" {\n" + "".join(f"      \"{p}\";\n" for p in cpp) + "    };\n  local: *;\n};\n"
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
    outside = [s for s in symbols if not allowed(s)]
    for s in outside:
        print(f"check-exports: exported outside the host surface: {s}")
    print(f"check-exports: {len(symbols)} exported symbols, {len(outside)} outside the host surface")
    sys.exit(1 if outside else 0)
elif "--count" in args:
    print(len(exported(args[args.index("--count") + 1])))
else:
    sys.exit(__doc__)
