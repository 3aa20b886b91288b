"""Every template command and loop, every form action and every AJAX action
the code registers is used by something built in, or is listed in
docs/templates.md as one for page authors only.

The names come from the registries themselves: the command tables of
web/templates/ (the block commands of the frame included), the loop types
of template_loops.cpp, the form actions that server/wiring.cpp registers
(each declared in web/actions/ or server/) and the actions and suggestion kinds that
web/actions/ajax_actions.cpp answers. A name counts as used when a file
under webfiles/files/ holds it as such ("{ssi NAME", "{loop start NAME",
a form field or link argument of that name, an AJAX request for it), or
when a link or page that the code itself generates does (the string
literals of the sources outside tests/).

docs/templates.md must also describe every template command and loop,
and list only names that exist under its page-author section.

Usage: reached_names_test.py SOURCE_ROOT"""

import os
import re
import sys
import urllib.parse

TEXT_ENDINGS = (".htm", ".html", ".js", ".xml", ".txt", ".css", ".cnf", ".csv", ".cfg")
AUTHORS_HEADING = "## For page authors only"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def template_commands(root):
    """(commands, loops): the words of the command tables and of the frame's
    block commands, and the loop types."""
    folder = os.path.join(root, "web", "templates")
    commands = set()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cpp"):
            continue
        text = read(os.path.join(folder, name))
        for table in re.findall(r"std::map<str, ssi_handler> commands = \{(.*?)\};", text, re.S):
            commands.update(re.findall(r'\{str\("([^"]+)"\),\s*\w+\}', table))
    frame = read(os.path.join(folder, "template_commands.cpp"))
    for function in ("run_outer_block", "run_variable_block"):
        body = re.search(r"bool %s\(.*?\n}\n" % function, frame, re.S)
        if not body:
            sys.exit("template_commands.cpp: %s not found" % function)
        commands.update(re.findall(r'word == "([^"]+)"', body.group(0)))
    loops_text = read(os.path.join(folder, "template_loops.cpp"))
    body = re.search(r"void expand_template_loop\(.*?\n}\n", loops_text, re.S)
    if not body:
        sys.exit("template_loops.cpp: expand_template_loop not found")
    loops = set(re.findall(r'type == "([^"]+)"', body.group(0)))
    if len(commands) < 50 or not loops:
        sys.exit("the command tables were not read: %d commands, %d loops" % (len(commands), len(loops)))
    return commands, loops


def form_actions(root):
    """The names of the form actions that the wiring registers."""
    wiring = read(os.path.join(root, "server", "wiring.cpp"))
    body = re.search(r"void register_form_actions\(\) \{(.*?)\n}\n", wiring, re.S)
    if not body:
        sys.exit("server/wiring.cpp: register_form_actions not found")
    registered = set(re.findall(r"&(\w+)_action\b", body.group(1)))
    declared = {}
    for folder in (os.path.join(root, "web", "actions"), os.path.join(root, "server")):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".cpp"):
                text = read(os.path.join(folder, name))
                for variable, action in re.findall(r'const form_action (\w+)_action\{"([^"]+)"', text):
                    declared[variable] = action
    missing = registered - set(declared)
    if missing or len(registered) < 50:
        sys.exit("form actions not found among the declarations: %s" % sorted(missing))
    return {declared[v] for v in registered}


def ajax_actions(root):
    """The actions of ajax.htm, and the suggestion kinds as
    "search_suggest KIND"."""
    text = read(os.path.join(root, "web", "actions", "ajax_actions.cpp"))
    body = re.search(r"void run_action\(.*?\n}\n", text, re.S)
    suggestions = re.search(r"void answer_suggestion\(.*?\n}\n", text, re.S)
    if not body or not suggestions:
        sys.exit("ajax_actions.cpp: run_action or answer_suggestion not found")
    actions = set(re.findall(r'action == "([^"]+)"', body.group(0)))
    kinds = re.findall(r'\{"(\w+)", &ajax_responder_table::', suggestions.group(0))
    if len(actions) < 10 or not kinds:
        sys.exit("ajax_actions.cpp: the actions were not read")
    return actions | {"search_suggest " + kind for kind in kinds}


def built_in_texts(root):
    """The text of every built-in file, and the same text form-decoded: the
    link templates that commands take as arguments are written that way
    ("?dialplanedit%3D$1")."""
    texts = []
    for folder, _, names in os.walk(os.path.join(root, "webfiles", "files")):
        for name in sorted(names):
            if name.endswith(TEXT_ENDINGS):
                text = read(os.path.join(folder, name))
                texts += [text, urllib.parse.unquote_plus(text)]
    return texts


def generated_texts(root):
    """The string literals of the sources outside the tests, joined per file,
    with C's escapes of quotes undone: the links, pages and phone files the
    code writes itself."""
    literals = []
    for top in sorted(os.listdir(root)):
        if top in ("tests", "bench", "tools", "docs", "build") or top.startswith(("build", ".")):
            continue
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    text = read(os.path.join(folder, name))
                    found = re.findall(r'"((?:[^"\\\n]|\\.)*)"', text)
                    literals.append("\n".join(found).replace('\\"', '"').replace("\\'", "'"))
    return literals


def used_commands(texts):
    words, loops = set(), set()
    for text in texts:
        words.update(re.findall(r"\{ssi\s+([^\s}]+)", text))
        loops.update(re.findall(r"\{loop start\s+([^\s}]+)", text))
    return words, loops


def found_after(pattern, before, text):
    """Whether the pattern, which begins with a literal, matches in the
    text right after a character that before() accepts (or at its start,
    when before("") does). Python's re looks for a leading literal by a
    quick scan, but tries a leading class, look-behind or word boundary at
    every position: the check of the character before is made here."""
    for m in re.finditer(pattern, text):
        if before(text[m.start() - 1] if m.start() else ""):
            return True
    return False


def not_word(c):
    return not (c.isalnum() or c == "_")


def used_form_action(action, texts):
    name = re.escape(action)
    checks = [(r"""name\s*=\s*["']?%s(\.x)?["'\s>/]""" % name, not_word),
              ("%s=" % name, lambda c: c in ("?", "&")),
              (r"""%s["']""" % name, lambda c: c in ('"', "'"))]
    # The texts without the name are passed over by a plain search.
    return any(found_after(p, before, text) for text in texts if action in text for p, before in checks)


def used_ajax_action(action, texts):
    if action.startswith("search_suggest "):
        kind = action.split(" ", 1)[1]
        # One field may offer several kinds: data-suggest="autoattendant ivr".
        return any(re.search(r"""data-suggest\s*=\s*["'][^"']*\b%s\b[^"']*["']""" % re.escape(kind), t)
                   for t in texts if kind in t)
    name = re.escape(action)
    checks = [(r"action=%s\b" % name, lambda c: True), (r"""%s["']""" % name, lambda c: c in ('"', "'"))]
    return any(found_after(p, before, t) for t in texts if action in t for p, before in checks)


def documentation(root):
    """(every name the reference describes, the names of the page-author
    section)."""
    path = os.path.join(root, "docs", "templates.md")
    if not os.path.exists(path):
        return None, None
    text = read(path)
    described = set(re.findall(r"^#+ `([^`]+)`", text, re.M)) | set(re.findall(r"^\| `([^`]+)`", text, re.M))
    authors = set()
    if AUTHORS_HEADING in text:
        section = text.split(AUTHORS_HEADING, 1)[1]
        section = re.split(r"^## ", section, maxsplit=1, flags=re.M)[0]
        authors = set(re.findall(r"^- `([^`]+)`", section, re.M))
    return described, authors


def main():
    root = sys.argv[1]
    commands, loops = template_commands(root)
    actions = form_actions(root)
    ajax = ajax_actions(root)
    built_in = built_in_texts(root)
    everything = built_in + generated_texts(root)
    words, loop_types = used_commands(everything)
    described, authors = documentation(root)
    failures = []
    if described is None:
        failures.append("docs/templates.md is missing")
        described, authors = set(), set()

    def unreached(kind, name, used):
        if not used and name not in authors:
            failures.append("%s %s: used by no built-in file or generated link, and not in docs/templates.md"
                            " (%s)" % (kind, name, AUTHORS_HEADING[3:]))
        # The section says that no built-in page uses its names.
        if used and name in authors:
            failures.append("%s %s: listed for page authors only, but a built-in file or generated link uses it" %
                            (kind, name))

    for name in sorted(commands):
        unreached("template command", name, name in words)
    for name in sorted(loops):
        unreached("template loop", name, name in loop_types)
    for name in sorted(actions):
        unreached("form action", name, used_form_action(name, everything))
    for name in sorted(ajax):
        unreached("AJAX action", name, used_ajax_action(name, built_in))
    for name in sorted((commands | loops) - described):
        failures.append("docs/templates.md does not describe %s" % name)
    for name in sorted(authors - commands - loops - actions - ajax):
        failures.append("docs/templates.md lists %s for page authors, which the code does not have" % name)
    for line in failures:
        print(line)
    print("%d template commands, %d loops, %d form actions, %d AJAX actions; %d problems" %
          (len(commands), len(loops), len(actions), len(ajax), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
