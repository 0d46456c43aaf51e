"""Writes the C++ header of the module's docstrings from its type stubs, so
that help() and editors show one text.

Usage: docstrings_header.py STUB.pyi OUT.h

Each docstring of the stub becomes a constant of namespace
vornix::python::doc: "train" for a module function, "Tokenizer" for a class,
"Tokenizer_encode" for a method, property or attribute (the string right
after an annotated attribute), "Tokenizer_init" for __init__, and
"Tokenizer_init_1", "_2", ... for the overloads of one name in stub order.
Classes and members without a docstring get none.
"""

import ast
import inspect
import pathlib
import sys


def member_name(node):
    return "init" if node.name == "__init__" else node.name


def docstrings(tree):
    """(constant name, text) of every docstring, in stub order."""
    out = []

    def add(name, text):
        if text is not None:
            out.append((name, text))

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            add(node.name, ast.get_docstring(node))
        elif isinstance(node, ast.ClassDef):
            add(node.name, ast.get_docstring(node))
            body = node.body
            overloads = {}
            for fn in body:
                if isinstance(fn, ast.FunctionDef):
                    overloads[fn.name] = overloads.get(fn.name, 0) + 1
            seen = {}
            for i, item in enumerate(body):
                if isinstance(item, ast.FunctionDef):
                    name = node.name + "_" + member_name(item)
                    if overloads[item.name] > 1:
                        seen[item.name] = seen.get(item.name, 0) + 1
                        name += "_%d" % seen[item.name]
                    add(name, ast.get_docstring(item))
                elif isinstance(item, ast.AnnAssign) and i + 1 < len(body):
                    after = body[i + 1]
                    if (isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant)
                            and isinstance(after.value.value, str)):
                        add(node.name + "_" + item.target.id, inspect.cleandoc(after.value.value))
    return out


def header(entries, stub_name):
    lines = [
        "#pragma once",
        "// Generated from %s by docstrings_header.py; edit the stub, not this file." % stub_name,
        "",
        "namespace vornix::python::doc {",
        "",
    ]
    for name, text in entries:
        if ')doc"' in text:
            raise SystemExit("docstring of %s holds )doc\"" % name)
        lines.append('inline constexpr const char %s[] = R"doc(%s)doc";' % (name, text))
    lines += ["", "}  // namespace vornix::python::doc", ""]
    return "\n".join(lines)


def main():
    stub, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = header(docstrings(ast.parse(stub.read_text(encoding="utf-8"))), stub.name)
    out.parent.mkdir(parents=True, exist_ok=True)
    # Rewritten only when it changes, so that the module is not rebuilt for nothing.
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
