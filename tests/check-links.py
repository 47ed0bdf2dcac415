#!/usr/bin/env python3
"""Checks the links between the project's pages: every relative link of
README.md and docs/*.md names a file of the tree and, after a '#', a
heading of that page (as GitHub makes anchors of headings). Prints each
broken link and fails when there is one."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]


def Anchors(page):
    """The anchors of the headings of `page`, outside code blocks."""
    anchors, fenced = set(), False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#+ ", line):
            text = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return anchors


broken = []
for page in pages:
    text = re.sub(r"```.*?```", "", page.read_text(encoding="utf-8"), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            broken.append(f"{page.relative_to(root)}: {target}: no such file")
        elif anchor and linked.suffix == ".md" and anchor not in Anchors(linked):
            broken.append(f"{page.relative_to(root)}: {target}: no such heading")
for line in broken:
    print(line)
sys.exit(1 if broken else 0)
