"""Indicators over many series in one call: quorvane's four ({four}) and
every indicator of the companion's table (the documentation's catalogue
lists them), named as TA-Lib names them.

Three layouts:

* one series: a one-dimensional float64 array without ``offsets``;
* wide: a two-dimensional float64 array, each series along ``axis`` (0: time
  down the rows, one column per symbol; 1: one row per symbol);
* grouped: a one-dimensional column holding the series one after another,
  with int64 ``offsets`` (G + 1 entries, the first 0, the last the column's
  length, never decreasing): series g is ``data[offsets[g]:offsets[g + 1]]``.

Parameters come first (all required), then the input arrays, then the
outputs. Outputs are the caller's arrays of the input's shape, or new arrays
when left out; they are returned either way (several as a tuple).
``threads=None`` uses the cores available, ``threads=1`` the calling thread
only.
"""

from quorvane_tools import _native
from quorvane_tools._table import FOUR as _FOUR
from quorvane_tools._table import ROWS as _ROWS

__doc__ = __doc__.format(four=", ".join(f"``{row['name']}``" for row in _FOUR))

# Names that would hide Python's built-ins stay out of a star import.
_BUILTINS = {"max", "min", "sum"}

globals().update({row["name"]: getattr(_native, row["name"]) for row in _FOUR + _ROWS})

__all__ = [row["name"] for row in _FOUR] + [row["name"] for row in _ROWS
                                            if row["name"] not in _BUILTINS]
