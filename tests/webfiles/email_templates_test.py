"""Every name of the built-in e-mail and message group has its file under
webfiles/files/, with content its consumer reads: the .htm templates parse
as balanced HTML (html.parser; void elements aside), the .txt ones are
non-empty text.

Usage: email_templates_test.py SOURCE_ROOT"""

import html.parser
import os
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class balance(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.problems = [], []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.open or self.open[-1] != tag:
            self.problems.append("</%s> closes %r" % (tag, self.open[-1:] or None))
        else:
            self.open.pop()


def group_names(path, group):
    names, current = [], None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            current = line.strip("[]")
        elif current == group:
            names.append(line)
    return names


def main(root):
    names = group_names(os.path.join(root, "webfiles", "embedded_names.txt"), "email_templates")
    problems = []
    if len(names) != 18:
        problems.append("the e-mail group holds %d names, not 18" % len(names))
    for name in names:
        path = os.path.join(root, "webfiles", "files", name)
        if not os.path.isfile(path):
            problems.append("%s: no file" % name)
            continue
        text = open(path, encoding="utf-8").read()
        if not text.strip():
            problems.append("%s: empty" % name)
        elif name.endswith(".htm"):
            parser = balance()
            parser.feed(text)
            parser.close()
            if parser.problems or parser.open or "<html" not in text.lower():
                problems.append("%s: %s, left open %s" % (name, parser.problems, parser.open))
    for problem in problems:
        print(problem)
    print("%d e-mail and message templates, %d problems" % (len(names), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
