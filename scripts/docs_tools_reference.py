"""mkdocs hook: the companion's reference pages, made at build time from the
same inputs as its docstrings: the indicator table (companion/table.toml),
quorvane's four and the table's rows, through scripts/table.py.

  tools-reference-panel.md    every quorvane_tools.panel function
  tools-reference-live.md     every quorvane_tools.live type and its book
  tools-reference-frames.md   every table method of df.qv (pandas) and of
                              the qv namespaces of polars

Each section gives the call's signature (the one inspect.signature shows),
the parameters with their defaults and accepted ranges, the inputs, the
outputs, the lookback and what a bar with a NaN or an infinity does. Adding
a row to the table adds its sections; nothing here names one.
"""

from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402  (scripts/table.py)

TABLE = os.path.join("companion", "table.toml")
PAGES = ("tools-reference-panel.md", "tools-reference-live.md", "tools-reference-frames.md")


def rows(root="."):
    """(the four's rows, the table's rows)."""
    path = os.path.join(root, TABLE)
    return table.load(path, four=True), table.load(path)


def facts(row, defaults=True):
    """The parameters' table and the lines on inputs, outputs, lookback and
    missing bars."""
    out = []
    if row["params"]:
        out += ["| parameter | kind | default | accepted |", "| --- | --- | --- | --- |"]
        for p in row["params"]:
            default = "required" if p["default"] is None or not defaults else f"`{p['default']}`"
            out.append(f"| `{p['name']}` | {p['kind']} | {default} | {table.accepted(p)} |")
        out.append("")
    inputs = ", ".join("`" + r + "`" for r in row["inputs"])
    outputs = ", ".join("`" + o["name"] + "`" for o in row["outputs"])
    out += [f"- Inputs: {inputs}; outputs: {outputs}.",
            f"- Lookback (the first bar with a value on finite data): {row['lookback']}.",
            f"- A bar with a NaN or an infinity in any input: {row['missing']}.", ""]
    return out


def signature_block(lines):
    return ["```text", *lines, "```", ""]


def index(rows_, link):
    return ["| indicator | what |", "| --- | --- |",
            *[f"| [`{link(row)}`](#{row['name']}) | {row['title']} |" for row in rows_], ""]


def panel_page(four, table_rows):
    out = ["# Panel functions", "",
           "Every function of `quorvane_tools.panel` ([Panels of series](tools-panel.md) "
           "explains the layouts, outputs and threads). The parameters are always given "
           "here, by position or keyword; the defaults shown are TA-Lib's, which the live "
           "types and the frames' methods take when a parameter is left out. "
           "`help(panel.NAME)` and `inspect.signature(panel.NAME)` say the same.", ""]
    every = four + table_rows
    out += index(every, lambda row: f"panel.{row['name']}")
    for row in every:
        outputs = [o["name"] for o in row["outputs"]]
        returns = outputs[0] if len(outputs) == 1 else "(" + ", ".join(outputs) + ")"
        out += [f"## {row['name']}", "", f"**{row['title']}.** {row['summary']}", ""]
        out += signature_block([f"panel.{table.panel_signature(row, module='')} -> {returns}"])
        out += facts(row)
    return "\n".join(out)


def live_page(four, table_rows):
    out = ["# Live types", "",
           "Every type of `quorvane_tools.live` ([Live series](tools-live.md) explains "
           "`update`, `peek`, `extend`, the books and the snapshots). A type is made from "
           "its parameters (the table's have TA-Lib's defaults; the four's are always "
           "given), by position or keyword; `symbols=N` makes its book, N states of the "
           "same parameters. `help(live.NAME)` and `inspect.signature(live.NAME)` say the "
           "same.", ""]
    every = four + table_rows
    out += index(every, lambda row: f"live.{row['type']}")
    for row in every:
        outputs = [o["name"] for o in row["outputs"]]
        value = "float" if len(outputs) == 1 else "(" + ", ".join(outputs) + ")"
        inputs = ", ".join(row["inputs"])
        arrays = ", ".join(outputs)
        out += [f"## {row['name']}", "", f"**{row['title']}.** {row['summary']}", ""]
        out += signature_block([
            f"live.{table.live_signature(row)}",
            f"    .update({inputs}) -> {value}      .peek({inputs}) -> {value}",
            f"    .extend({inputs} arrays) -> {arrays} arrays",
            f"live.{row['type']}Book       made by "
            f"live.{table.live_signature(row).replace('symbols=None', 'symbols=N')}",
        ])
        out += facts(row)
    return "\n".join(out)


def frames_signatures(row):
    """The table method's signature in each front-end, as inspect.signature
    shows it (self left out): pandas' accessor, polars' expression, Series and
    DataFrame/LazyFrame namespaces."""
    params = [f"{p['name']}={p['default']!r}" for p in row["params"]]

    def role_default(role):
        default = {"data": "close", "series0": None, "series1": None}.get(role, role)
        return f"{role}={default!r}"

    own = "close" if "close" in row["inputs"] else row["inputs"][0]
    others = [r for r in row["inputs"] if r != own]
    pandas_inputs = [r + "=None" for r in row["inputs"]]
    options = ["*", "by=None", "date=None"]
    panel_options = table.option_keywords(row).split(", ")  # nan=None and the row's own

    def call(*parts):
        return "(" + ", ".join(x for part in parts for x in part) + ")"

    return {
        "pandas": call(params, pandas_inputs, options, ["wide=None", "threads=None"],
                       panel_options),
        "polars expression": call(params, [role_default(r) for r in others], options,
                                  ["threads=None"], panel_options),
        "polars series": call(params, [r + "=None" for r in others], options, ["threads=None"],
                              panel_options),
        "polars frame": call(params, [r + "=None" for r in row["inputs"]], options,
                             ["name=None", "threads=None"], panel_options),
        "own": own,
    }


def frames_page(four, table_rows):
    names = ", ".join(f"`{row['name']}`" for row in four[:-1]) + f" and `{four[-1]['name']}`"
    out = ["# Frames methods", "",
           "The table's indicators as methods of the frames' front-ends "
           "([pandas and polars](tools-frames.md) explains the layouts, `by`, `date` and "
           f"the result columns; quorvane's four, {names}, are "
           "described there). Parameters take TA-Lib's defaults; inputs are column names "
           "(or, in polars, expressions), by role: None is the frame's column of that role, "
           "found in any case (`close` for one free series). `nan` is the panel call's "
           "(None: the indicator's own rule; `\"skip\"`: a bar with a non-finite input is "
           "passed over).", ""]
    out += index(table_rows, lambda row: f"qv.{row['name']}")
    for row in table_rows:
        s = frames_signatures(row)
        name = row["name"]
        out += [f"## {name}", "", f"**{row['title']}.** {row['summary']}", ""]
        out += signature_block([
            f"pandas:  df.qv.{name}{s['pandas']}",
            f"         (s.qv.{name} on a Series alike)",
            f"polars:  pl.col(\"{s['own']}\").qv.{name}{s['polars expression']}",
            f"         series.qv.{name}{s['polars series']}",
            f"         df.qv.{name}{s['polars frame']}   (LazyFrame alike)",
        ])
        out += facts(row)
    return "\n".join(out)


def pages(root="."):
    four, table_rows = rows(root)
    return dict(zip(PAGES, (panel_page(four, table_rows), live_page(four, table_rows),
                            frames_page(four, table_rows))))


def on_files(files, config):
    from mkdocs.structure.files import File

    root = os.path.dirname(os.path.abspath(config["config_file_path"]))
    for name, content in pages(root).items():
        files.append(File.generated(config, name, content=content))
    return files
