"""The four indicators over many series in one call.

Two layouts:

* wide: a two-dimensional float64 array, each series along ``axis`` (0: time
  down the rows, one column per symbol; 1: one row per symbol);
* grouped: a one-dimensional column holding the series one after another,
  with int64 ``offsets`` (G + 1 entries, the first 0, the last the column's
  length, never decreasing): series g is ``data[offsets[g]:offsets[g + 1]]``.

Outputs are the caller's arrays of the input's shape, or new arrays when left
out; they are returned either way. ``threads=None`` uses the cores available,
``threads=1`` the calling thread only.
"""

from quorvane_tools._native import atr, ema, macd, sma

__all__ = ["sma", "ema", "macd", "atr"]
