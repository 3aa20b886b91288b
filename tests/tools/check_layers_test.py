#!/usr/bin/env python3
"""The layer check passes on the tree and fails, naming file and line, on a
copy with an upward include planted in a source, in a test, an upward
DEPENDS planted in a folder's CMakeLists.txt, or a call application that
uses another (which the layer order alone would allow)."""
import os
import shutil
import subprocess
import sys
import tempfile

top = os.path.abspath(sys.argv[1])
checker = os.path.join(top, 'tools', 'check-layers')
skip = shutil.ignore_patterns('build*', '.git', 'demo', '*.png', 'fixtures', 'fuzz')


def run(root):
    p = subprocess.run([sys.executable, checker, root], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


code, out = run(top)
if code != 0:
    fail('the tree does not pass:\n' + out)


def planted(edit):
    """Runs the check on a copy of the tree changed by edit(root); returns
    its exit status and report."""
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, 'tree')
        shutil.copytree(top, root, ignore=skip)
        edit(root)
        return run(root)


def append_line(path, line):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    lines.insert(1, line)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


# A source of the core including the server: line 2 of core/str.cpp.
code, out = planted(lambda r: append_line(os.path.join(r, 'core', 'str.cpp'), '#include "server/startup.h"'))
if code == 0 or 'core/str.cpp:2: includes server/startup.h' not in out:
    fail('an upward include in core/str.cpp was not reported:\n' + out)

# A test of the SIP stack including the registrar.
code, out = planted(lambda r: append_line(os.path.join(r, 'tests', 'sip', 'sip_uri_test.cpp'),
                                          '#include "registrar/reg_in.h"'))
if code == 0 or 'tests/sip/sip_uri_test.cpp:2: includes registrar/reg_in.h' not in out:
    fail('an upward include in a SIP test was not reported:\n' + out)


def upward_depends(root):
    path = os.path.join(root, 'net', 'CMakeLists.txt')
    with open(path, encoding='utf-8') as f:
        text = f.read()
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text.replace('DEPENDS core', 'DEPENDS db core', 1))


code, out = planted(upward_depends)
if code == 0 or 'net depends on db' not in out.replace('net (net) depends on db (db)', 'net depends on db'):
    fail('an upward DEPENDS of net was not reported:\n' + out)

# The star codes (added after the voicemail) including the mailbox's view,
# and depending on the voicemail library.
code, out = planted(lambda r: append_line(os.path.join(r, 'apps', 'starcode', 'star_codes.cpp'),
                                          '#include "apps/voicemail/mailbox_cobj.h"'))
if code == 0 or 'apps/starcode/star_codes.cpp:2: the application apps/starcode includes' not in out:
    fail('an application including another was not reported:\n' + out)


def application_depends(root):
    path = os.path.join(root, 'apps', 'starcode', 'CMakeLists.txt')
    with open(path, encoding='utf-8') as f:
        text = f.read()
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text.replace('app_common)', 'app_common voicemail)', 1))


code, out = planted(application_depends)
if code == 0 or 'the application starcode depends on the application voicemail' not in out:
    fail('an application depending on another was not reported:\n' + out)

print('check-layers: passes on the tree, fails on planted upward uses')
