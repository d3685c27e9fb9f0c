#!/usr/bin/env python3
"""json_lines_check.py FILE [MEMBER...]: checks that FILE is strict JSON Lines
and prints each object again in one canonical form (keys sorted, ASCII
only), one per line, for the tests to compare with texts they write out
themselves.

With MEMBERs, each line holds only those: an object of each MEMBER and its
value. A MEMBER is a name or a dotted path into nested objects, where "*"
stands for every item of a list ("checks.*.reason" is the list of the
reasons of the checks). A MEMBER that an object lacks is an error.

Strict: the bytes are UTF-8, every line (each ended by a newline) is one JSON
object, no NaN or Infinity, no string holding a lone surrogate escape.
Exit status 1 with the reason on stderr otherwise."""

import json
import sys


def reject_constant(name):
    raise ValueError("non-standard constant " + name)


def check_strings(value):
    if isinstance(value, str):
        value.encode("utf-8")  # raises for a lone surrogate
    elif isinstance(value, dict):
        for key, item in value.items():
            check_strings(key)
            check_strings(item)
    elif isinstance(value, list):
        for item in value:
            check_strings(item)


def select(value, path):
    if not path:
        return value
    name, rest = path[0], path[1:]
    if name == "*":
        if not isinstance(value, list):
            raise ValueError("'*' applied to a value that is not a list")
        return [select(item, rest) for item in value]
    if not isinstance(value, dict) or name not in value:
        raise ValueError("no member " + name)
    return select(value[name], rest)


def main():
    members = sys.argv[2:]
    with open(sys.argv[1], "rb") as stream:
        text = stream.read().decode("utf-8")
    if not text.endswith("\n"):
        raise ValueError("the output does not end with a newline")
    for number, line in enumerate(text[:-1].split("\n"), start=1):
        value = json.loads(line, parse_constant=reject_constant)
        if not isinstance(value, dict):
            raise ValueError("line %d is not a JSON object" % number)
        check_strings(value)
        if members:
            value = {member: select(value, member.split(".")) for member in members}
        print(json.dumps(value, sort_keys=True, ensure_ascii=True))


if __name__ == "__main__":
    try:
        main()
    except (ValueError, UnicodeError) as failure:
        print("json_lines_check: %s" % failure, file=sys.stderr)
        sys.exit(1)
