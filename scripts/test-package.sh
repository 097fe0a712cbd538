#!/usr/bin/env bash
# Makes the Debian package from the native build in build/ (scripts/test.sh
# builds it first), unpacks it into a scratch root with dpkg -x, checks the
# packaged tool-folder helper's command line, runs both programs from there
# on the bundled example, validates what they write against the packaged JSON
# Schemas, and holds the package to lintian: an error fails, warnings are
# shown. Besides the plain set-up it needs man-db, lintian and
# python3-jsonschema (scripts/setup.sh --test); it names any that is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-package: $*" >&2
  exit 1
}

# What this needs beyond the plain set-up (scripts/setup.sh --test installs
# it all) is looked for first, so that a missing tool is named instead of
# ending the script with a bare exit code.
missing=()
need() {  # <command> <Debian package>
  command -v "$1" >/dev/null || missing+=("$2")
}
need cpack cmake
need dpkg-deb dpkg
need mediainfo mediainfo
need exiftool libimage-exiftool-perl
need man man-db
need lintian lintian
/usr/bin/python3 -c 'import jsonschema' 2>/dev/null || missing+=(python3-jsonschema)
if ((${#missing[@]} > 0)); then
  fail "missing Debian packages: ${missing[*]}; install them (as root) with
  apt-get install ${missing[*]}
or everything the tests need with: bash scripts/setup.sh --test"
fi
[[ -f build/CMakeCache.txt ]] ||
  fail "no native build in build/: build it first (see README, Building by hand)"

rm -f build/*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(echo build/lumidex-twinsift_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb is not version $version"

work=build/package-test
rm -rf "$work"
mkdir -p "$work"
dpkg -x "$deb" "$work/root"
usr=$work/root/usr
for file in bin/lumidex bin/twinsift bin/lumidex-make-bin-dir \
  share/man/man1/{lumidex,twinsift,lumidex-make-bin-dir}.1.gz \
  share/doc/lumidex-twinsift/{README.md,copyright,changelog.gz} \
  share/lumidex-twinsift/schemas/{lumidex-output,lumidex-report,twinsift-groups,twinsift-cache}.schema.json; do
  [[ -f $usr/$file ]] || fail "the package has no /usr/$file"
done

# The manual pages show the version and format without a warning.
for page in lumidex twinsift lumidex-make-bin-dir; do
  gz=$usr/share/man/man1/$page.1.gz
  zcat "$gz" | grep -q "^\.TH .* \"lumidex_twinsift $version\" " ||
    fail "$page.1 does not show version $version"
  if ! warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null); then
    fail "man cannot show $page.1: $warnings"
  fi
  [[ -z $warnings ]] || fail "$page.1: $warnings"
done

# lumidex on the example, with the packaged helper making its tool folder.
bash scripts/test-make-bin-dir.sh "$usr/bin/lumidex-make-bin-dir" >/dev/null
"$usr/bin/lumidex-make-bin-dir" "$work/bin"
printf '%s\n' example/media/canon.jpg example/media/fuji.jpg "  example/media/plain.jpg  " "" \
  > "$work/media-list.txt"
"$usr/bin/lumidex" "$work/media-list.txt" "$work/identities.json" "$work/bin" 4 "$work/report.json"
record() {
  printf '  {\n    "path": "%s",\n    "brand": "%s",\n    "model": "%s",\n' "$1" "$2" "$3"
  printf '    "date_ymd": "%s",\n    "source": "%s",\n    "status": "%s",\n' "$4" "$5" "$6"
  printf '    "instance_id": "%s"\n  }' "$7"
}
{
  printf '[\n'
  record example/media/canon.jpg Canon "Canon EOS R5" 2024-05-17 exiftool Fallback CN4021A7
  printf ',\n'
  record example/media/fuji.jpg FUJIFILM X100V 2023-11-02 exiftool Fallback ""
  printf ',\n'
  record example/media/plain.jpg Unknown Unknown NO_DATE pattern Pattern ""
  printf '\n]'
} > "$work/identities-expected.json"
cmp "$work/identities.json" "$work/identities-expected.json" ||
  fail "lumidex wrote $work/identities.json, expected $work/identities-expected.json"

# twinsift on the example, twice with a cache in a folder it creates.
find example/dupes -type f | LC_ALL=C sort > "$work/dupes-list.txt"
group() {
  printf '{"hash":"%s","paths":["example/dupes/backup/%s","example/dupes/photos/%s"]}' "$@"
}
{
  printf '{"groups":['
  group 5c08abfc5047df328d94a582ebe2e378 IMG_0001.jpg IMG_0001.jpg
  printf ','
  group 665e8a285704359e4b7776007a0e2616 sunset-copy.txt sunset.txt
  printf ','
  group 99aa06d3014798d86001c324468d497f empty2 empty1
  printf ']}\n'
} > "$work/groups-expected.json"
for run in 1 2; do
  "$usr/bin/twinsift" "$work/dupes-list.txt" "$work/cache/hashes.json" > "$work/groups-$run.json"
  cmp "$work/groups-$run.json" "$work/groups-expected.json" ||
    fail "twinsift printed $work/groups-$run.json, expected $work/groups-expected.json"
done

# What they wrote matches the packaged schemas.
for kind_file in lumidex-output:identities.json lumidex-report:report.json \
  twinsift-groups:groups-1.json twinsift-cache:cache/hashes.json; do
  mkdir -p "$work/documents/${kind_file%%:*}"
  cp "$work/${kind_file#*:}" "$work/documents/${kind_file%%:*}/"
done
/usr/bin/python3 tests/schemas/validate.py "$usr/share/lumidex-twinsift/schemas" "$work/documents"

# Lintian only reads the package; as root it would warn that it runs as root.
lintian --allow-root --fail-on error "$deb" || fail "lintian found errors in $deb"
echo "test-package: $deb installs, runs the example and has no lintian error"
