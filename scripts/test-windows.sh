#!/usr/bin/env bash
# Builds the Windows programs and runs every test of that build under Wine,
# then makes the release ZIP (build-win/lumidex_twinsift-*-windows-x86_64.zip)
# and checks what it holds.
#   scripts/test-windows.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
bash scripts/build-windows.sh

# The prefix the toolchain file hands to the tests (CMAKE_CROSSCOMPILING_EMULATOR).
export WINEPREFIX="$PWD/build-win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's own server (and Wine's service processes) must be started
# here, outside CTest: a service process started by a test would inherit that
# test's output pipe and CTest would wait for it for ever. The server stays
# (-p) until this script ends; the first start of a new prefix, which takes
# long, happens here too, not inside the time limit of a test. A server left
# over from an interrupted run of this prefix is ended first.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot --init >/dev/null 2>&1

# Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR (os error
# 1359) under load, once in some six runs of this suite here: a test program
# that fails is run once more, and its first failure stays in the output. A
# real fault fails both times.
ctest --test-dir build-win --output-on-failure --no-tests=error --timeout 600 -j"$(nproc)" \
  --repeat until-pass:2 "$@"

# The release ZIP holds exactly what a Windows user needs, in one folder.
rm -f build-win/*.zip
cmake --build build-win --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
/usr/bin/python3 - build-win/lumidex_twinsift-"$version"-windows-x86_64.zip "$version" <<'PYTHON'
import sys
import zipfile

path, version = sys.argv[1], sys.argv[2]
top = f"lumidex_twinsift-{version}-windows-x86_64/"
expected = {top + name for name in [
    "lumidex.exe", "twinsift.exe", "README.md", "README-windows.txt",
    "schemas/lumidex-output.schema.json", "schemas/lumidex-report.schema.json",
    "schemas/twinsift-groups.schema.json", "schemas/twinsift-cache.schema.json"]}
problems = []
with zipfile.ZipFile(path) as z:
    files = {n for n in z.namelist() if not n.endswith("/")}
    problems += [f"missing {n}" for n in sorted(expected - files)]
    problems += [f"not expected: {n}" for n in sorted(files - expected)]
    for exe in ("lumidex.exe", "twinsift.exe"):
        if top + exe in files and not z.read(top + exe).startswith(b"MZ"):
            problems.append(f"{exe} is not a Windows program")
    if top + "README-windows.txt" in files:
        text = z.read(top + "README-windows.txt")
        if b"\n" in text.replace(b"\r\n", b""):
            problems.append("README-windows.txt has line ends other than CR LF")
        if f"Version {version}.".encode() not in text or b"@" in text:
            problems.append("README-windows.txt does not show the version")
for p in problems:
    print(f"test-windows: {path}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON
echo "test-windows: $(ls build-win/*.zip) holds the programs, both READMEs and the schemas"
