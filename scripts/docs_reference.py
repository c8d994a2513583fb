"""mkdocs hook: the reference pages, made from the type stub.

The stub python-stubs/quorvane-stubs/__init__.pyi is the one written source of
each function's reference: its signature and its docstring (Markdown: what it
computes, warm-up, missing values, infinities, the order of operations, its
errors). tests/test_stubs.py holds the stub to what the module binds, and
tests/test_docs_examples.py runs the docstrings' code blocks.

For every name in the stub's __all__ this hook adds the page
reference/NAME.md and its entry under "Reference" in the navigation, and
fills the table of functions of reference/index.md at the line
`<!-- functions -->`. Adding a function to the stub adds its page; nothing
here names one.
"""

from __future__ import annotations

import ast
import inspect
import os

from mkdocs.structure.files import File

STUB = os.path.join("python-stubs", "quorvane-stubs", "__init__.pyi")
TABLE_MARK = "<!-- functions -->"


def parameter_role(name: str) -> str:
    """A parameter's role follows from its name, in the stub as in the module."""
    if name.endswith("period"):
        return "period"
    if name.endswith("output"):
        return "output"
    return "input"


ROLE_TEXT = {
    "period": "a whole number from 0 to 4294967295 (`int`, `bool` or anything with "
              "`__index__`)",
    "input": "a one-dimensional, contiguous float64 `ndarray`; read only",
    "output": "a one-dimensional, contiguous, writeable float64 `ndarray` of the "
              "input's length, sharing no memory with another array of the call; "
              "filled in place",
}


def read_stub(root: str) -> list[tuple[str, list[str], str]]:
    """(name, parameter names, docstring) of each function, in __all__ order."""
    with open(os.path.join(root, STUB), encoding="utf-8") as file:
        tree = ast.parse(file.read())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    names: list[str] = []
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            names = list(ast.literal_eval(node.value))
    missing = [name for name in names if name not in functions]
    if missing:
        raise ValueError(f"{STUB}: __all__ names functions it does not define: {missing}")
    result = []
    for name in names:
        node = functions[name]
        doc = inspect.cleandoc(ast.get_docstring(node, clean=False) or "")
        if not doc:
            raise ValueError(f"{STUB}: {name} has no docstring")
        result.append((name, [a.arg for a in node.args.args], doc))
    return result


def function_page(name: str, parameters: list[str], doc: str) -> str:
    summary, _, body = doc.partition("\n")
    rows = "\n".join(f"| `{p}` | {parameter_role(p)} | {ROLE_TEXT[parameter_role(p)]} |"
                     for p in parameters)
    return (
        f"# `{name}`\n\n"
        f"```text\n{name}({', '.join(parameters)}) -> None\n```\n\n"
        f"{summary}\n\n"
        "| parameter | role | what it takes |\n| --- | --- | --- |\n"
        f"{rows}\n\n"
        "Every argument may be given by position or by keyword. The rules shared by "
        "all functions (periods, arrays, outputs, the two kinds of NaN) are in "
        "[Quick start and conventions](../guide.md#conventions), the order of the "
        "checks in [Errors](../errors.md).\n\n"
        f"{body.strip()}\n"
    )


def _functions(config):
    root = os.path.dirname(os.path.abspath(config["config_file_path"]))
    return read_stub(root)


def on_config(config):
    functions = _functions(config)
    entries = [{name: f"reference/{name}.md"} for name, _, _ in functions]
    for position, item in enumerate(config["nav"] or []):
        if isinstance(item, dict) and "Reference" in item:
            config["nav"][position] = {
                "Reference": [{"Functions": "reference/index.md"}, *entries]}
            break
    else:
        raise ValueError("mkdocs.yml: the navigation has no 'Reference' entry")
    return config


def on_files(files, config):
    for name, parameters, doc in _functions(config):
        files.append(File.generated(config, f"reference/{name}.md",
                                    content=function_page(name, parameters, doc)))
    return files


def on_page_markdown(markdown, page, config, files):
    if page.file.src_uri != "reference/index.md":
        return markdown
    if TABLE_MARK not in markdown:
        raise ValueError(f"docs/reference/index.md: the line {TABLE_MARK} is missing")
    rows = [f"| [`{name}`]({name}.md) | `({', '.join(parameters)})` | {doc.partition(chr(10))[0]} |"
            for name, parameters, doc in _functions(config)]
    table = "| function | parameters | computes |\n| --- | --- | --- |\n" + "\n".join(rows)
    return markdown.replace(TABLE_MARK, table)
