#!/usr/bin/env python3
"""Fails, naming each one, when README.md or docs/*.md names a command that does not exist or links to nothing.

check_docs.py SOURCE BUILD [--no-benchmarks]

A `scripts/…` command must be an executable file of the source tree; a `build/…` program (under build/bench,
build/tools or build/plugin, the folders of what the build makes) must be in the build tree BUILD, where "…" stands
for any folders. Other build/ paths are what scripts and tests write when they run. A relative link must name a file
of the source tree and, after a #, one of its headings.
"""
import pathlib
import re
import sys

PROGRAM_FOLDERS = ("bench", "tools", "plugin")
QUOTED = re.compile(r'"((?:scripts|build)/[^"]+)"')
BARE = re.compile(r'(?<![\w./-])((?:scripts|build)/[^\s"\'`)\],;:]*)')
CODE = re.compile(r"```.*?```|`[^`\n]+`", re.DOTALL)
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+\s+(.*?)\s*#*\s*$", re.MULTILINE)


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def named_paths(text):
    """Each path a code span or block names, with the words after it on its line: a name with a space in it
    ("Tavrel 3") may be written unquoted."""
    for block in CODE.findall(text):
        for path in QUOTED.findall(block):
            yield path, ()
        for line in QUOTED.sub(" ", block).splitlines():
            for found in BARE.finditer(line):
                yield found.group(1), tuple(line[found.end():].split()[:2])


def check_path(path, following, source, build, benchmarks):
    path = path.rstrip(".")
    if path.startswith("scripts/"):
        target = source / path
        if not target.is_file():
            return "names " + path + ", which is not a file"
        if not target.stat().st_mode & 0o111:
            return "names " + path + ", which is not executable"
        return None
    parts = path.split("/")
    if len(parts) < 3 or parts[1] not in PROGRAM_FOLDERS or (parts[1] == "bench" and not benchmarks):
        return None
    pattern = "/".join("**" if part == "…" else part for part in parts[1:]).rstrip("/")
    longer = [" ".join((pattern,) + following[:count]) for count in range(len(following) + 1)]
    if not any(True for candidate in longer for _ in build.glob(candidate.rstrip("`.,;:"))):
        return "names " + path + ", which the build does not make"
    return None


def check_links(doc, text, source):
    for target in LINK.findall(CODE.sub("", text)):
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, fragment = target.partition("#")
        linked = (doc.parent / file_part).resolve() if file_part else doc.resolve()
        if not linked.exists() or source.resolve() not in linked.parents:
            yield "links to " + target + ", which is not a file of the project"
        elif fragment:
            if linked.suffix != ".md":
                yield "links to " + target + ", an anchor in a file that is not Markdown"
            elif fragment not in {anchor(h) for h in HEADING.findall(CODE.sub("", linked.read_text()))}:
                yield "links to " + target + ", a heading that " + file_part + " does not have"


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    benchmarks = "--no-benchmarks" not in sys.argv[3:]
    docs = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    faults = []
    for doc in docs:
        text = doc.read_text()
        name = doc.relative_to(source)
        for path, following in sorted(set(named_paths(text))):
            fault = check_path(path, following, source, build, benchmarks)
            if fault:
                faults.append(f"{name} {fault}")
        faults.extend(f"{name} {fault}" for fault in check_links(doc, text, source))
    for fault in faults:
        print(fault)
    print(f"{len(docs)} documents checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
