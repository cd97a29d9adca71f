#!/usr/bin/env python3
"""Fails on a coroutine of a screen that can go on after a wait once its object is gone.

A member coroutine of a controller in app/ui, and a lambda coroutine that
captures `this` (without a guard of its own) and reads a member after a
co_await, read their object after the wait. Such a coroutine returns
ui::OwnedTask (app/ui/kit/owned_task.h), which ends it at that wait instead.
A wait on the object's own signal with qCoro never comes back once the object
is gone and leaves the coroutine suspended: ui::ownSignal comes back. A
coroutine that must run on after its object says so in a comment holding
"runs on after its owner" on the line above it; a member coroutine of a class
that is no QObject (a service its callers hold) says "not a screen object".

Usage: check_owned_coroutines.py [--root DIR] PATH...
Prints file:line for every offence and exits with 1 when there is one.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_awaited_temporaries import Token, _matching_open, source_files, tokenize  # noqa: E402

EXEMPTIONS = ("runs on after its owner", "not a screen object")


def _close_of(tokens, open_index, open_text, close_text):
    depth = 0
    for k in range(open_index, len(tokens)):
        if tokens[k].text == open_text:
            depth += 1
        elif tokens[k].text == close_text:
            depth -= 1
            if depth == 0:
                return k
    return len(tokens) - 1


def _task_type_end(tokens, i):
    """The index after `QCoro::Task<...>` starting at tokens[i], or None."""
    if not (i + 3 < len(tokens) and tokens[i].text == "QCoro" and tokens[i + 1].text == "::"
            and tokens[i + 2].text == "Task"):
        return None
    k = i + 3
    if tokens[k].text != "<":
        return k
    depth = 0
    while k < len(tokens):
        if tokens[k].text == "<":
            depth += 1
        elif tokens[k].text == ">":
            depth -= 1
            if depth == 0:
                return k + 1
        elif tokens[k].text == ">>":
            depth -= 2
            if depth <= 0:
                return k + 1
        k += 1
    return None


def _captures_this(captures):
    """Whether a capture list holds `this` itself (not a guard made from it)."""
    item = []
    depth = 0
    for token in captures + [Token(",", 0)]:
        if token.text in ("(", "[", "{", "<"):
            depth += 1
        elif token.text in (")", "]", "}", ">"):
            depth -= 1
        if token.text == "," and depth == 0:
            if item == ["this"]:
                return True
            item = []
        else:
            item.append(token.text)
    return False


def _captures_guard(captures):
    """Whether the lambda also holds a guard of its object (`self`), checked by hand."""
    return any(token.text == "self" for token in captures)


def _reads_object_after_wait(tokens, brace):
    """Whether the body reads `this` or a member (`_name`) after its first co_await."""
    end = _close_of(tokens, brace, "{", "}")
    body = tokens[brace:end]
    waits = [k for k, token in enumerate(body) if token.text == "co_await"]
    if not waits:
        return False
    return any(token.text == "this" or (token.text.startswith("_") and token.text[1:2].islower())
               for token in body[waits[0]:])


def _body_awaits(tokens, brace):
    end = _close_of(tokens, brace, "{", "}")
    return any(t.text == "co_await" for t in tokens[brace:end])


def _body_brace(tokens, k):
    """The "{" of a function body after its ")" at tokens[k], or None for a declaration."""
    k += 1
    while k < len(tokens) and tokens[k].text in ("const", "noexcept", "override", "final", "mutable", "&",
                                                 "&&"):
        k += 1
    return k if k < len(tokens) and tokens[k].text == "{" else None


def _enclosing_function(tokens, index):
    """The qualified name of the function definition whose body holds tokens[index]."""
    best = ""
    for k in range(index, 2, -1):
        if tokens[k].text != "(" or tokens[k - 2].text != "::":
            continue
        close = _close_of(tokens, k, "(", ")")
        brace = _body_brace(tokens, close)
        if brace is None or brace > index or _close_of(tokens, brace, "{", "}") < index:
            continue
        start = k - 1
        while start >= 2 and tokens[start - 1].text == "::" and _is_name(tokens[start - 2].text):
            start -= 2
        best = "".join(t.text for t in tokens[start:k])
        break
    return best


def _is_name(text):
    return text[:1].isalpha() or text[:1] == "_"


def find_offences(text):
    """(line, what, key) of every offence; the key names it apart from its line."""
    tokens = tokenize(text)
    lines = text.splitlines()

    def exempt(line):
        return line >= 2 and any(reason in lines[line - 2].lower() for reason in EXEMPTIONS)

    offences = []
    for i, token in enumerate(tokens):
        if token.text == "qCoro" and i + 3 < len(tokens) and tokens[i + 1].text == "(" and \
                tokens[i + 2].text == "this" and tokens[i + 3].text == ",":
            if not exempt(token.line):
                close = _close_of(tokens, i + 1, "(", ")")
                signal = "".join(t.text for t in tokens[i + 4:close]).lstrip("&")
                offences.append((token.line, "a wait on the object's own signal that never comes back "
                                             "once it goes (use ownSignal)",
                                 f"own signal {signal} in {_enclosing_function(tokens, i)}"))
            continue
        end = _task_type_end(tokens, i)
        if end is None:
            continue
        if i > 0 and tokens[i - 1].text == "->":
            # A lambda's return type: "[captures](parameters) -> QCoro::Task<T> {".
            if end >= len(tokens) or tokens[end].text != "{":
                continue
            k = i - 2
            while k >= 0 and tokens[k].text in ("mutable", "noexcept", "constexpr"):
                k -= 1
            if k < 0 or tokens[k].text != ")":
                continue
            opening = _matching_open(tokens, k, "(", ")")
            if opening < 1 or tokens[opening - 1].text != "]":
                continue
            introducer = _matching_open(tokens, opening - 1, "[", "]")
            captures = tokens[introducer + 1:opening - 1]
            if _captures_this(captures) and not _captures_guard(captures) and \
                    _reads_object_after_wait(tokens, end) and not exempt(tokens[introducer].line):
                offences.append((tokens[introducer].line, "a lambda coroutine reading `this` after a wait "
                                                          "(make it a member returning OwnedTask)",
                                 f"lambda in {_enclosing_function(tokens, introducer)}"))
            continue
        # A member definition: "QCoro::Task<T> Class::name(...) {".
        k = end
        qualified = False
        while k + 1 < len(tokens) and tokens[k + 1].text == "::" and tokens[k].text not in ("(", "{", ";"):
            qualified = True
            k += 2
        if not qualified or k + 1 >= len(tokens) or tokens[k + 1].text != "(":
            continue
        close = _close_of(tokens, k + 1, "(", ")")
        brace = _body_brace(tokens, close)
        if brace is not None and _body_awaits(tokens, brace) and not exempt(token.line):
            start = end
            offences.append((token.line, "a member coroutine going on after a wait without its object "
                                         "(return OwnedTask)",
                             "".join(t.text for t in tokens[start:k + 1])))
    return sorted(set(offences))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=".", help="folder the paths are relative to")
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args(argv)
    os.chdir(arguments.root)
    count = 0
    for path in source_files(arguments.paths):
        with open(path, encoding="utf-8", errors="replace") as source:
            for line, what, _ in find_offences(source.read()):
                print(f"{path}:{line}: {what}", flush=True)
                count += 1
    if count:
        print(f"{count} coroutine(s) that can go on after their object is gone", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
