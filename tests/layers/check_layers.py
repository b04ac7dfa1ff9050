#!/usr/bin/env python3
"""Keeps the source folders layered: a folder includes only the folders below it, feature folders never
include each other or app/, and only the platform files and the window backend include operating-system
or toolkit headers. The platform layer's backend-private headers (posix.*, and the process backend that
the child-process service wraps) stay in the folders that need them. Of the window backend, the toolkit's
files (gtk.*) reach no header of the web engine, whether they include it themselves or through a header of
ours (a wkg.* header that includes the engine's).

Usage: check_layers.py [SRC_DIR]   (default: the repository's src/). Prints each offending include and
exits 1 when there is one.
"""
import fnmatch
import os
import re
import sys

# Lower rank first; a folder may include its own folder and any folder of a lower rank. Folders of one rank
# stand side by side and include none of each other: the child-process service knows no settings.
RANKS = {
    "core": 0,
    "platform": 1,
    "config": 2,
    "proc": 2,
    "media": 3,
    "net": 3,
    "shell": 4,
    "render": 5,
    "bridge": 5,
    "clip_edit": 5,
    "shopping": 5,
    "acquire": 5,
    "app": 6,
}
MAIN_RANK = 7

# Libraries of the stack that are not the operating system's, and the folders that may use each.
LIBRARIES = {
    "fmt/": None,  # everywhere
    "nlohmann/": None,
    "boost/": {"bridge"},
    "curl/": {"net"},
}

# Headers of ours that belong to the platform layer's backends (shell patterns), and the only folders that
# may include each: the rest reaches the system through the neutral headers and the child-process service.
PRIVATE_HEADERS = {
    "platform/posix.*.hpp": ("platform",),
    "platform/process.hpp": ("platform", "proc"),
}

# The web engine's headers, which belong to its files (wkg.*) and never to the toolkit's (gtk.*).
ENGINE_HEADERS = ("webkit2/", "webkit/", "JavaScriptCore/", "jsc/", "libsoup/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_backend_file(folder, name):
    """Files that may include operating-system and toolkit headers."""
    if folder == "platform":
        return True
    return folder == "shell" and (name.startswith("gtk.") or name.startswith("wkg."))


def is_toolkit_file(name):
    return name.startswith("gtk.")


def includes_of(path):
    """(line number, quote, header) of every include of a file."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                out.append((number, m.group(1), m.group(2)))
    return out


def engine_header_through(src, header, seen):
    """The engine header that a header of ours brings in, directly or through the headers it includes."""
    path = os.path.join(src, header)
    if header in seen or not os.path.isfile(path):
        return None
    seen.add(header)
    for _number, quote, included in includes_of(path):
        if quote == "<" and included.startswith(ENGINE_HEADERS):
            return included
        if quote == '"' and "/" in included:
            found = engine_header_through(src, included, seen)
            if found is not None:
                return found
    return None


def is_standard_header(header):
    # C++ standard headers have no extension and no folder: <string>, <cstdio>, <filesystem>.
    return "." not in header and "/" not in header


def check_file(src, path):
    rel = os.path.relpath(path, src)
    parts = rel.split(os.sep)
    if len(parts) == 1:
        folder, rank = None, MAIN_RANK
    else:
        folder = parts[0]
        if folder not in RANKS:
            return [f"{rel}: folder {folder}/ has no place in the layer order"]
        rank = RANKS[folder]
    name = parts[-1]
    problems = []
    engine_seen = set()
    for number, quote, header in includes_of(path):
        where = f"{rel}:{number}: #include {quote}{header}{'>' if quote == '<' else quote}"
        if quote == '"':
            target = header.split("/")[0] if "/" in header else None
            if target is None:
                continue  # generated text pulled in by the window backend
            if target not in RANKS:
                problems.append(f"{where}: unknown folder {target}/")
                continue
            if folder != target and RANKS[target] >= rank:
                problems.append(f"{where}: {folder or 'main'} may not include {target}/")
            private = next((p for p in PRIVATE_HEADERS if fnmatch.fnmatchcase(header, p)), None)
            if private is not None and folder not in PRIVATE_HEADERS[private]:
                owners = " and ".join(f"{f}/" for f in PRIVATE_HEADERS[private])
                problems.append(f"{where}: {private} is private to {owners}")
            if is_toolkit_file(name):
                engine = engine_header_through(src, header, engine_seen)
                if engine is not None:
                    problems.append(f"{where}: brings in the web engine's <{engine}>, which a gtk.* file may "
                                    "not include")
            continue
        if is_standard_header(header):
            continue
        library = next((p for p in LIBRARIES if header.startswith(p)), None)
        if library is not None:
            allowed = LIBRARIES[library]
            if allowed is not None and folder not in allowed:
                problems.append(f"{where}: {library} belongs to {', '.join(sorted(allowed))}/")
            continue
        if not is_backend_file(folder, name):
            problems.append(f"{where}: operating-system and toolkit headers belong to platform/ and the "
                            "window backend")
        elif is_toolkit_file(name) and header.startswith(ENGINE_HEADERS):
            problems.append(f"{where}: the web engine's headers belong to the wkg.* files, not to a gtk.* file")
    return problems


def check_tree(src):
    problems = []
    for root, _dirs, files in os.walk(src):
        for file in sorted(files):
            if file.endswith((".cpp", ".hpp", ".h", ".inc")):
                problems += check_file(src, os.path.join(root, file))
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "src")
    problems = check_tree(os.path.abspath(src))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
