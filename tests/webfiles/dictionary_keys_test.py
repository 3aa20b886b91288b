"""Every dictionary key the sources ask for has a text in every language of
dict.txt: the {lng key} markers and the "{ssi li key}" and "{ssi button
key}" commands of the built-in files under webfiles/files/ (the area of a
marker is the name of the file it stands in), and the look-ups the C++
code makes with a literal area and item. A key counts as present in a
language when the dictionary would find it without falling back to
another language: in its own area, in the area the item names before
"#", or in the shared (empty) area; "{}", an explicit empty text, counts.

Usage: dictionary_keys_test.py SOURCE_ROOT"""

import os
import re
import sys


def read_dictionary(path):
    """(languages, {(area, item, language): text}) as the server reads the
    file: tab-separated fields, double-quote quoting with "" for a quote,
    the area carried over from the line before when empty."""
    text = open(path, encoding="utf-8").read()
    lines, line, quoted, i = [], "", False, 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            if quoted and text[i + 1:i + 2] == '"':
                line += '""'
                i += 2
                continue
            quoted = not quoted
        if ch == "\n" and not quoted:
            lines.append(line.strip("\r\n"))
            line = ""
        else:
            line += ch
        i += 1
    if line:
        lines.append(line.strip("\r\n"))

    def fields(line):
        out, i = [], 0
        while i <= len(line):
            if line[i:i + 1] == '"':
                j, value = i + 1, ""
                while j < len(line):
                    if line[j] == '"' and line[j + 1:j + 2] == '"':
                        value += '"'
                        j += 2
                    elif line[j] == '"':
                        break
                    else:
                        value += line[j]
                        j += 1
                end = line.find("\t", j)
                out.append(value)
            else:
                end = line.find("\t", i)
                out.append(line[i:] if end < 0 else line[i:end])
            if end < 0:
                break
            i = end + 1
        return out

    languages = [f for f in fields(lines[0])[2:] if f]
    entries, area = {}, ""
    for line in lines[1:]:
        f = fields(line)
        if f and f[0]:
            area = f[0]
        if len(f) < 2 or not f[1]:
            continue
        for n, language in enumerate(languages):
            value = f[2 + n] if len(f) > 2 + n else ""
            if value:
                entries[(area.lower(), f[1].lower(), language)] = value
    return languages, entries


def present(entries, area, item, language):
    area, item = area.lower(), item.lower()
    if (area, item, language) in entries or ("", item, language) in entries:
        return True
    parts = [p for p in item.split("#") if p]
    return len(parts) > 1 and (parts[0], parts[1], language) in entries


MARKERS = [
    (re.compile(r"\{lng\s+([^}\s]+)[^}]*\}"), None),
    (re.compile(r"\{ssi\s+li\s+([^}\s]+)[^}]*\}"), None),
    (re.compile(r"\{ssi\s+button\s+([^}\s]+)[^}]*\}"), "button"),
]
# Look-ups in the C++ code: translate (str("area") or str(), str("item"), ...).
CODE_LOOKUP = re.compile(
    r'\b(?:translate|translate_if_present|dictionary_lookup)\s*\(\s*str\(\s*(?:"([^"]*)")?\s*\)\s*,\s*str\(\s*"([^"]+)"\s*\)')
# Helpers that look their key up in the shared area.
SHARED_AREA_HELPERS = re.compile(
    r'\b(?:failure_text|shared_text|caption_of)\s*\(\s*"([^"]+)"|\b(?:session_text|filled_text)\s*\(\s*call\s*,\s*"([^"]+)"'
    r'|\b(?:report_result|report_error|session_message)\s*\(\s*[\w.*]+\s*,\s*"([^"]+)"')
# The helpers that carry the English text beside the item, for a dictionary
# that lacks it: that text is the dictionary's English one.
LITERAL = r'"(?:[^"\\]|\\.)*"'
ENGLISH_BESIDE = re.compile(
    r'\b(?:shared_text|caption_of)\s*\(\s*"([^"]+)"\s*,\s*((?:' + LITERAL + r'\s*)+)[,)]'
    r'|\b(?:session_text|filled_text)\s*\(\s*call\s*,\s*"([^"]+)"\s*,\s*((?:' + LITERAL + r'\s*)+)[,)]'
    r'|\b(?:report_result|report_error|session_message)\s*\(\s*[\w.*]+\s*,\s*"([^"]+)"\s*,\s*((?:' + LITERAL +
    r'\s*)+)[,)]', re.S)


def literal_text(literals):
    """The text of adjacent C++ string literals (the escapes of the texts
    the helpers carry: a quote and a backslash)."""
    return "".join(re.sub(r'\\(.)', r"\1", part[1:-1]) for part in re.findall(LITERAL, literals))


def asked_keys(root):
    """{(area, item): [where asked]}"""
    keys = {}
    files = os.path.join(root, "webfiles", "files")
    for folder, _, names in os.walk(files):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, files).replace(os.sep, "/")
            if relative == "dict.txt" or not relative.endswith((".htm", ".txt", ".js", ".css", ".xml", ".csv")):
                continue
            text = open(path, encoding="utf-8", errors="replace").read()
            for pattern, area in MARKERS:
                for match in pattern.finditer(text):
                    keys.setdefault((area or relative, match.group(1)), []).append(relative)
    for path, where, text in code_files(root):
        for match in CODE_LOOKUP.finditer(text):
            keys.setdefault((match.group(1) or "", match.group(2)), []).append(where)
        for match in SHARED_AREA_HELPERS.finditer(text):
            keys.setdefault(("", match.group(1) or match.group(2) or match.group(3)), []).append(where)
    return keys


def code_files(root):
    """(path, path from the root, text) of the C++ sources outside tests/
    and webfiles/."""
    for top in sorted(os.listdir(root)):
        folder = os.path.join(root, top)
        if not os.path.isdir(folder) or top.startswith((".", "build")) or top in ("tests", "webfiles"):
            continue
        for base, _, names in os.walk(folder):
            for name in names:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(base, name)
                    yield path, os.path.relpath(path, root), open(path, encoding="utf-8", errors="replace").read()


def english_beside(root):
    """{item: [(English text the code carries, where)]} of the shared-area
    helpers."""
    found = {}
    for _, where, text in code_files(root):
        for m in ENGLISH_BESIDE.finditer(text):
            item = m.group(1) or m.group(3) or m.group(5)
            english = m.group(2) or m.group(4) or m.group(6)
            found.setdefault(item, []).append((literal_text(english), where))
    return found


def main(root):
    languages, entries = read_dictionary(os.path.join(root, "webfiles", "files", "dict.txt"))
    problems = []
    if languages[:2] != ["en", "de"]:
        problems.append("dict.txt's languages begin with en and de: %s" % languages)
    keys = asked_keys(root)
    if len(keys) < 100:
        problems.append("the sources ask for %d keys only: the search is broken" % len(keys))
    for (area, item), where in sorted(keys.items()):
        missing = [language for language in ("en", "de") if not present(entries, area, item, language)]
        if missing:
            problems.append("%s %s: no %s text (asked by %s)" % (area or "(shared)", item, "/".join(missing),
                                                                ", ".join(sorted(set(where)))))
    for item, uses in sorted(english_beside(root).items()):
        stored = entries.get(("", item.lower(), "en"))
        for english, where in uses:
            if stored is not None and stored != english:
                problems.append("(shared) %s: %s carries %r, dict.txt says %r" % (item, where, english, stored))
    for problem in problems:
        print(problem)
    print("%d keys asked, %d without a text" % (len(keys), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
