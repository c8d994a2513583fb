"""The module's functions as the tests see them: names and parameters from
the module (its __all__ and signatures), the periods to call them with from
the `tests` of their rows in companion/table.toml (the rows marked
quorvane = true, named without the prefix indicator_). Tests that run something for every
function take the functions from here, never from a list of their own."""

import inspect
import os
import tomllib
from dataclasses import dataclass

import quorvane

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "companion", "table.toml")


def role(parameter):
    """"period", "input" or "output", from the parameter's name."""
    if parameter.endswith("period"):
        return "period"
    if parameter.endswith("output"):
        return "output"
    return "input"


@dataclass(frozen=True)
class Indicator:
    name: str  # indicator_sma
    parameters: tuple
    small: tuple
    usual: tuple
    bench: tuple
    bitwise: tuple | None

    @property
    def short(self):
        """sma: the name of its plain-Python form in tests/reference.py."""
        return self.name.removeprefix("indicator_")

    @property
    def function(self):
        return getattr(quorvane, self.name)

    def names(self, kind):
        return [p for p in self.parameters if role(p) == kind]

    @property
    def inputs(self):
        return len(self.names("input"))

    @property
    def outputs(self):
        return len(self.names("output"))

    def call(self, periods, inputs, outputs):
        return self.function(*periods, *inputs, *outputs)


def read_manifest():
    """The periods of each of quorvane's functions, in the table's order:
    indicator_NAME: the `tests` of row NAME."""
    with open(TABLE, "rb") as file:
        table = tomllib.load(file)
    return {"indicator_" + name: row["tests"] for name, row in table.items()
            if row.get("quorvane", False)}


def load():
    table = read_manifest()
    found = []
    for name in quorvane.__all__:
        row = table.get(name, {})
        bitwise = row.get("bitwise")
        found.append(Indicator(
            name=name,
            parameters=tuple(inspect.signature(getattr(quorvane, name)).parameters),
            small=tuple(row.get("small", ())),
            usual=tuple(row.get("usual", ())),
            bench=tuple(row.get("bench", ())),
            bitwise=None if bitwise is None else tuple(tuple(p) for p in bitwise),
        ))
    return found


INDICATORS = load()
BY_NAME = {indicator.name: indicator for indicator in INDICATORS}
