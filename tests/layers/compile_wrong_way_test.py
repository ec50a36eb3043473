#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""The compiler keeps the layers: a file of a folder that includes a header
against them does not compile, with the very compile line that the build
gives the folder's own sources; a header along the layers does.

    compile_wrong_way_test.py COMPILE_COMMANDS SOURCE_DIR WORK_DIR

Each probe is a one-line source in WORK_DIR, compiled in place of one of the
folder's sources (so nothing beside it can be found by a quoted include).
The door, entropy/system_calls.cpp, has a compile line of its own: it alone
of entropy/ and check/ finds portability/'s headers.
"""

import json
import pathlib
import shlex
import subprocess
import sys

# (folder, include line, compiles?)
CASES = [
    ("entropy", '#include "wardlex.h"', False),
    ("entropy", '#include "os2emu/os2emu.h"', False),
    ("entropy", '#include "os2emu/devices.h"', False),
    ("entropy", '#include "kelmdd/records.h"', False),
    ("entropy", '#include "check/report.h"', False),
    ("entropy", '#include "portability/user_db.h"', False),
    ("entropy", '#include "portability/file_calls.h"', False),
    ("entropy", '#include "portability/path_map.h"', False),
    ("entropy", '#include "portability/process_calls.h"', False),
    ("entropy", '#include "entropy/system_calls.h"', True),
    ("entropy", '#include "support/log.h"', True),
    ("entropy", "#include <openssl/rand.h>", True),
    ("check", '#include "wardlex.h"', False),
    ("check", '#include "os2emu/crt_process.h"', False),
    ("check", '#include "entropy/command_runner.h"', True),
    ("check", '#include "entropy/system_calls.h"', True),
    ("check", '#include "portability/path_map.h"', False),
    ("check", '#include "portability/user_db.h"', False),
    ("check", '#include "portability/file_calls.h"', False),
    ("door", '#include "portability/user_db.h"', True),
    ("door", '#include "portability/file_calls.h"', True),
    ("door", '#include "portability/path_map.h"', True),
    ("door", '#include "os2emu/crt_process.h"', False),
    ("door", '#include "wardlex.h"', False),
    ("portability", '#include "kelmdd/records.h"', False),
    ("portability", '#include "os2emu/devices.h"', False),
    ("portability", '#include "os2emu/host_kelmdd.h"', False),
    ("portability", '#include "wardlex.h"', True),
    ("portability", '#include "os2emu/sockets.h"', True),
    ("wardlex", '#include "os2emu/devices.h"', False),
    ("wardlex", '#include "support/log.h"', False),
    ("wardlex", '#include "os2emu/os2emu.h"', True),
    ("wardlex", '#include "kelmdd/records.h"', True),
    ("os2emu", '#include "wardlex.h"', False),
    ("os2emu", '#include "kelmdd/records.h"', True),
    ("provider", '#include "entropy/seed_pool.h"', False),
    ("provider", '#include "support/log.h"', False),
    ("provider", '#include "kelmdd/records.h"', False),
    ("provider", "#include <openssl/core_dispatch.h>", True),
]


def private_headers(source_dir, folder):
    """The headers beside a folder's sources, outside its include root."""
    return sorted(p.name for p in (source_dir / folder).glob("*.h"))


# The door's source, whose compile line the "door" cases take; the other
# cases of entropy/ take another source's.
DOOR_SOURCE = pathlib.PurePath("entropy", "system_calls.cpp")


def compile_line(entries, source_dir, folder):
    """The compile line of one of the folder's library sources."""
    door = folder == "door"
    base = source_dir / (DOOR_SOURCE.parent if door else folder)
    for entry in entries:
        path = pathlib.Path(entry["file"])
        if path.parent != base or path.name == "main.cpp":
            continue
        if (path.name == DOOR_SOURCE.name) == door:
            return entry
    raise SystemExit(f"no compile line for a source of {folder}/")


def probe_command(entry, probe):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    command, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word not in ("-c", "-MD", "-MMD", entry["file"]):
            command.append(word)
    return command + ["-fsyntax-only", "-x", "c++", str(probe)]


def main(argv):
    entries = json.loads(pathlib.Path(argv[1]).read_text())
    source_dir = pathlib.Path(argv[2]).resolve()
    work = pathlib.Path(argv[3])
    work.mkdir(parents=True, exist_ok=True)
    cases = list(CASES)
    # Every folder's private headers are its own: from entropy/ they are
    # not found, whatever their name.
    for folder in ("portability", "wardlex", "os2emu", "support"):
        for name in private_headers(source_dir, folder):
            cases.append(("entropy", f'#include "{name}"', False))
            cases.append(("entropy", f'#include "{folder}/{name}"', False))
    failures = 0
    for number, (folder, line, compiles) in enumerate(cases):
        entry = compile_line(entries, source_dir, folder)
        probe = work / f"probe_{number}.cpp"
        probe.write_text(f"// {folder}/\n{line}\n")
        result = subprocess.run(
            probe_command(entry, probe),
            cwd=entry["directory"],
            capture_output=True,
            text=True,
        )
        if compiles and result.returncode != 0:
            print(f"FAIL: {line} does not compile in {folder}/:\n{result.stderr}", file=sys.stderr)
            failures += 1
        elif not compiles and result.returncode == 0:
            print(f"FAIL: {line} compiles in {folder}/", file=sys.stderr)
            failures += 1
        elif not compiles and "No such file or directory" not in result.stderr:
            print(f"FAIL: {line} in {folder}/ failed otherwise:\n{result.stderr}", file=sys.stderr)
            failures += 1
    print(f"{len(cases) - failures} of {len(cases)} includes met the layers")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
