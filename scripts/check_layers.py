#!/usr/bin/env python3
"""Checks the layering of src/ without building anything.

The layers and their order are the zelvora_layer() lines of src/CMakeLists.txt;
docs/architecture.md lists the same layers in the same order. Fails (exit 1,
one line per fault) when:
  - a folder of src/ is not a layer, or a layer has no folder;
  - a layer names in DEPS a layer that is not below it;
  - a file of a layer includes ("x/y.h") a layer other than itself, settings,
    or one it links directly or through its DEPS;
  - a file of a layer includes another layer's internal header ("x/*_internal.h"),
    which only its own layer (and the tests) may use;
  - the layer list of docs/architecture.md differs from src/CMakeLists.txt
    (a documented layer whose folder does not exist yet is passed over).

  scripts/check_layers.py [repository root]     (default: this script's repository)
"""

import pathlib
import re
import sys

SETTINGS = "settings"  # the generated header of build-time settings, below every layer
LAYER_CALL = re.compile(r"^zelvora_layer\(\s*([a-z0-9_]+)([^)]*)\)", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]*)"', re.MULTILINE)
DOC_ITEM = re.compile(r"^\d+\.\s+`([a-z0-9_]+)/`", re.MULTILINE)


def declared_layers(cmake_text):
    """(name, direct deps) in declaration order."""
    layers = []
    for name, rest in LAYER_CALL.findall(cmake_text):
        words = rest.split()
        deps, keyword = [], None
        for word in words:
            if word in ("DEPS", "LIBS", "SYSTEM_INCLUDES"):
                keyword = word
            elif keyword == "DEPS":
                deps.append(word)
        layers.append((name, deps))
    return layers


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    faults = []
    layers = declared_layers((src / "CMakeLists.txt").read_text())
    order = [SETTINGS] + [name for name, _ in layers]

    reachable = {SETTINGS: set()}
    for name, deps in layers:
        allowed = {SETTINGS}
        for dep in deps:
            if dep not in reachable:
                faults.append(f"src/CMakeLists.txt: layer {name} depends on {dep}, "
                              "which is not a layer below it")
                continue
            allowed |= {dep} | reachable[dep]
        reachable[name] = allowed

    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for folder in sorted(folders - set(order)):
        faults.append(f"src/{folder}: a folder that is no layer (add it to src/CMakeLists.txt)")
    for name in order:
        if name not in folders:
            faults.append(f"src/CMakeLists.txt: layer {name} has no folder src/{name}")

    for name in order:
        folder = src / name
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in", ".cc", ".hpp"):
                continue
            text = path.read_text(errors="replace")
            for line_number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target == name or target not in order:
                    continue
                if match.group(2).endswith("_internal.h"):
                    faults.append(f"{path.relative_to(root)}:{line_number}: includes "
                                  f"{target}/{match.group(2)}, internal to {target}")
                    continue
                if target not in reachable.get(name, set()):
                    where = "above" if order.index(target) > order.index(name) else "not linked by"
                    faults.append(f"{path.relative_to(root)}:{line_number}: includes {target}/, "
                                  f"a layer {where} {name}")

    doc = root / "docs" / "architecture.md"
    documented = DOC_ITEM.findall(doc.read_text()) if doc.exists() else []
    # A layer may be documented ahead of its folder (the branch that brings it
    # adds the folder and its zelvora_layer line); it must not be declared
    # without a folder, which the checks above catch.
    documented = [name for name in documented if name in order or (src / name).is_dir()]
    if documented != order:
        faults.append(f"docs/architecture.md: the layer list {documented} "
                      f"differs from src/CMakeLists.txt {order}")

    for fault in faults:
        print(f"layering: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"layering: {len(order)} layers, no folder includes one above it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
