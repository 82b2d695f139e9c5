#!/usr/bin/env python3
"""README.md names only what exists.

The rule, for every `code span` of README.md outside fenced blocks (a span with blanks, a command,
is taken by its first word), and for every relative link target:
- a path: it holds a "/" or ends in a source file's extension (.cpp .h .py .sh .cmake .mjs .cases
  .inc .in .rules .nsh .json .md). It must exist in the repository, as given from its top, or, for a
  bare file name, somewhere under it. Left alone: what the build or a run makes (build/...), the
  system's own paths (/..., ~...), and spans with a placeholder or a command's syntax (< > * = : $ %).
- a C++ name: a CamelCase or lowerCamel identifier, or one qualified with "::". Its last part must be
  a whole word in a file under src/, sim/, station/ or tests/ (the standard library's std:: aside).

Usage: readme_names.py --source <repository>
"""

import argparse
import os
import re
import sys

EXTENSIONS = (".cpp", ".h", ".py", ".sh", ".cmake", ".mjs", ".cases", ".inc", ".in", ".rules",
              ".nsh", ".json", ".md")
CODE_FOLDERS = ("src", "sim", "station", "tests")
SKIPPED_FOLDERS = {".git", "build", "node_modules"}
PLACEHOLDER = re.compile(r"[<>*=:$%]")
CPP_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
CAMEL = re.compile(r"^(?:[A-Z][a-z0-9]+[A-Z]|[a-z][a-z0-9]*[A-Z])")


def spans(text):
    """The code spans outside fenced blocks, and the relative targets of links."""
    outside = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    found = [span.strip() for span in re.findall(r"`([^`\n]+)`", outside)]
    links = [target for target in re.findall(r"\]\(([^)\s]+)\)", outside) if "://" not in target]
    return found, links


def is_path(token):
    return "/" in token or token.endswith(EXTENSIONS)


def skipped_path(token):
    return token.startswith(("build/", "/", "~", "-")) or bool(PLACEHOLDER.search(token))


def is_cpp_name(token):
    return bool(CPP_NAME.match(token)) and ("::" in token or bool(CAMEL.match(token)))


def tree_files(source):
    for folder, folders, files in os.walk(source):
        folders[:] = [name for name in folders if name not in SKIPPED_FOLDERS]
        for name in files:
            yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    source = parser.parse_args().source
    with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
        found, links = spans(readme.read())

    names = {os.path.basename(path) for path in tree_files(source)}
    code = ""
    for folder in CODE_FOLDERS:
        for path in tree_files(os.path.join(source, folder)):
            with open(path, encoding="utf-8", errors="replace") as file:
                code += file.read() + "\n"

    stale = []
    checked = 0
    for span in found + links:
        token = span.split()[0]
        if is_path(token):
            if skipped_path(token):
                continue
            checked += 1
            if "/" in token.rstrip("/"):
                exists = os.path.exists(os.path.join(source, token))
            else:
                exists = os.path.exists(os.path.join(source, token)) or token.rstrip("/") in names
            if not exists:
                stale.append(f"path {token}: not in the repository")
        elif is_cpp_name(token) and not token.startswith("std::"):
            checked += 1
            last = token.split("::")[-1]
            if not re.search(r"\b" + re.escape(last) + r"\b", code):
                stale.append(f"name {token}: not in {', '.join(CODE_FOLDERS)}")

    for line in sorted(set(stale)):
        print(f"README.md: {line}")
    print(f"README.md: {checked} paths and names checked, {len(set(stale))} stale")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
