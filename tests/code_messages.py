#!/usr/bin/env python3
"""Prints the fixed texts of the messages a C++ program can give, one a line: every string literal
of the sources (adjacent ones joined, as the compiler joins them) that holds a letter and a space,
outside comments, static_assert (the compiler's messages) and the functions named with --except
(those that make texts other than messages, such as a usage text), or only inside those named with
--only (in a source whose other functions write a script, say). A function is the span from a line at column 0 that names it
with its parameters to the next line at column 0 that closes a brace. A test looks for each text
in the man page's list of messages.

Usage: code_messages.py [--except FUNCTION]... [--only FUNCTION]... SOURCE...
"""

import argparse
import re
import sys

ESCAPES = {"n": " ", "t": " ", "\\": "\\", '"': '"', "'": "'", "?": "?", "0": ""}
DEFINITION = re.compile(r"^[A-Za-z_][^(;=]*?(\w+)\s*\(")


def functions_by_line(lines):
    """The name of the function each line lies in, or None."""
    names, current = [], None
    for line in lines:
        definition = DEFINITION.match(line)
        if definition and not line.rstrip().endswith(";"):
            current = definition.group(1)
        names.append(current)
        if line.startswith("}"):
            current = None
    return names


def literals(text):
    """(text, line, start) of each string literal, adjacent ones joined; comments and characters
    skipped."""
    found, i, line, joinable = [], 0, 1, False
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if c == "'" and not (i > 0 and text[i - 1].isalnum()):  # not a digit separator
            i += 2 if text[i + 1] != "\\" else 3
            i = text.find("'", i) + 1
            joinable = False
            continue
        raw = re.match(r'R"([^(\s]*)\(', text[i:])
        if raw:
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, i + raw.end())
            value = text[i + raw.end():end]
            add(found, value.replace("\n", " "), line, i, joinable)
            line += value.count("\n")
            i, joinable = end + len(closing), True
            continue
        if c == '"':
            value, end = string_at(text, i + 1)
            add(found, value, line, i, joinable)
            i = end
            joinable = True
            continue
        if c == "\n":
            line += 1
        elif not c.isspace():
            joinable = False
        i += 1
    return found


def string_at(text, i):
    """The value of the literal whose text starts at i, and the index after its closing quote."""
    value = []
    while text[i] != '"':
        if text[i] == "\\":
            value.append(ESCAPES.get(text[i + 1], ""))
            i += 2
        else:
            value.append(text[i])
            i += 1
    return "".join(value), i + 1


def add(found, value, line, start, joinable):
    if joinable and found:
        found[-1] = (found[-1][0] + value,) + found[-1][1:]
    else:
        found.append((value, line, start))


def main():
    parser = argparse.ArgumentParser(description="The fixed texts of a program's messages.")
    parser.add_argument("--except", dest="excepted", action="append", default=[], metavar="FUNCTION")
    parser.add_argument("--only", dest="only", action="append", default=[], metavar="FUNCTION")
    parser.add_argument("sources", nargs="+", metavar="SOURCE")
    arguments = parser.parse_args()
    for source in arguments.sources:
        with open(source, encoding="utf-8") as file:
            text = file.read()
        functions = functions_by_line(text.split("\n"))
        for value, line, start in literals(text):
            if functions[line - 1] in arguments.excepted or (arguments.only and functions[line - 1] not in arguments.only):
                continue
            if text.rfind("static_assert", 0, start) > text.rfind(";", 0, start):
                continue
            if re.search(r"[A-Za-z]", value) and " " in value.strip():
                print(value)


if __name__ == "__main__":
    sys.exit(main())
