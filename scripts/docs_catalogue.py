"""mkdocs hook: the catalogue page of the companion's indicators, made from
the indicator table (companion/table.toml) at build time: one section per
row with its TA-Lib name, what it computes, its parameters (TA-Lib's
defaults, the ranges it accepts), inputs, outputs, lookback and its rule for
a missing bar. Adding a row adds its section; nothing here names one."""

from __future__ import annotations

import os
import sys

from mkdocs.structure.files import File

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402  (scripts/table.py)

TABLE = os.path.join("companion", "table.toml")
PAGE = "catalogue.md"


def page():
    rows = table.load(TABLE)
    out = ["# Indicator catalogue", "",
           "Every indicator of `quorvane_tools` beyond quorvane's four, from the indicator",
           "table. Each is `panel.NAME` over one series, a wide block or grouped series,",
           "`live.Name` bar by bar, and `df.qv.NAME` in pandas and polars; names, parameters",
           "(TA-Lib's defaults) and outputs in TA-Lib's order. The rules behind each, and",
           "every difference from TA-Lib, are in [Indicator rules](catalogue-rules.md).", "",
           "| name | what | parameters | inputs | outputs | lookback |",
           "| --- | --- | --- | --- | --- | --- |"]
    for row in rows:
        params = ", ".join(f"`{p['name']}={p['default']}`" for p in row["params"]) or "none"
        outs = ", ".join(f"`{o['name']}`" for o in row["outputs"])
        out.append(f"| [`{row['name']}`](#{row['name']}) | {row['title']} | {params} | "
                   f"{', '.join(row['inputs'])} | {outs} | {row['lookback']} |")
    for row in rows:
        out += ["", f"## {row['name']}", "", f"**{row['title']}** (TA-Lib `{row['name'].upper()}`; "
                f"`panel.{row['name']}`, `live.{row['type']}`, `df.qv.{row['name']}`).", "",
                row["summary"], ""]
        if row["params"]:
            out += ["| parameter | kind | default | accepted |", "| --- | --- | --- | --- |"]
            out += [f"| `{p['name']}` | {p['kind']} | {p['default']} | {table.accepted(p)} |"
                    for p in row["params"]]
            out.append("")
        out += [f"- Inputs: {', '.join(row['inputs'])}; outputs: "
                f"{', '.join(o['name'] for o in row['outputs'])}.",
                f"- Lookback (the first bar with a value on finite data): {row['lookback']}.",
                f"- A bar with a NaN or an infinity in any input: {row['missing']}."]
    return "\n".join(out) + "\n"


def on_files(files, config):
    files.append(File.generated(config, PAGE, content=page()))
    return files
