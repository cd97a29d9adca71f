#!/usr/bin/env python3
"""Fails on numbers from outside turned into 64-bit integers without a range check.

Converting a double past the 64-bit range to an integer is undefined behaviour
(GCC gives the smallest value, so 1e19 turns into -9223372036854775808), and a
count or revision that an answer set to 2^63 - 1 overflows on its next step.
The checked ways are `model::clampedIntegerOf` / `model::truncateTowardZero`
for the conversion and `nextCount` / `saturatingAdd` (core/base/checked_count.h)
for the step. This check finds

- a cast to a 64-bit integer type (static_cast, a functional cast or a C-style
  cast) of an expression that is visibly a double: a JSON value read as
  double, `toDouble`, a rounding function (trunc, floor, ceil, round, rint),
  or a cast to double;
- `+ 1` after a read of a count or revision (a call or member whose name ends
  in "Count", "count(s)" or "revision", or a JSON member whose key does), and
  `++` / `+= 1` on a JSON member with such a key.

Containers' own sizes (`count()`, `rowCount()`, `size()`) are not answers.

Usage: check_number_conversions.py [--root DIR] PATH...
Prints file:line for every offence and exits with 1 when there is one.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp")
# The checked helpers themselves.
EXEMPT = {os.path.join("app", "core", "model", "record_fields.cpp")}

# The C++ tokens of the awaited-temporaries check; here literals and numbers keep their text.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_awaited_temporaries import _TOKEN  # noqa: E402


def tokenize(text):
    """(text, line) pairs without comments and preprocessor lines; literals keep their text."""
    tokens = []
    line = 1
    for match in _TOKEN.finditer(text):
        kind = match.lastgroup
        if kind == "delimiter":
            kind = "literal"
        if kind == "newline":
            line += 1
        elif kind in ("directive", "comment"):
            line += match.group(0).count("\n")
        elif kind == "literal":
            tokens.append((match.group(0), line))
            line += match.group(0).count("\n")
        elif kind != "space":
            tokens.append((match.group(0), line))
    return tokens


_WIDE_TYPES = {"qint64", "qlonglong", "int64_t", "quint64", "qulonglong", "uint64_t", "intmax_t"}
_ROUNDING = {"trunc", "floor", "ceil", "round", "rint", "nearbyint", "truncf", "floorf", "ceilf",
             "roundf"}
_DOUBLE_WORDS = {"double", "float", "qreal", "toDouble", "toFloat"}
_COUNT_NAME = re.compile(r"(?:[a-z0-9_]Count|_count|^counts?|[Cc]ounts|[Rr]evision)$")
_CONTAINER_NAMES = {"count", "rowCount", "columnCount", "size", "length"}


def _is_wide(type_tokens):
    words = [t for t in type_tokens if t not in ("std", "::", "const")]
    return words == ["long", "long"] or words == ["unsigned", "long", "long"] or \
        (len(words) == 1 and words[0] in _WIDE_TYPES)


def _closing(tokens, index):
    """Index of the bracket closing the one at `index`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opener = tokens[index][0]
    closer = pairs[opener]
    depth = 0
    for at in range(index, len(tokens)):
        if tokens[at][0] == opener:
            depth += 1
        elif tokens[at][0] == closer:
            depth -= 1
            if depth == 0:
                return at
    return len(tokens) - 1


_INTEGER_ROUNDING = {"llround", "lround", "llrint", "lrint"}


def _visibly_double(tokens):
    texts = [t for t, _ in tokens]
    # An integer rounding function already returns an integer.
    call = texts[2:] if texts[:2] == ["std", "::"] else texts
    if len(call) >= 2 and call[0] in _INTEGER_ROUNDING and call[1] == "(" and \
            _closing(tokens, len(texts) - len(call) + 1) == len(texts) - 1:
        return False
    for at, text in enumerate(texts):
        if text in _DOUBLE_WORDS:
            return True
        if text in _ROUNDING and at + 1 < len(texts) and texts[at + 1] == "(":
            return True
    return False


def _operand_after(tokens, start):
    """The tokens of the unary operand that starts at `start` (a C-style cast's operand)."""
    at = start
    while at < len(tokens):
        text = tokens[at][0]
        if text == "(":
            at = _closing(tokens, at) + 1
        elif text in ("::", ".", "->") or re.match(r"[A-Za-z_]", text):
            at += 1
            if at < len(tokens) and tokens[at][0] == "<" and text in ("get", "static_cast"):
                while at < len(tokens) and tokens[at][0] != ">":
                    at += 1
                at += 1
        else:
            break
    return tokens[start:at]


def _cast_offences(tokens):
    found = []
    for at, (text, line) in enumerate(tokens):
        if text == "static_cast" and at + 1 < len(tokens) and tokens[at + 1][0] == "<":
            end = at + 2
            while end < len(tokens) and tokens[end][0] != ">":
                end += 1
            if end + 1 < len(tokens) and tokens[end + 1][0] == "(" and \
                    _is_wide([t for t, _ in tokens[at + 2:end]]):
                close = _closing(tokens, end + 1)
                if _visibly_double(tokens[end + 2:close]):
                    found.append(line)
        elif text in _WIDE_TYPES and at + 1 < len(tokens) and tokens[at + 1][0] == "(" and \
                (at == 0 or tokens[at - 1][0] not in ("<", ",", "::")):
            close = _closing(tokens, at + 1)
            if _visibly_double(tokens[at + 2:close]):
                found.append(line)
        elif text == "(":
            close = _closing(tokens, at)
            inner = [t for t, _ in tokens[at + 1:close]]
            if inner and _is_wide(inner) and close + 1 < len(tokens):
                if _visibly_double(_operand_after(tokens, close + 1)):
                    found.append(line)
    return found


def _count_key(text):
    return text.startswith('"') and bool(_COUNT_NAME.search(text.strip('"')))


def _reads_count(tokens, end):
    """Whether the expression ending at `end` reads a count from a record or an answer."""
    text = tokens[end][0]
    if text == ")":
        depth = 0
        at = end
        while at >= 0:
            if tokens[at][0] == ")":
                depth += 1
            elif tokens[at][0] == "(":
                depth -= 1
                if depth == 0:
                    break
            at -= 1
        if at <= 0:
            return False
        name = tokens[at - 1][0]
        if name in ("value", "at") and at + 1 < len(tokens) and _count_key(tokens[at + 1][0]):
            return True
        if name in ("get", ">") and at >= 2:
            # x["likesCount"].get<qint64>()
            back = at - 1
            while back >= 0 and tokens[back][0] != "get":
                back -= 1
            if back >= 2 and tokens[back - 1][0] == "." and tokens[back - 2][0] == "]":
                return _reads_count(tokens, back - 2)
            return False
        return name not in _CONTAINER_NAMES and bool(_COUNT_NAME.search(name)) and \
            (at < 2 or tokens[at - 2][0] not in ("int", "qint64", "auto"))
    if text == "]":
        return end >= 1 and _count_key(tokens[end - 1][0])
    return False


def _postfix_end(tokens, start):
    """The last token of the postfix expression that starts at `start`."""
    at = start
    last = start
    while at < len(tokens):
        text = tokens[at][0]
        if text in ("[", "("):
            last = _closing(tokens, at)
            at = last + 1
        elif text in (".", "->", "::") or re.match(r"[A-Za-z_]", text):
            last = at
            at += 1
        else:
            break
    return last


def _increment_offences(tokens):
    found = []
    for at, (text, line) in enumerate(tokens):
        if text in ("+", "+=") and at >= 1 and at + 1 < len(tokens) and tokens[at + 1][0] == "1":
            following = tokens[at + 2][0] if at + 2 < len(tokens) else ";"
            if following in ("*", "/", "%", ".", "(", "["):
                continue
            if text == "+" and _reads_count(tokens, at - 1):
                found.append(line)
            elif text == "+=" and tokens[at - 1][0] == "]" and _reads_count(tokens, at - 1):
                found.append(line)
        elif text == "++":
            before = at >= 1 and tokens[at - 1][0] == "]" and _reads_count(tokens, at - 1)
            end = _postfix_end(tokens, at + 1) if at + 1 < len(tokens) else at
            after = end > at and tokens[end][0] == "]" and _reads_count(tokens, end)
            if before or after:
                found.append(line)
    return found


def find_offences(text):
    """(line, message) for every offence in one source text, in line order."""
    tokens = tokenize(text)
    offences = [(line, "a double converted to a 64-bit integer without a range check; use "
                 "model::clampedIntegerOf or model::truncateTowardZero") for line in _cast_offences(tokens)]
    offences += [(line, "an unchecked + 1 on a count read from a record or an answer; use nextCount "
                  "or saturatingAdd") for line in _increment_offences(tokens)]
    return sorted(set(offences))


def sources(root, paths):
    for path in paths:
        full = os.path.join(root, path)
        if os.path.isfile(full):
            yield path
            continue
        for folder, _, files in os.walk(full):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=".")
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args()
    failed = False
    for path in sources(arguments.root, arguments.paths):
        if path in EXEMPT:
            continue
        with open(os.path.join(arguments.root, path), encoding="utf-8", errors="replace") as source:
            for line, message in find_offences(source.read()):
                print(f"{path}:{line}: {message}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
