#!/usr/bin/env python3
"""Fails when an include climbs a layer, or a library's CMake target disagrees.

Each folder may include only from the folders below it (and from itself). Test
sources (*_test.cpp and the *_test_fixture.h they share) may in addition use
tests/support. The libraries' targets in CMakeLists.txt (tpurg_library) must
name as their DEPS only libraries their folder may stand on, and every folder
their sources include from must be among them.

The folders of LAYERS below are the project's sources, and the only ones read: build
trees, the demo's BBS and anything else in the tree are never looked at.
--list prints those sources (the format check reads the same list), and the
check fails when CMakeLists.txt builds sources from a folder not listed here.

An include is read as "tarn/general/text.h" (how the tree writes it), as <tarn/general/text.h>,
or in the bare "general/text.h"; tools/check_layers_test.py shows the check failing on each.

Run from anywhere: python3 tools/check_layers.py [--list] [source root]
"""

import os
import re
import sys

# Folder -> the folders its includes may come from, besides its own. A file
# belongs to the longest folder that holds it (line/driver is line).
LAYERS = {
    "platform": [],
    # The emulated PC: its devices and services stand on the host seam alone.
    "pc": ["platform"],
    "records": [],
    "general": ["records", "platform"],
    "bbsdata": ["general", "records", "platform"],
    "purge": ["bbsdata", "general", "records", "platform"],
    "fidoproc": ["bbsdata", "general", "records", "platform"],
    "line": ["pc", "general", "records", "platform"],
    "tools": ["records", "platform"],
    "tests/support": ["tools", "records", "platform"],
    "tests/support/console_probe": ["general", "records", "platform"],
    # The SDK tests build calling programs out of the tree and run them: they include none of
    # the libraries themselves.
    "tests/sdk": ["tests/support", "tools", "records", "platform"],
    # The end-to-end tests and the benchmarks stand on top of everything: the
    # power-cut and fault tests run the purge itself inside a child process.
    "tests": ["tests/support", "tools", "purge", "fidoproc", "line", "pc", "bbsdata", "general",
              "records", "platform"],
    "bench": ["tools", "purge", "fidoproc", "line", "pc", "bbsdata", "general", "records",
              "platform"],
    "fuzz": ["purge", "fidoproc", "line", "pc", "bbsdata", "general", "records", "platform"],
    "examples": ["purge", "fidoproc", "line", "pc", "bbsdata", "general", "records", "platform"],
}

# Libraries that CMakeLists.txt builds without tpurg_library, and their folders.
OTHER_LIBRARIES = {"bbstree": "tools", "testsupport": "tests/support"}

# Library folders of one target share a layer: line/driver is line.
SUBFOLDERS = {"line/driver": "line"}

# "tarn/general/text.h" as the tree writes it, <tarn/general/text.h> as a calling program may;
# the bare "general/text.h" of older sources is held to the same layers.
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"(?:tarn/)?([^"]+)"|<tarn/([^>]+)>)')
# Headers the build makes in include/tarn/ (from cmake/*.h.in), below every layer.
GENERATED = {"version.h"}
SOURCE = re.compile(r"\.(cpp|h)$")
TEST_SOURCE = re.compile(r"(_test\.cpp|_test_fixture\.h)$")


def folder_of(relative, folders):
    """The layer a file or an included name belongs to, or None."""
    directory = os.path.dirname(relative)
    while directory:
        if directory in SUBFOLDERS:
            return SUBFOLDERS[directory]
        if directory in folders:
            return directory
        directory = os.path.dirname(directory)
    return None


def sources(root):
    for folder in sorted(set(LAYERS) | set(SUBFOLDERS)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if SOURCE.search(name) and os.path.isfile(os.path.join(path, name)):
                yield folder + "/" + name


def includes(root, relative):
    with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) or m.group(2)


def library_targets(root):
    """tpurg_library(name DIRS ... DEPS ...) -> {name: (layer, [deps])}."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    targets = {}
    for m in re.finditer(r"^\s*tpurg_library\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        name, dirs, deps, into = words[0], [], [], None
        for w in words[1:]:
            if w in ("DIRS", "DEPS"):
                into = dirs if w == "DIRS" else deps
            elif into is not None:
                into.append(w)
        layers = {SUBFOLDERS.get(d, d) for d in dirs}
        if len(layers) != 1:
            raise SystemExit(f"CMakeLists.txt: target {name} spans layers {sorted(layers)}")
        targets[name] = (layers.pop(), deps)
    # The two libraries made outside tpurg_library: their links name their dependencies.
    for name, layer in OTHER_LIBRARIES.items():
        m = re.search(r"^\s*target_link_libraries\(" + name + r"\s+(?:PUBLIC|PRIVATE|INTERFACE)\s+([^)]*)\)",
                      text, re.M)
        if m:
            targets[name] = (layer, [d for d in m.group(1).split() if "::" not in d])
    return targets


def built_folders(root):
    """The folders whose sources CMakeLists.txt compiles."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    folders = set()
    for m in re.finditer(r"\$\{CMAKE_SOURCE_DIR\}/([\w/.-]+)/[^/\s)]*\.cpp", text):
        folders.add(m.group(1))
    for m in re.finditer(r"^\s*tpurg_library\(\S+\s+DIRS\s+([^)]*?)(?:\s+DEPS\b|\))", text, re.M):
        folders.update(m.group(1).split())
    for m in re.finditer(r"(?<![\w/}])([\w-]+(?:/[\w-]+)*)/[\w-]+\.cpp\b", text):
        folders.add(m.group(1))
    return folders


def main():
    args = sys.argv[1:]
    list_only = "--list" in args
    args = [a for a in args if a != "--list"]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    if list_only:
        for relative in sources(root):
            print(relative)
        return 0
    problems = []

    for folder in sorted(built_folders(root) - set(LAYERS) - set(SUBFOLDERS)):
        problems.append(f"CMakeLists.txt: builds sources in {folder}/, which is in no layer "
                        f"(add it to LAYERS in tools/check_layers.py)")

    # Which folders each library's own (non-test) sources include from.
    used = {}
    for relative in sources(root):
        layer = folder_of(relative, LAYERS)
        allowed = set(LAYERS[layer]) | {layer}
        is_test = TEST_SOURCE.search(relative) is not None
        if is_test:
            allowed.add("tests/support")
        for number, name in includes(root, relative):
            target = folder_of(name, LAYERS)
            if target is None and name in GENERATED:
                continue
            if target is None:
                if not os.path.exists(os.path.join(root, os.path.dirname(relative), name)):
                    problems.append(f"{relative}:{number}: includes {name}, which is in no layer")
                continue
            if target not in allowed:
                problems.append(f"{relative}:{number}: {layer} includes {name} from {target}, "
                                f"which is not below it")
            elif not is_test and target != layer:
                used.setdefault(layer, set()).add(target)

    targets = library_targets(root)
    layer_of_target = {name: layer for name, (layer, _) in targets.items()}
    for name, (layer, deps) in targets.items():
        dep_layers = set()
        for dep in deps:
            if dep not in layer_of_target:
                problems.append(f"CMakeLists.txt: {name} depends on {dep}, which is no library")
                continue
            dep_layers.add(layer_of_target[dep])
            if layer_of_target[dep] not in LAYERS[layer]:
                problems.append(f"CMakeLists.txt: {name} ({layer}) depends on {dep} "
                                f"({layer_of_target[dep]}), which is not below it")
        for missing in sorted(used.get(layer, set()) - dep_layers):
            problems.append(f"CMakeLists.txt: {name} ({layer}) includes from {missing} "
                            f"but does not depend on its library")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} include(s) or target(s) against the layers",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
