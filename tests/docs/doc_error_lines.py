#!/usr/bin/env python3
"""Checks that the user documents list every error line the program can print.

Collects the message of every print_error call under src/ (a string literal,
or a named string constant of the same file) and requires each in every
document given: in a Markdown document as a table cell that starts with the
message in backticks, in a manual page as a ".B MESSAGE" line of its
diagnostics list. Also fails when no message is found, so that a change in
how errors are printed cannot make the check pass by finding nothing.

Usage: doc_error_lines.py SOURCE_DIR DOC...
"""
import os
import re
import sys

CALL = re.compile(r'\bprint_error\(\s*("(?:[^"\\]|\\.)*"|[A-Za-z_]\w*)\s*,')


def messages_in(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    found = set()
    for match in CALL.finditer(text):
        argument = match.group(1)
        if argument.startswith('"'):
            found.add(argument[1:-1])
            continue
        definition = re.search(r"\b" + argument + r'(?:\[\])?\s*=\s*("(?:[^"\\]|\\.)*")', text)
        if definition:
            found.add(definition.group(1)[1:-1])
        else:
            raise SystemExit(f"{path}: cannot resolve the message {argument}")
    return found


def documented(document, message):
    with open(document, encoding="utf-8") as doc:
        text = doc.read()
    if document.endswith(".md"):
        return "| `" + message in text
    return "\n.B " + message + "\n" in text


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    source_dir, documents = sys.argv[1], sys.argv[2:]
    messages = set()
    for folder, _, files in os.walk(os.path.join(source_dir, "src")):
        # The planner is a program of its own, with its own lines.
        if os.path.relpath(folder, os.path.join(source_dir, "src")).split(os.sep)[0] == "plan":
            continue
        for name in files:
            if name.endswith(".cpp"):
                messages |= messages_in(os.path.join(folder, name))
    if len(messages) < 10:
        raise SystemExit(f"only {len(messages)} error messages found under {source_dir}/src")
    missing = [(doc, m) for doc in documents for m in sorted(messages) if not documented(doc, m)]
    for doc, message in missing:
        print(f"{doc}: the error line \"{message}\" is not documented", file=sys.stderr)
    print(f"{len(messages)} error messages, {len(missing)} undocumented")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
