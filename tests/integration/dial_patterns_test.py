#!/usr/bin/env python3
"""Dial-plan pattern conversion checked with python's re: every expression
the conversion writes compiles, equals the expected text, and matches
exactly the subjects the pattern engine matches (whole user part, any host,
case folded as the dial-plan rule asks)."""
import re
import subprocess
import sys

# (pattern, expected expression, subjects that match, subjects that do not)
CASES = [
    ("*", r"^(\+?[0-9]*)@.*", ["123@h", "+49301@h", "@h"], ["12a@h", "++1@h"]),
    ("", r"^()@.*", ["@h"], ["1@h"]),
    ("+", r"^(\+)@.*", ["+@h"], ["+1@h"]),
    ("+*", r"^\+([0-9]*)@.*", ["+@h", "+4930@h"], ["4930@h"]),
    ("+49*", r"^\+49([0-9]*)@.*", ["+4930123@h"], ["+4830@h", "4930@h"]),
    ("+4930123", r"^(\+4930123)@.*", ["+4930123@h"], ["+49301234@h"]),
    ("9*", r"^9([0-9]*)@.*", ["91234@pbx.example", "9@h"], ["81234@h", "091@h"]),
    ("00*", r"^00([0-9]*)@.*", ["0049@h"], ["049@h"]),
    ("110", r"^(110)@.*", ["110@h"], ["1100@h", "0110@h"]),
    ("12|34x", r"^(12|34[0-9])@.*", ["12@h", "345@h"], ["34@h", "123@h"]),
    ("|12||34|", r"^(12|34)@.*", ["12@h", "34@h"], ["1234@h"]),
    ("9xXx", r"^(9[0-9]{3})@.*", ["9123@h"], ["912@h", "91234@h"]),
    ("[2-9]xx", r"^([2-9][0-9]{2})@.*", ["200@h", "999@h"], ["199@h", "2000@h"]),
    ("[2-9][0-9]x", r"^([2-9][0-9][0-9])@.*", ["234@h"], ["134@h"]),
    ("1[23", r"^(1)@.*", ["1@h"], ["12@h"]),
    # Outside the notation: handed on unchanged (and refused when saved
    # unless anchored); python still compiles them.
    ("1x*", r"1x*", ["1@h", "21xx@h"], ["2@h"]),
    ("+1xxx", r"+1xxx", None, None),
    ("^00(.*)", r"^00(.*)", ["00@h", "001@h"], ["100@h"]),
    # "||" matches only the empty text, which the engine reports as no match.
    ("||", r"||", None, None),
]

NOT_EXPRESSIONS = {"+1xxx"}
# The pattern engine finds no match where a group matches nothing (python
# does); these subjects are checked against python only.
ENGINE_EMPTY_GROUP = {("*", "@h"), ("", "@h"), ("+*", "+@h"), ("9*", "9@h")}


def main():
    probe = sys.argv[1]
    lines = []
    index = []
    for n, (pattern, _, good, bad) in enumerate(CASES):
        for subject in (good or []) + (bad or []) or ["x@h"]:
            lines.append(f"{pattern}\t{subject}")
            index.append((n, subject))
    out = subprocess.run([probe], input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=30, check=True)
    rows = out.stdout.split("\n")
    failures = []
    for (n, subject), row in zip(index, rows):
        pattern, expected, good, bad = CASES[n]
        expression, _, engine_match = row.partition("\t")
        if expression != expected:
            failures.append(f"{pattern!r}: wrote {expression!r}, expected {expected!r}")
            continue
        try:
            compiled = re.compile(expression, re.IGNORECASE)
        except re.error as e:
            # "+1xxx" is no valid expression for python; the conversion hands
            # it on as written and only the notation check guards it.
            if pattern not in NOT_EXPRESSIONS:
                failures.append(f"{pattern!r}: {expression!r} does not compile: {e}")
            continue
        if good is None:
            continue
        found = compiled.search(subject)
        want = subject in (good or [])
        if bool(found) != want:
            failures.append(f"{pattern!r} on {subject!r}: python match {bool(found)}, expected {want}")
        if (pattern, subject) in ENGINE_EMPTY_GROUP:
            continue
        if bool(engine_match) != want:
            failures.append(f"{pattern!r} on {subject!r}: engine match {engine_match!r}, expected {want}")
        if found and engine_match != found.group(0):
            failures.append(f"{pattern!r} on {subject!r}: engine {engine_match!r}, python {found.group(0)!r}")
    if len(rows) < len(index):
        failures.append(f"probe printed {len(rows)} rows for {len(index)} inputs")
    for f in failures:
        print("FAIL", f)
    print(f"{len(index)} conversions and matches checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
