"""Indicator state for live feeds: one bar in, the new value out, in O(1).

{types} each hold one series' state. ``update``
moves it one bar ({moves}), ``peek`` says what ``update`` would return without
moving, ``extend`` runs many bars from arrays at once. Fed the same bars in any
split, a state gives bit for bit what the quorvane function gives over the
whole series. ``to_bytes``/``from_bytes`` and pickle keep every bit.

Every indicator of the companion's table has its type too, the CamelCase
form of its TA-Lib name, made from its parameters with TA-Lib's defaults, and
its book (the type's name and ``Book``).

Given ``symbols=N`` each of the four types makes a book ({books}): one state per symbol, ``update`` takes one row of
N values per input (or of K values with ``index=`` K symbol numbers) and
returns arrays; ``extend`` takes two-dimensional arrays, one row per bar, one
column per symbol.
"""

from quorvane_tools import _native
from quorvane_tools._table import FOUR as _FOUR
from quorvane_tools._table import ROWS as _ROWS


def _four_doc():
    """The module docstring's words on the four, from their rows."""
    types = [f"``{row['type']}({', '.join(p['name'] for p in row['params'])})``"
             for row in _FOUR]
    moves = [f"``{row['type']}``: {', '.join(row['inputs'])}" for row in _FOUR
             if row["inputs"] != ["data"]]
    moves += [f"``{row['type']}`` returns ``({', '.join(o['name'] for o in row['outputs'])})``"
              for row in _FOUR if len(row["outputs"]) > 1]
    return {"types": ", ".join(types[:-1]) + " and " + types[-1], "moves": "; ".join(moves),
            "books": ", ".join(f"``{row['type']}Book``" for row in _FOUR)}


__doc__ = __doc__.format(**_four_doc())

globals().update({name: getattr(_native, name) for row in _FOUR + _ROWS
                  for name in (row["type"], row["type"] + "Book")})

__all__ = [row["type"] for row in _FOUR] + [row["type"] + "Book" for row in _FOUR] + [
    name for row in _ROWS for name in (row["type"], row["type"] + "Book")]
