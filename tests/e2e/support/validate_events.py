#!/usr/bin/env python3
"""Validates each line of an event stream against the events' JSON Schema.

  validate_events.py <schema.json> <events.jsonl>

Prints one line per fault ("line N: ...") and exits 1 when there is any; a
stream that does not end with a line end is a fault too.
"""

import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    faults = []
    if data and not data.endswith(b"\n"):
        faults.append("the last line has no line end")
    for number, raw in enumerate(data.splitlines(), start=1):
        try:
            event = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            faults.append(f"line {number}: not JSON: {e}")
            continue
        for error in validator.iter_errors(event):
            faults.append(f"line {number}: {error.message} at {list(error.absolute_path)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
