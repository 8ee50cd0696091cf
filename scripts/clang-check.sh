#!/usr/bin/env bash
# Checks every source file of the Linux configuration with clang, each on its own: parsed and
# type-checked against the headers it includes itself, with no code generated and nothing linked.
# It keeps that tree building with clang and shows a file that does not include what it uses,
# which the unity builds hide. The Windows sources are not among them: the MinGW build compiles
# those. VEK_JOBS files at a time (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh fuzz >/dev/null
cmake --preset clang >/dev/null
python3 - build-clang/compile_commands.json "${VEK_JOBS:-$(nproc)}" <<'EOF'
import json
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

entries = json.load(open(sys.argv[1]))
jobs = int(sys.argv[2])

def syntax_only(command):
    # The object and dependency files the build would write are dropped: nothing is written.
    words, kept = shlex.split(command), []
    skip_next = False
    for word in words:
        if skip_next:
            skip_next = False
        elif word in ("-o", "-MT", "-MF"):
            skip_next = True
        elif word != "-MD":
            kept.append(word)
    return kept + ["-fsyntax-only"]

def check(entry):
    run = subprocess.run(syntax_only(entry["command"]), cwd=entry["directory"],
                         capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr

failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for file, code, errors in pool.map(check, entries):
        sys.stderr.write(errors)
        if code != 0:
            failed += 1
            print(f"FAILED: {file}", file=sys.stderr)
print(f"clang: {len(entries) - failed} of {len(entries)} files check")
sys.exit(1 if failed else 0)
EOF
