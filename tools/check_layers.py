#!/usr/bin/env python3
"""Checks the include layering of src/ and that the CMake link lists follow it.

Every folder of src/ has a rank; a file may include headers of its own folder and
of folders ranked below it, never above. Folders of one rank stand side by side
and never include each other (text and zlib, crypto and html, the two front ends
app and cli). libcurl stays inside src/inet, Qt inside src/app and src/progress/qt.
Every include naming one of our folders counts, whether written with quotes or
angle brackets, or as a path relative to the file ("../app/x.h").

When a CMakeLists.txt stands beside SRC_DIR, each folder's WK_DEPS_<folder> list
in it must name exactly the libraries of the folders that the folder includes: a
library it includes from but does not link, or links but includes nothing from,
is reported too.

    tools/check_layers.py [SRC_DIR]      (default: the src/ of this repository)

Prints one line per violation and exits 1 if there is any, 0 otherwise.
"""
import os
import re
import sys

# Folders in the order they build on one another: a folder may include its own
# headers and those of lower ranks.
RANKS = {
    "platform": 0,
    "framework": 1,
    "text": 2,
    "zlib": 2,
    "crypto": 3,
    "html": 3,
    "http": 4,
    "inet": 5,
    "engine": 6,
    "components": 7,
    "state": 8,
    "progress": 9,
    "progress/qt": 10,
    "app": 11,
    "cli": 11,
}
CURL_ALLOWED = {"inet"}
QT_ALLOWED = {"app", "progress/qt"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# <QWidget>, <QtWidgets/QWidget>, <qglobal.h>.
QT_HEADER = re.compile(r"^(Q[A-Za-z0-9]+|Qt[A-Za-z]+/.*|q[a-z0-9_]+\.h)$")
NOT_QT = {"quadmath.h"}
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def folder_of_rel(rel):
    """The ranked folder a path relative to src/ lies in, else its first part ("" for
    a file of src/ itself)."""
    parts = rel.split("/")
    if len(parts) >= 3 and "/".join(parts[:2]) in RANKS:
        return "/".join(parts[:2])
    return parts[0] if len(parts) >= 2 else ""


def included_folder(name, kind, path, src):
    """The folder of src/ whose header an include names as the compiler finds it,
    None for a header that is not ours (system, libraries), or ".." for one
    outside src/. Quoted names are looked for beside the file first."""
    if kind == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
        if name.startswith(".") or os.path.exists(beside):
            rel = os.path.relpath(beside, src).replace(os.sep, "/")
            return ".." if rel.startswith("../") else folder_of_rel(rel)
    folder = folder_of_rel(name)
    return folder if folder in RANKS else None


def source_lines(path):
    """The file's lines with block comments blanked (line numbers kept)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    return text.split("\n")


def check_file(path, src, shown, uses):
    """Problems of one file; adds the folders it includes to uses[its folder]."""
    rel = os.path.relpath(path, src).replace(os.sep, "/")
    here = folder_of_rel(rel)
    if here not in RANKS:
        return ["%s: folder src/%s has no rank in the layer order" % (shown(path), here)]
    problems = []
    for number, line in enumerate(source_lines(path), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        kind, name = m.groups()
        where = "%s:%d" % (shown(path), number)
        if name.startswith("curl/") and here not in CURL_ALLOWED:
            problems.append("%s: libcurl outside src/inet: %s" % (where, name))
        if kind == "<" and QT_HEADER.match(name) and name not in NOT_QT and here not in QT_ALLOWED:
            problems.append("%s: Qt outside src/app and src/progress/qt: %s" % (where, name))
        there = included_folder(name, kind, path, src)
        if there is None or there == here:
            continue
        if there == "..":
            problems.append("%s: %s includes from outside src/: %s" % (where, here, name))
        elif there not in RANKS:
            problems.append("%s: %s is in no folder with a rank: %s" % (where, name, "src/" + there))
        elif RANKS[there] == RANKS[here]:
            problems.append("%s: %s and %s stand side by side and must not include each other: %s"
                            % (where, here, there, name))
        elif RANKS[there] > RANKS[here]:
            problems.append("%s: %s includes upwards from %s: %s" % (where, here, there, name))
        else:
            uses.setdefault(here, set()).add(there)
    return problems


def library_of(folder):
    return "wk_" + folder.replace("/", "_")


def declared_deps(cmake):
    """WK_DEPS_<folder> of a CMakeLists.txt: folder -> the folders whose libraries it
    names (other entries, such as OpenSSL::SSL, are not ours)."""
    with open(cmake, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    folders = {library_of(d): d for d in RANKS}
    deps = {}
    for m in re.finditer(r"\b(?:set|list)\(\s*(?:APPEND\s+)?WK_DEPS_(\w+)([^)]*)\)", text):
        folder = next((d for d in RANKS if library_of(d) == "wk_" + m.group(1)), None)
        if folder is None:
            continue
        names = deps.setdefault(folder, set())
        for token in m.group(2).split():
            if token in folders:
                names.add(folders[token])
    return deps


def check_links(uses, deps, folders, cmake_shown):
    problems = []
    for folder in sorted(folders, key=lambda d: (RANKS[d], d)):
        if folder not in deps:
            problems.append("%s: no WK_DEPS_%s for src/%s" % (cmake_shown, folder.replace("/", "_"), folder))
            continue
        included, linked = uses.get(folder, set()), deps[folder]
        for d in sorted(included - linked):
            problems.append("%s: src/%s includes %s but WK_DEPS_%s does not name %s"
                            % (cmake_shown, folder, d, folder.replace("/", "_"), library_of(d)))
        for d in sorted(linked - included):
            problems.append("%s: WK_DEPS_%s names %s but src/%s includes nothing of src/%s"
                            % (cmake_shown, folder.replace("/", "_"), library_of(d), folder, d))
    return problems


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(root, "src"))
    base = os.path.dirname(src)

    def shown(path):
        return os.path.relpath(path, base)

    problems, uses, folders = [], {}, set()
    for dirpath, dirnames, files in os.walk(src):
        dirnames.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                problems += check_file(path, src, shown, uses)
                folder = folder_of_rel(os.path.relpath(path, src).replace(os.sep, "/"))
                if folder in RANKS:
                    folders.add(folder)
    cmake = os.path.join(base, "CMakeLists.txt")
    if os.path.isfile(cmake):
        problems += check_links(uses, declared_deps(cmake), folders, shown(cmake))
    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d problem(s) with the layer order" % len(problems))
        return 1
    print("check_layers: every include of %s keeps the layer order" % shown(src))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
