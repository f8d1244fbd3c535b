#!/usr/bin/env python3
"""Runs the example sessions of the user documents and checks them.

Every fenced block with the info string "console" in the given Markdown files
is a terminal session: "$ " starts a command, "> " continues it (a
here-document, say), and every other line is output the command prints,
standard output and standard error together. The sessions of one document run
in order in one shell, in a fresh copy of the sample folder that
make_sample_level writes, with the built tavrole-cook first on PATH. Each
command's output must match its block exactly. A command's exit status must
be 0 unless the next command is "echo $?", whose expected output then states
it.

Usage: doc_examples.py --cook TAVROLE_COOK --sample-maker MAKE_SAMPLE_LEVEL DOC.md...
"""
import argparse
import difflib
import os
import shutil
import subprocess
import sys
import tempfile


def read_sessions(path):
    """Returns [(command, expected output lines, line number)] of a document's console blocks."""
    steps = []
    in_console = False
    with open(path, encoding="utf-8") as doc:
        for number, raw in enumerate(doc, 1):
            line = raw.rstrip("\n")
            fence = line.strip()
            if not in_console:
                if fence == "```console":
                    in_console = True
                continue
            if fence == "```":
                in_console = False
                continue
            if line.startswith("$ "):
                steps.append([line[2:], [], number])
            elif line.startswith("> ") and steps and not steps[-1][1]:
                steps[-1][0] += "\n" + line[2:]
            elif steps:
                steps[-1][1].append(line)
            else:
                raise SystemExit(f"{path}:{number}: output before the first command of a console block")
    if in_console:
        raise SystemExit(f"{path}: unterminated console block")
    return steps


def session_script(steps, results):
    """A bash script that runs every command, keeping its output and exit status in results/N.out and N.rc."""
    lines = []
    for index, (command, _, _) in enumerate(steps):
        out = os.path.join(results, f"{index}.out")
        rc = os.path.join(results, f"{index}.rc")
        lines.append("{\n" + command + "\n} >" + shlex_quote(out) + " 2>&1")
        lines.append(f"status=$?; echo $status >{shlex_quote(rc)}; (exit $status)")
    return "\n".join(lines) + "\n"


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def check_document(path, sample, cook, scratch):
    """Runs one document's sessions; returns the list of failure reports."""
    steps = read_sessions(path)
    if not steps:
        return [f"{path}: no console examples found"]
    work = tempfile.mkdtemp(prefix="doc-", dir=scratch)
    folder = os.path.join(work, "sample")
    shutil.copytree(sample, folder)
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    os.symlink(cook, os.path.join(bin_dir, "tavrole-cook"))
    results = os.path.join(work, "results")
    os.mkdir(results)
    script = os.path.join(work, "session.sh")
    with open(script, "w", encoding="utf-8") as out:
        out.write(session_script(steps, results))
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
    subprocess.run(["bash", script], cwd=folder, env=env, stdin=subprocess.DEVNULL, check=False)

    failures = []
    for index, (command, expected, number) in enumerate(steps):
        where = f"{path}:{number}: $ {command.splitlines()[0]}"
        try:
            with open(os.path.join(results, f"{index}.out"), encoding="utf-8", errors="replace") as out:
                actual = out.read().splitlines()
            with open(os.path.join(results, f"{index}.rc"), encoding="utf-8") as rc:
                status = int(rc.read())
        except OSError:
            failures.append(f"{where}\n  did not run")
            continue
        if actual != expected:
            diff = "\n".join(difflib.unified_diff(expected, actual, "documented", "printed", lineterm=""))
            failures.append(f"{where}\n{diff}")
        followed_by_status = index + 1 < len(steps) and steps[index + 1][0] == "echo $?"
        if status != 0 and not followed_by_status:
            failures.append(f"{where}\n  exited with {status}; the document shows no exit status, so it must be 0")
    print(f"{path}: {len(steps)} commands, {len(failures)} failures")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cook", required=True, help="the tavrole-cook binary")
    parser.add_argument("--sample-maker", required=True, help="the make_sample_level binary")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="tavrole-doc-examples-")
    try:
        sample = os.path.join(scratch, "sample")
        subprocess.run([os.path.abspath(args.sample_maker), sample], check=True)
        failures = []
        for document in args.documents:
            failures += check_document(document, sample, os.path.abspath(args.cook), scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
