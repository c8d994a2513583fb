"""Writes what the build derives from the indicator table (companion/table.toml):

  OUT/quorvane/table_rows.hpp     the C++ rows: names, parameters, inputs,
                                  outputs, docstrings; the list of steps
  OUT/quorvane_tools/_table.py    the same for Python (frames, docs, tests)
  OUT/quorvane_tools/_native.pyi  the native module's stub: the hand-kept
                                  part (companion/native.pyi.in), then one
                                  function and two classes a row

Usage: python scripts/table.py TABLE OUT [STUB_TEMPLATE]
Nothing it writes is committed; CMake runs it whenever the table changes.
"""

import os
import pprint
import sys
import tomllib

# The inputs a row may take: one free series, two free series (CORREL,
# BETA), or the fields of a bar.
ROLES = {"data", "series0", "series1", "open", "high", "low", "close", "volume"}


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def load(path):
    with open(path, "rb") as file:
        table = tomllib.load(file)
    rows = []
    for name, row in table.items():
        params = []
        for p in row.get("params", []):
            if p["kind"] not in ("int", "float"):
                raise SystemExit(f"{path}: {name}.{p['name']}: kind must be int or float")
            params.append({
                "name": p["name"], "kind": p["kind"], "default": p["default"],
                "min": p.get("min"), "max": p.get("max"),
            })
        for role in row["inputs"]:
            if role not in ROLES:
                raise SystemExit(f"{path}: {name}: unknown input {role!r}")
        outputs = [{"name": o[0], "short": o[1]} for o in row["outputs"]]
        rows.append({
            "name": name,
            "type": camel(name),
            "title": row["title"],
            "params": params,
            "inputs": list(row["inputs"]),
            "outputs": outputs,
            "lookback": row["lookback"],
            "missing": row["missing"],
            "summary": " ".join(row["summary"].split()),
            "tests": row.get("tests", {}),
        })
    return rows


def output_parameters(row):
    if len(row["outputs"]) == 1:
        return ["output"]
    return [o["name"] + "_output" for o in row["outputs"]]


def number(value):
    return repr(float(value)) if value is not None else "0.0"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def panel_doc(row):
    params = ", ".join(p["name"] for p in row["params"])
    inputs = ", ".join(row["inputs"])
    outputs = ", ".join(f"{o}=None" for o in output_parameters(row))
    head = ", ".join(x for x in (params, inputs, outputs) if x)
    signature = f"{row['name']}($module, /, {head}, *, axis=0, offsets=None, threads=None, nan=None)"
    return f"{signature}\n--\n\n{doc_body(row)}"


def ranges(row):
    lines = []
    for p in row["params"]:
        low = p["min"]
        high = p["max"]
        bound = (f"from {low} to {high}" if high is not None else f"at least {low}") \
            if low is not None else (f"at most {high}" if high is not None else "any")
        lines.append(f"  {p['name']} ({p['kind']}, default {p['default']}): {bound}")
    return lines


def doc_body(row):
    outs = ", ".join(o["name"] for o in row["outputs"])
    lines = [f"{row['title']}. {row['summary']}", ""]
    if row["params"]:
        lines.append("Parameters:")
        lines += ranges(row)
    lines.append(f"Inputs: {', '.join(row['inputs'])}. Outputs: {outs}.")
    lines.append(f"Lookback: {row['lookback']}. A bar with a non-finite input: {row['missing']}.")
    return "\n".join(lines)


def write_hpp(rows, path):
    out = ["// Written by scripts/table.py from companion/table.toml: do not edit.",
           "#pragma once", "", "#include <cstddef>", "#include <string_view>", "#include <tuple>",
           ""]
    for row in rows:
        out.append(f'#include "quorvane/indicators/{row["name"]}.hpp"')
    out += ["", "namespace quorvane::table {", "",
            "struct ParamRule {",
            "    std::string_view name;",
            "    bool integer;",
            "    double fallback;  // TA-Lib's default",
            "    bool has_min, has_max;",
            "    double min, max;",
            "};", "",
            "template <class I>", "struct Row;", ""]
    for row in rows:
        t = f"indicators::{row['type']}"
        out.append(f"template <>\nstruct Row<{t}> {{")
        out.append(f'    static constexpr std::string_view name = "{row["name"]}";')
        out.append(f'    static constexpr std::string_view type_name = "{row["type"]}";')
        out.append(f'    static constexpr std::string_view book_name = "{row["type"]}Book";')
        out.append(f'    static constexpr const char* qualified_type = "quorvane_tools.live.{row["type"]}";')
        out.append(f'    static constexpr const char* qualified_book = "quorvane_tools.live.{row["type"]}Book";')
        params = ", ".join(
            f'ParamRule{{"{p["name"]}", {str(p["kind"] == "int").lower()}, {number(p["default"])}, '
            f'{str(p["min"] is not None).lower()}, {str(p["max"] is not None).lower()}, '
            f'{number(p["min"])}, {number(p["max"])}}}'
            for p in row["params"])
        count = len(row["params"])
        out.append(f"    static constexpr std::size_t param_count = {count};")
        out.append(f"    static constexpr ParamRule params[{max(count, 1)}] = {{{params}}};")
        ins = ", ".join(f'"{r}"' for r in row["inputs"])
        out.append(f"    static constexpr std::string_view inputs[] = {{{ins}}};")
        outs = ", ".join(f'"{o["name"]}"' for o in row["outputs"])
        out.append(f"    static constexpr std::string_view outputs[] = {{{outs}}};")
        outp = ", ".join(f'"{o}"' for o in output_parameters(row))
        out.append(f"    static constexpr std::string_view output_parameters[] = {{{outp}}};")
        out.append(f"    static constexpr const char* panel_doc = {c_string(panel_doc(row))};")
        out.append(f"    static constexpr const char* live_doc = {c_string(doc_body(row))};")
        out.append(f"    static_assert({t}::inputs == {len(row['inputs'])}, "
                   f'"{row["name"]}: the step and the table differ on the inputs");')
        out.append(f"    static_assert({t}::outputs == {len(row['outputs'])}, "
                   f'"{row["name"]}: the step and the table differ on the outputs");')
        out.append(f'    static_assert({t}::name == name, "{row["name"]}: the step has another name");')
        out.append("};")
        out.append("")
    types = ", ".join(f"indicators::{row['type']}" for row in rows)
    out.append(f"using Indicators = std::tuple<{types}>;")
    out.append(f"inline constexpr std::size_t indicator_count = {len(rows)};")
    out += ["", "}  // namespace quorvane::table", ""]
    write(path, "\n".join(out))


def write_py(rows, path):
    text = ('"""The indicator table as Python sees it (written by scripts/table.py from\n'
            'companion/table.toml: do not edit)."""\n\nROWS = ' + pprint.pformat(rows, width=100)
            + "\n")
    write(path, text)


PY_TYPES = {"int": "SupportsIndex", "float": "SupportsFloat"}


def write_pyi(rows, template, path):
    with open(template, encoding="utf-8") as file:
        out = [file.read().rstrip("\n"), ""]
    for row in rows:
        params = [f"{p['name']}: {PY_TYPES[p['kind']]}" for p in row["params"]]
        inputs = [f"{r}: _F64" for r in row["inputs"]]
        outs = [f"{o}: _F64 | None = None" for o in output_parameters(row)]
        n = len(row["outputs"])
        result = "_F64" if n == 1 else "tuple[" + ", ".join(["_F64"] * n) + "]"
        value = "float" if n == 1 else "tuple[" + ", ".join(["float"] * n) + "]"
        rows_result = "_F64" if n == 1 else result
        args = ", ".join(params + inputs + outs)
        out.append(f"def {row['name']}({args}, *, axis: SupportsIndex = 0, "
                   f"offsets: _I64 | None = None, threads: SupportsIndex | None = None, "
                   f"nan: _Nan = None) -> {result}: ...")
        kw = [f"{p['name']}: {PY_TYPES[p['kind']]} = ..." for p in row["params"]]
        floats = ", ".join(f"{r}: float" for r in row["inputs"])
        arrays = ", ".join(f"{r}: _F64" for r in row["inputs"])
        rows_in = ", ".join(f"{r}: _F64" for r in row["inputs"])
        out.append(f"class {row['type']}:")
        out.append(f"    def __new__(cls, {', '.join(kw + ['symbols: None = None', '*', 'nan: _Nan = None'])}) -> {row['type']}: ...")
        out.append(f"    def update(self, {floats}) -> {value}: ...")
        out.append(f"    def peek(self, {floats}) -> {value}: ...")
        out.append(f"    def extend(self, {arrays}) -> {result}: ...")
        out.append(f"    def copy(self) -> {row['type']}: ...")
        out.append("    def to_bytes(self) -> bytes: ...")
        out.append("    @classmethod")
        out.append(f"    def from_bytes(cls, snapshot: bytes) -> {row['type']}: ...")
        out.append(f"    value: {value}")
        out.append("    count: int")
        out.append("    ready: bool")
        out.append(f"class {row['type']}Book:")
        out.append(f"    def update(self, {rows_in}, index: _I64 | None = None) -> {rows_result}: ...")
        out.append(f"    def peek(self, {rows_in}, index: _I64 | None = None) -> {rows_result}: ...")
        out.append(f"    def extend(self, {arrays}) -> {result}: ...")
        out.append("    def to_bytes(self) -> bytes: ...")
        out.append("    @classmethod")
        out.append(f"    def from_bytes(cls, snapshot: bytes) -> {row['type']}Book: ...")
        out.append("    symbols: int")
    write(path, "\n".join(out) + "\n")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as file:
            if file.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    rows = load(argv[1])
    out = argv[2]
    write_hpp(rows, os.path.join(out, "quorvane", "table_rows.hpp"))
    write_py(rows, os.path.join(out, "quorvane_tools", "_table.py"))
    if len(argv) == 4:
        write_pyi(rows, argv[3], os.path.join(out, "quorvane_tools", "_native.pyi"))


if __name__ == "__main__":
    main(sys.argv)
