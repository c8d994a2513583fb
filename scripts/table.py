"""Writes what the build derives from the indicator table (companion/table.toml):

  OUT/quorvane/table_rows.hpp     the C++ rows: names, parameters, inputs,
                                  outputs, docstrings; the list of steps
  OUT/quorvane_tools/_table.py    the same for Python (frames, docs, tests)
  OUT/quorvane_tools/_native.pyi  the native module's stub: the hand-kept
                                  part (companion/native.pyi.in), the four's
                                  functions (from FOUR), then one function
                                  and two classes a row
  OUT/quorvane/four_rows.hpp      the docstrings of quorvane's own four (the
                                  table's rows marked quorvane = true), and
                                  QUORVANE_FOUR(X), their list
  OUT/quorvane/four/PART.hpp      includes quorvane/NAME/PART.hpp of each of
                                  the four, for each part of FOUR_PARTS

Usage: python scripts/table.py TABLE OUT [STUB_TEMPLATE]
Nothing it writes is committed; CMake runs it whenever the table changes.
"""

import os
import pprint
import sys
import tomllib

# The inputs a row may take: one free series, two free series (series0 and
# series1, compared with each other), or the fields of a bar.
ROLES = {"data", "series0", "series1", "open", "high", "low", "close", "volume"}


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def load(path, four=False):
    """The table's rows; four=True for quorvane's own four instead (the rows
    marked quorvane = true), whose parameters are always given and have no
    default (None), but may have the frames' methods' (frames_default) and
    a parameter they must be less than (less_than)."""
    with open(path, "rb") as file:
        table = tomllib.load(file)
    rows = []
    for name, row in table.items():
        if row.get("quorvane", False) != four:
            continue
        params = []
        for p in row.get("params", []):
            if p["kind"] not in ("int", "float"):
                raise SystemExit(f"{path}: {name}.{p['name']}: kind must be int or float")
            default = None if four else p["default"]
            if default is not None and p["kind"] == "float":
                default = float(default)
            params.append({
                "name": p["name"], "kind": p["kind"], "default": default,
                "min": p.get("min"), "max": p.get("max"),
            })
            if four:
                params[-1].update(frames_default=p.get("frames_default"),
                                  less_than=p.get("less_than"))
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
            "options": list(row.get("options", {})),
            "option_text": {o: " ".join(text.split())
                            for o, text in row.get("options", {}).items()},
        })
    return rows


NAN_TEXT = ("nan: None for the indicator's own rule for a missing bar (above); 'skip' passes "
            "over every bar with a non-finite input, as if it were not in the series.")


def accepted(p):
    """A parameter's accepted values, as the documentation's tables write them."""
    low, high = p["min"], p["max"]
    if low is not None and high is not None:
        return f"{low} to {high}"
    if low is not None:
        return f"at least {low}"
    if high is not None:
        return f"at most {high}"
    return "any number but NaN"


def option_text(row):
    return " ".join([NAN_TEXT] + [row["option_text"][o] for o in row["options"]])


def option_keywords(row):
    return ", ".join(["nan=None"] + [f"{o}=None" for o in row["options"]])


def output_parameters(row):
    if len(row["outputs"]) == 1:
        return ["output"]
    return [o["name"] + "_output" for o in row["outputs"]]


def number(value):
    return repr(float(value)) if value is not None else "0.0"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def panel_signature(row, module="$module, /, "):
    """The panel function's: parameters (always given), inputs, outputs, options."""
    params = ", ".join(p["name"] for p in row["params"])
    inputs = ", ".join(row["inputs"])
    outputs = ", ".join(f"{o}=None" for o in output_parameters(row))
    head = ", ".join(x for x in (params, inputs, outputs) if x)
    return (f"{row['name']}({module}{head}, *, axis=0, offsets=None, threads=None, "
            f"{option_keywords(row)})")


def panel_doc(row):
    outputs = ", ".join(output_parameters(row))
    several = len(row["outputs"]) > 1
    return (f"{panel_signature(row)}\n--\n\n{doc_body(row, panel=True)}\n\n"
            f"The inputs are float64 arrays of one series, a wide block or grouped series; "
            f"{outputs}: the caller's array{'s' if several else ''} of the input's shape, or "
            f"new when None; returned{' as a tuple' if several else ''}. "
            "axis: in a wide block, 0 when time runs down the rows (a column per series), 1 "
            "for a row per series. offsets: int64 starts of grouped series in a 1-D column "
            "(G + 1 entries, from 0 to its length). threads: None for the cores available, "
            f"1 for the calling thread only. {option_text(row)}")


def ranges(row, panel=False):
    """A line per parameter: kind, default, range. The panel functions take
    every parameter; their line names TA-Lib's default all the same."""
    lines = []
    for p in row["params"]:
        low = p["min"]
        high = p["max"]
        bound = (f"from {low} to {high}" if high is not None else f"at least {low}") \
            if low is not None else (f"at most {high}" if high is not None else "any")
        given = ("required" if p["default"] is None
                 else f"required here; TA-Lib's default {p['default']}" if panel
                 else f"default {p['default']}")
        lines.append(f"  {p['name']} ({p['kind']}, {given}): {bound}")
    return lines


def doc_body(row, panel=False):
    outs = ", ".join(o["name"] for o in row["outputs"])
    lines = [f"{row['title']}. {row['summary']}", ""]
    if row["params"]:
        lines.append("Parameters:")
        lines += ranges(row, panel)
    lines.append(f"Inputs: {', '.join(row['inputs'])}. Outputs: {outs}.")
    lines.append(f"Lookback: {row['lookback']}. A bar with a non-finite input: {row['missing']}.")
    return "\n".join(lines)


def live_signature(row):
    """The constructor's: the parameters (with TA-Lib's defaults in the
    table's rows), then symbols; any of them by position or keyword."""
    params = [p["name"] if p["default"] is None else f"{p['name']}={p['default']!r}"
              for p in row["params"]]
    return f"{row['type']}({', '.join(params + ['symbols=None', '*', option_keywords(row)])})"


def live_doc(row):
    values = ", ".join(o["name"] for o in row["outputs"])
    returns = "its value" if len(row["outputs"]) == 1 else f"the tuple ({values})"
    return (f"{live_signature(row)}\n--\n\n{doc_body(row)}\n\n"
            f"One series' state: update({', '.join(row['inputs'])}) moves it one bar and "
            f"returns {returns}; peek, extend, copy, to_bytes and from_bytes as for every "
            f"live state. With symbols=N, its book {row['type']}Book: N such states. "
            f"{option_text(row)}")


def book_doc(row):
    return (f"{row['type']}Book: one {row['type']} state per symbol, all of the same "
            f"parameters; made by {live_signature(row).replace('symbols=None', 'symbols=N').replace(', *, ' + option_keywords(row), '')}.\n\n"
            f"{doc_body(row)}\n\n"
            f"update and peek take one row per input ({', '.join(row['inputs'])}: N values, "
            "or K values with index= K symbol numbers) and return arrays; extend takes "
            "two-dimensional arrays, one row per bar, one column per symbol.")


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
        out.append(f"    static constexpr const char* live_doc = {c_string(live_doc(row))};")
        out.append(f"    static constexpr const char* book_doc = {c_string(book_doc(row))};")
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


def write_four_hpp(rows, path):
    out = ["// Written by scripts/table.py from the rows of companion/table.toml marked",
           "// quorvane = true: do not edit.",
           "#pragma once", "", "namespace quorvane::table::four {", "",
           "struct Docs {",
           "    const char* panel;  // text signature and docstring",
           "    const char* live;   // the same for the state's type",
           "    const char* book;",
           "};", ""]
    for row in rows:
        out.append(f"inline constexpr Docs {row['name']}{{")
        out.append(f"    {c_string(panel_doc(row))},")
        out.append(f"    {c_string(live_doc(row))},")
        out.append(f"    {c_string(book_doc(row))},")
        out.append("};")
    out += ["", "}  // namespace quorvane::table::four", "",
            "// The four in the order of companion/table.toml, for code that does one",
            "// thing per indicator: X(name, Type), the name in lower case and the",
            "// CamelCase of its live type.",
            "#define QUORVANE_FOUR(X) \\"]
    out += [f"    X({row['name']}, {row['type']}) \\" for row in rows]
    out += ["", ""]
    write(path, "\n".join(out))


# The parts of quorvane-core each of the four has a header of,
# quorvane/NAME/PART.hpp; the core's header of a part includes all four's
# through quorvane/four/PART.hpp.
FOUR_PARTS = ["kernel", "panel", "book", "book_step"]


def write_four_includes(rows, out):
    for part in FOUR_PARTS:
        lines = ["// Written by scripts/table.py from companion/table.toml: do not edit.",
                 f"// The {part} header of each of quorvane's own four.", "#pragma once", ""]
        lines += [f'#include "quorvane/{row["name"]}/{part}.hpp"' for row in rows]
        write(os.path.join(out, "quorvane", "four", part + ".hpp"), "\n".join(lines) + "\n")


def write_py(rows, four, path):
    options = {o: text for row in four + rows for o, text in row["option_text"].items()}
    text = ('"""The indicator table as Python sees it (written by scripts/table.py from\n'
            'companion/table.toml: do not edit)."""\n\nROWS = ' + pprint.pformat(rows, width=100)
            + "\n\n# quorvane's own four (the rows marked quorvane = true), in the table's form.\n"
            + "FOUR = " + pprint.pformat(four, width=100)
            + "\n\n# The keyword options' lines in the docstrings (the frames' methods too).\n"
            + "NAN_TEXT = " + repr(NAN_TEXT) + "\nOPTION_TEXT = "
            + pprint.pformat(options, width=100) + "\n")
    write(path, text)


PY_TYPES = {"int": "SupportsIndex", "float": "SupportsFloat"}


# The stub's types of the four's keyword options beyond nan.
OPTION_TYPES = {"seed": 'Literal["mean"] | None'}


def four_stub(rows):
    """The stub's lines of quorvane's own four panel functions, from their rows
    (companion/table.toml): parameters always given, then the inputs, the
    outputs and the keyword options."""
    out = []
    for row in rows:
        params = [f"{p['name']}: {PY_TYPES[p['kind']]}" for p in row["params"]]
        inputs = [f"{r}: _F64" for r in row["inputs"]]
        outs = [f"{o}: _F64 | None = None" for o in output_parameters(row)]
        options = [f"{o}: {OPTION_TYPES[o]} = None" for o in row["options"]]
        n = len(row["outputs"])
        result = "_F64" if n == 1 else "tuple[" + ", ".join(["_F64"] * n) + "]"
        keywords = ["axis: SupportsIndex = 0", "offsets: _I64 | None = None",
                    "threads: SupportsIndex | None = None", "nan: _Nan = None"] + options
        out.append(f"def {row['name']}({', '.join(params + inputs + outs)}, *, "
                   f"{', '.join(keywords)}) -> {result}: ...")
    return out


def write_pyi(rows, template, path, four=()):
    with open(template, encoding="utf-8") as file:
        out = [file.read().rstrip("\n"), ""] + four_stub(four)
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
    rows, four = load(argv[1]), load(argv[1], four=True)
    out = argv[2]
    write_hpp(rows, os.path.join(out, "quorvane", "table_rows.hpp"))
    write_py(rows, four, os.path.join(out, "quorvane_tools", "_table.py"))
    if len(argv) == 4:
        write_pyi(rows, argv[3], os.path.join(out, "quorvane_tools", "_native.pyi"), four)
    write_four_hpp(four, os.path.join(out, "quorvane", "four_rows.hpp"))
    write_four_includes(four, out)


if __name__ == "__main__":
    main(sys.argv)
