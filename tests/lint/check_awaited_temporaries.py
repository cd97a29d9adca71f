#!/usr/bin/env python3
"""Fails on the values GCC 12 destroys twice in a statement that awaits.

When a full expression contains a co_await, GCC 12 destroys some temporaries
of class type twice: the result of a conditional expression, a braced
(aggregate) temporary, and a lambda whose captures hold copies. That holds
for an argument of the awaited call, for the awaited expression itself, for
a value beside the co_await and for co_awaits as the branches of a
conditional. Such values are built in a named local before the statement
that awaits. Plain constructor calls, literals, copies of named values and
std::move into parameters are not affected.

Usage: check_awaited_temporaries.py [--root DIR] PATH...
Prints file:line for every offence and exits with 1 when there is one.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp")

_TOKEN = re.compile(r"""
    (?P<directive>^[ \t]*\#(?:[^\n\\]|\\.|\\\n)*)     # a preprocessor line, with continuations
  | (?P<newline>\n)
  | (?P<space>[ \t\r\f\v]+)
  | (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<literal>(?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s"]{0,16})\(.*?(?:\)(?P=delimiter)"|\Z)
              |(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"?
              |(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*'?)
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.]|'(?=[0-9A-Za-z]))*)
  | (?P<punctuator>::|->|&&|\|\||<<=|>>=|==|!=|<=|>=|\+=|-=|\*=|/=|%=|&=|\|=|\^=|\+\+|--|\.\.\.|.)
""", re.VERBOSE | re.MULTILINE | re.DOTALL)
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class Token:
    __slots__ = ("text", "line")

    def __init__(self, text, line):
        self.text = text
        self.line = line


def tokenize(text):
    """C++ tokens without comments, literals' contents and preprocessor lines."""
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
            tokens.append(Token("<literal>", line))
            line += match.group(0).count("\n")
        elif kind == "number":
            tokens.append(Token("<number>", line))
        elif kind != "space":
            tokens.append(Token(match.group(0), line))
    return tokens


_CONTROL = {"if", "while", "for", "switch", "catch"}
_BLOCK_AFTER = {";", "{", "}", ":", "else", "do", "try", "const", "override", "final", "noexcept",
                "volatile"}
_INIT_AFTER = {"=", "(", ",", "[", "return", "co_return", "co_yield", "co_await", "?", "<",
               "&&", "||", "!", "+", "-", "*", "/", "%", "|", "&", "^", "==", "!=", "<=", ">="}
_TYPE_WORDS = {"::", "<", ">", ",", "*", "&", "&&", "const", "<number>"}
_LAMBDA_SPECIFIERS = {"mutable", "constexpr", "consteval", "noexcept", "static"}
_TYPE_BODY_OPENERS = {"struct", "class", "union", "enum", "namespace", "extern", "template"}


def _matching_open(tokens, close_index, open_text, close_text):
    depth = 0
    for k in range(close_index, -1, -1):
        if tokens[k].text == close_text:
            depth += 1
        elif tokens[k].text == open_text:
            depth -= 1
            if depth == 0:
                return k
    return -1


def _is_word(text):
    return bool(_IDENTIFIER.fullmatch(text))


def classify_brace(tokens, i, statement, enclosing):
    """'lambda', 'block' or 'init' for the '{' at tokens[i], with a lambda's "]"."""
    j = i - 1
    if j < 0:
        return "block", None
    # A trailing return type: "-> QCoro::Task<void> {".
    k = j
    while k >= 0 and (tokens[k].text in _TYPE_WORDS or _is_word(tokens[k].text)):
        k -= 1
    if k >= 0 and tokens[k].text == "->" and k < j:
        j = k - 1
    while j >= 0 and tokens[j].text in _LAMBDA_SPECIFIERS:
        j -= 1
    if j < 0:
        return "block", None
    previous = tokens[j].text
    if previous == "]":
        return "lambda", j
    if previous == ")":
        opening = _matching_open(tokens, j, "(", ")")
        if opening > 0 and tokens[opening - 1].text == "]":
            return "lambda", opening - 1
        return "block", None
    previous = tokens[i - 1].text
    if previous == "{":
        return ("init" if enclosing == "init" else "block"), None
    if previous in _INIT_AFTER or (statement.depth > 0 and previous == ":"):
        return "init", None
    if previous in _BLOCK_AFTER or statement.opens_type:
        return "block", None
    return "init", None


def copies_captures(tokens, close_index):
    """Whether the lambda introducer ending at tokens[close_index] captures by copy."""
    opening = _matching_open(tokens, close_index, "[", "]")
    capture = []
    depth = 0
    for token in tokens[opening + 1:close_index] + [Token(",", 0)]:
        if token.text in ("(", "[", "{"):
            depth += 1
        elif token.text in (")", "]", "}"):
            depth -= 1
        if token.text == "," and depth == 0:
            if capture and capture[0] not in ("&", "&&", "this"):
                return True
            capture = []
        else:
            capture.append(token.text)
    return False


class Statement:
    __slots__ = ("awaits", "suspects", "depth", "header_depth", "opens_type")

    def __init__(self):
        self.awaits = False
        self.suspects = []  # (line, what) of the values an await would destroy twice
        self.depth = 0
        self.header_depth = None  # depth of a control statement's "(" while in its header
        self.opens_type = False  # a class, namespace or enum whose body the next "{" opens


def find_offences(text):
    """(line, what) of every value in a statement that awaits that GCC 12 destroys twice."""
    tokens = tokenize(text)
    offences = []
    statement = Statement()
    braces = []  # (kind, the statement a body interrupts)

    def flush():
        nonlocal statement
        if statement.awaits:
            offences.extend(statement.suspects)
        statement = Statement()

    for i, token in enumerate(tokens):
        t = token.text
        if t == "{":
            enclosing = braces[-1][0] if braces else "block"
            kind, introducer_end = classify_brace(tokens, i, statement, enclosing)
            if kind == "init":
                if enclosing != "init" or statement.depth == 0:
                    statement.suspects.append((token.line, "braced temporary"))
                braces.append(("init", None))
                statement.depth += 1
            else:
                if kind == "lambda" and copies_captures(tokens, introducer_end):
                    statement.suspects.append((token.line, "lambda capturing by copy"))
                # A body is read as statements of its own; the statement around it
                # (a lambda's, or a macro's argument) goes on after its end.
                if kind == "block" and statement.depth == 0:
                    flush()
                braces.append((kind, statement))
                statement = Statement()
            continue
        if t == "}":
            kind, saved = braces.pop() if braces else ("block", Statement())
            if kind == "init":
                statement.depth -= 1
            else:
                flush()
                statement = saved
            continue
        if t in _TYPE_BODY_OPENERS and statement.depth == 0:
            statement.opens_type = True
        if t in ("(", "["):
            if t == "(" and statement.depth == 0 and statement.header_depth is None and i > 0 and (
                    tokens[i - 1].text in _CONTROL or
                    (tokens[i - 1].text == "constexpr" and i > 1 and tokens[i - 2].text == "if")):
                statement.header_depth = 0
            statement.depth += 1
            continue
        if t in (")", "]"):
            statement.depth -= 1
            if t == ")" and statement.header_depth == statement.depth:
                flush()
            continue
        if t == ";" and statement.depth == 0:
            flush()
            continue
        if t in _CONTROL and statement.depth == 0:
            flush()
            continue
        if t in ("else", "do", "try") and statement.depth == 0:
            flush()
            continue
        if t in ("co_await", "co_yield"):
            statement.awaits = True
        elif t == "?":
            statement.suspects.append((token.line, "conditional expression"))
    flush()
    return sorted(set(offences))


def source_files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for directory, subdirectories, files in os.walk(path):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=".", help="folder the paths are relative to")
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args(argv)
    os.chdir(arguments.root)
    count = 0
    for path in source_files(arguments.paths):
        with open(path, encoding="utf-8", errors="replace") as source:
            offences = find_offences(source.read())
        for line, what in offences:
            print(f"{path}:{line}: {what} in a statement that awaits (GCC 12 destroys it twice); "
                  "build it in a named local before the co_await", flush=True)
        count += len(offences)
    if count:
        print(f"{count} value(s) that GCC 12 destroys twice in statements that await", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
