#!/usr/bin/env python3
"""Checks the JSON Schemas of the four documents, and the documents the
black-box tests saved.

  validate.py SCHEMA_DIR
      every schema against a table of right and wrong hand-made documents
  validate.py SCHEMA_DIR DOCUMENT_DIR
      every DOCUMENT_DIR/<kind>/*.json against SCHEMA_DIR/<kind>.schema.json;
      each kind must have at least one document

Exit code 0 when everything holds, 1 on any failure, 77 (a skipped test for
CTest) when Debian's python3-jsonschema is missing.
"""

import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is missing: scripts/setup.sh --test installs it")
    sys.exit(77)

KINDS = ["lumidex-output", "lumidex-report", "twinsift-groups", "twinsift-cache"]

HASH = "99aa06d3014798d86001c324468d497f"
MAX_U64 = 2**64 - 1


def strict_loads(text):
    """json.loads that also refuses what the programs never write and a
    reader might take differently: repeated keys, NaN and Infinity."""

    def no_repeats(pairs):
        keys = [k for k, _ in pairs]
        repeated = sorted({k for k in keys if keys.count(k) > 1})
        if repeated:
            raise ValueError(f"repeated keys {repeated}")
        return dict(pairs)

    def no_constant(name):
        raise ValueError(f"{name} is not JSON")

    return json.loads(text, object_pairs_hook=no_repeats, parse_constant=no_constant)


def record(source, **fields):
    """A lumidex record of `source`, its fields defaulting to a valid one."""
    r = {
        "path": "C:\\media\\clip.mxf",
        "brand": {"mediainfo": "Sony", "exiftool": "Canon"}.get(source, "Unknown"),
        "model": {"mediainfo": "VENICE 1", "exiftool": "EOS R5"}.get(source, "Unknown"),
        "date_ymd": "NO_DATE" if source == "pattern" else "2024-05-17",
        "source": source,
        "status": {"mediainfo": "Certified", "exiftool": "Fallback"}.get(source, "Pattern"),
        "instance_id": {"mediainfo": "AB12CD34", "exiftool": "ab 12"}.get(source, ""),
    }
    r.update(fields)
    return r


def row(source, **fields):
    """The report row of `record(source)`, with `fields` changed."""
    r = record(source)
    out = {
        "path": r["path"],
        "status": r["status"],
        "found_make": r["brand"],
        "found_model": r["model"],
        "found_date": r["date_ymd"],
        "source": r["source"],
    }
    out.update(fields)
    return out


def without(d, key):
    return {k: v for k, v in d.items() if k != key}


def cache(entries, version=1):
    return {"version": version, "entries": entries}


def entry(**fields):
    e = {"size": 10, "mtime_ms": 1600000000000, "hash": HASH}
    e.update(fields)
    return e


def groups(*gs):
    return {"groups": list(gs)}


def group(*paths, hash=HASH):
    return {"hash": hash, "paths": list(paths)}


# (kind, what the row shows, document, whether the schema accepts it). A
# document given as text goes through strict_loads first, like a saved one.
CASES = [
    # lumidex output document
    ("lumidex-output", "empty list", [], True),
    ("lumidex-output", "one record of each detector",
     [record("mediainfo"), record("exiftool"), record("pattern")], True),
    ("lumidex-output", "the written layout, escapes included",
     '[\n  {\n    "path": "C:\\\\media\\\\clip \\"A\\" caf\u00e9\\u001b.mxf",\n'
     '    "brand": "Sony",\n    "model": "VENICE 2",\n    "date_ymd": "2024-05-17",\n'
     '    "source": "mediainfo",\n    "status": "Certified",\n    "instance_id": ""\n  }\n]',
     True),
    ("lumidex-output", "dates are not range-checked",
     [record("exiftool", date_ymd="0000-00-00"), record("mediainfo", date_ymd="2024-13-45")],
     True),
    ("lumidex-output", "digits of another script are kept",
     [record("exiftool", date_ymd="\u0662\u0660\u0662\u0664-\u0660\u0665-\u0661\u0667")], True),
    ("lumidex-output", "ExifTool gave a model only",
     [record("exiftool", brand="Unknown", model="X100", instance_id="")], True),
    ("lumidex-output", "serial of hyphens and underscores",
     [record("mediainfo", instance_id="Z8-0_42")], True),
    ("lumidex-output", "object instead of a list", record("pattern"), False),
    ("lumidex-output", "record missing instance_id", [without(record("pattern"), "instance_id")],
     False),
    ("lumidex-output", "record with an extra key", [dict(record("exiftool"), serial="AB")], False),
    ("lumidex-output", "null brand", [record("exiftool", brand=None)], False),
    ("lumidex-output", "serial as a number", [record("exiftool", instance_id=123456)], False),
    ("lumidex-output", "repeated key",
     '[{"path": "a", "brand": "Unknown", "model": "Unknown", "date_ymd": "NO_DATE", '
     '"source": "pattern", "status": "Pattern", "instance_id": "", "instance_id": ""}]', False),
    ("lumidex-output", "date with slashes", [record("exiftool", date_ymd="2024/05/17")], False),
    ("lumidex-output", "two-digit year", [record("exiftool", date_ymd="24-05-17")], False),
    ("lumidex-output", "one-digit month", [record("exiftool", date_ymd="2024-5-17")], False),
    ("lumidex-output", "date with a time", [record("exiftool", date_ymd="2024-05-17 10:22")],
     False),
    ("lumidex-output", "empty date", [record("exiftool", date_ymd="")], False),
    ("lumidex-output", "lower-case no_date", [record("exiftool", date_ymd="no_date")], False),
    ("lumidex-output", "source in another case",
     [dict(record("mediainfo"), source="MediaInfo")], False),
    ("lumidex-output", "status in another case", [record("mediainfo", status="certified")],
     False),
    ("lumidex-output", "status of another source", [record("mediainfo", status="Fallback")],
     False),
    ("lumidex-output", "MediaInfo brand other than Sony", [record("mediainfo", brand="SONY")],
     False),
    ("lumidex-output", "MediaInfo model outside the table",
     [record("mediainfo", model="VENICE 3")], False),
    ("lumidex-output", "MediaInfo serial in lower case",
     [record("mediainfo", instance_id="ab12cd34")], False),
    ("lumidex-output", "MediaInfo serial of three characters",
     [record("mediainfo", instance_id="ABC")], False),
    ("lumidex-output", "unknown record with a brand", [record("pattern", brand="Canon")], False),
    ("lumidex-output", "unknown record with a date", [record("pattern", date_ymd="2024-05-17")],
     False),
    ("lumidex-output", "unknown record with a serial", [record("pattern", instance_id="S")],
     False),
    # lumidex simulation report
    ("lumidex-report", "empty list", [], True),
    ("lumidex-report", "one row of each detector",
     [row("mediainfo"), row("exiftool"), row("pattern")], True),
    ("lumidex-report", "the output document instead", [record("pattern")], False),
    ("lumidex-report", "row missing found_date", [without(row("exiftool"), "found_date")], False),
    ("lumidex-report", "row with the serial", [dict(row("mediainfo"), instance_id="AB12")],
     False),
    ("lumidex-report", "malformed date", [row("exiftool", found_date="2024:05:17")], False),
    ("lumidex-report", "status of another source", [row("exiftool", status="Pattern")], False),
    ("lumidex-report", "unknown row with a make", [row("pattern", found_make="Canon")], False),
    # twinsift groups document
    ("twinsift-groups", "no groups", "{\"groups\":[]}\n", True),
    ("twinsift-groups", "one group, one path twice",
     groups(group("/a/x.bin", "/a/x.bin", "/b/x.bin")), True),
    ("twinsift-groups", "no groups key", {}, False),
    ("twinsift-groups", "extra key", dict(groups(), count=0), False),
    ("twinsift-groups", "groups as an object", {"groups": {}}, False),
    ("twinsift-groups", "group of one path", groups(group("/a")), False),
    ("twinsift-groups", "group with its size", groups(dict(group("/a", "/b"), size=3)), False),
    ("twinsift-groups", "group without paths", groups(without(group("/a", "/b"), "paths")),
     False),
    ("twinsift-groups", "path as a number", groups(group("/a", 2)), False),
    ("twinsift-groups", "upper-case hash", groups(group("/a", "/b", hash=HASH.upper())), False),
    ("twinsift-groups", "hash of 31 digits", groups(group("/a", "/b", hash=HASH[1:])), False),
    ("twinsift-groups", "hash with 0x", groups(group("/a", "/b", hash="0x" + HASH[2:])), False),
    # twinsift cache file
    ("twinsift-cache", "no entries", "{\n  \"version\": 1,\n  \"entries\": {}\n}", True),
    ("twinsift-cache", "entries at the limits",
     cache({"C:\\a": entry(size=0, mtime_ms=0),
            "/b": entry(size=MAX_U64, mtime_ms=MAX_U64)}), True),
    ("twinsift-cache", "version 2", cache({}, version=2), False),
    ("twinsift-cache", "version as text", cache({}, version="1"), False),
    ("twinsift-cache", "no entries key", {"version": 1}, False),
    ("twinsift-cache", "extra key", dict(cache({}), created=1), False),
    ("twinsift-cache", "entries as a list", cache([]), False),
    ("twinsift-cache", "entry as a list, as twinsift reads it", cache({"/a": [10, 1, HASH]}),
     False),
    ("twinsift-cache", "entry without hash", cache({"/a": without(entry(), "hash")}), False),
    ("twinsift-cache", "entry with its path", cache({"/a": entry(path="/a")}), False),
    ("twinsift-cache", "negative size", cache({"/a": entry(size=-1)}), False),
    ("twinsift-cache", "size with a fraction", cache({"/a": entry(size=1.5)}), False),
    ("twinsift-cache", "size past 64 bits", cache({"/a": entry(size=MAX_U64 + 1)}), False),
    ("twinsift-cache", "time as text", cache({"/a": entry(mtime_ms="1600000000000")}), False),
    ("twinsift-cache", "upper-case hash", cache({"/a": entry(hash=HASH.upper())}), False),
    ("twinsift-cache", "hash with spaces", cache({"/a": entry(hash=" " + HASH + " ")}), False),
    ("twinsift-cache", "hash with a plus", cache({"/a": entry(hash="+" + HASH[1:])}), False),
]


def load_validators(schema_dir):
    validators = {}
    for kind in KINDS:
        with open(schema_dir / f"{kind}.schema.json", encoding="utf-8") as f:
            schema = strict_loads(f.read())
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[kind] = jsonschema.Draft202012Validator(schema)
    return validators


def problems(validator, document):
    """The reasons `document` (text or value) is not valid; empty when it is."""
    if isinstance(document, str):
        try:
            document = strict_loads(document)
        except ValueError as e:
            return [f"not JSON: {e}"]
    return [f"{'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
            for e in validator.iter_errors(document)]


def check_table(validators):
    failures = 0
    for kind, what, document, valid in CASES:
        found = problems(validators[kind], document)
        if valid and found:
            print(f"FAIL {kind}: {what}: rejected: {found[0]}")
            failures += 1
        elif not valid and not found:
            print(f"FAIL {kind}: {what}: accepted")
            failures += 1
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return failures == 0


def check_documents(validators, document_dir):
    ok = True
    present = {p.name for p in document_dir.iterdir()} if document_dir.is_dir() else set()
    for name in sorted(present - set(KINDS)):
        print(f"FAIL {document_dir / name}: no schema for this kind")
        ok = False
    for kind in KINDS:
        files = sorted((document_dir / kind).glob("*.json"))
        if not files:
            print(f"FAIL {kind}: no document in {document_dir / kind}")
            ok = False
            continue
        invalid = 0
        for path in files:
            data = path.read_bytes()
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError as e:
                found = [f"not UTF-8: {e}"]
            else:
                found = problems(validators[kind], text)
            if found:
                invalid += 1
                print(f"FAIL {path}:\n  " + "\n  ".join(found[:5]))
                print("  document: " + data[:2000].decode("utf-8", "replace"))
        print(f"{kind}: {len(files) - invalid} of {len(files)} documents valid")
        ok = ok and invalid == 0
    return ok


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    validators = load_validators(pathlib.Path(argv[1]))
    if len(argv) == 2:
        ok = check_table(validators)
    else:
        ok = check_documents(validators, pathlib.Path(argv[2]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
