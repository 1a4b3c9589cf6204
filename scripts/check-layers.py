#!/usr/bin/env python3
"""Checks that dependencies point one way.

Every folder under src/ with a CMakeLists.txt that creates a library is one library. A library may
link only libraries of a lower layer (LAYERS below), and a source file may include only headers of
its own library and of the libraries its target links, directly or through them. Prints each
offending link or #include line and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Layers, lowest first; libraries on one line are peers and may not use each other.
LAYERS = [
    ["formats"],
    ["platform/com"],
    ["platform/os"],
    ["core"],
    ["platform/vrec", "platform/sgio", "platform/iscsi"],
    ["platform/imapi2"],
    ["platform/imapi2fs"],
    ["audio"],
    ["image"],
    ["mmc", "fs"],
    ["imapi"],
    ["jobs"],
    ["ui", "cli"],
]

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
LIBRARY_CALL = re.compile(r"(?:kestrila_add_library|add_library)\(\s*(kestrila_\w+)")
LINK_NAME = re.compile(r"\bkestrila_\w+")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def cmake_text(path):
    """The CMake file without comments."""
    return "\n".join(line.split("#", 1)[0] for line in path.read_text().splitlines())


def read_libraries():
    """folder (relative to src) -> (library name, names of the kestrila libraries it links)."""
    libraries = {}
    for cmake in SRC.rglob("CMakeLists.txt"):
        text = cmake_text(cmake)
        match = LIBRARY_CALL.search(text)
        if not match:
            continue
        name = match.group(1)
        links = set()
        for call in re.finditer(r"(kestrila_add_library\([^)]*\)|target_link_libraries\(\s*" + name + r"\b[^)]*\))",
                                text, re.S):
            links.update(n for n in LINK_NAME.findall(call.group(1)) if n != name)
        libraries[cmake.parent.relative_to(SRC).as_posix()] = (name, links)
    return libraries


def layer_of(folder):
    for rank, peers in enumerate(LAYERS):
        if folder in peers:
            return rank
    return None


def library_folder(path, libraries):
    """The library folder a file under src belongs to (its nearest folder with a library)."""
    folder = path.parent.relative_to(SRC)
    while True:
        key = folder.as_posix()
        if key in libraries:
            return key
        if key in ("", "."):
            return None
        folder = folder.parent


def main():
    libraries = read_libraries()
    by_name = {name: folder for folder, (name, _) in libraries.items()}
    problems = []

    for folder, (name, links) in sorted(libraries.items()):
        rank = layer_of(folder)
        if rank is None:
            problems.append(f"src/{folder}: library {name} has no place in the layer table of {sys.argv[0]}")
            continue
        for link in sorted(links):
            target = by_name.get(link)
            if target is None:
                continue  # a test or benchmark helper, not a layer
            if layer_of(target) is None or layer_of(target) >= rank:
                problems.append(f"src/{folder}/CMakeLists.txt: {name} links {link}, which is not in a lower layer")

    closure = {}

    def reachable(name):
        if name not in closure:
            closure[name] = set()
            for link in libraries[by_name[name]][1]:
                if link in by_name:
                    closure[name] |= {link} | reachable(link)
        return closure[name]

    for source in sorted(list(SRC.rglob("*.cpp")) + list(SRC.rglob("*.h"))):
        own = library_folder(source, libraries)
        if own is None:
            continue
        own_name = libraries[own][0]
        allowed = {own_name} | reachable(own_name)
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = SRC / match.group(1)
            if not header.exists():
                continue  # generated or a sibling header written without its folder
            target = library_folder(header, libraries)
            if target is None or libraries[target][0] in allowed:
                continue
            problems.append(f"{source.relative_to(ROOT)}:{number}: {line.strip()}  "
                            f"({own_name} does not link {libraries[target][0]})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} dependencies point the wrong way", file=sys.stderr)
        return 1
    print(f"check-layers: {len(libraries)} libraries, every dependency points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
