"""Indicator state for live feeds: one bar in, the new value out, in O(1).

``Sma(period)``, ``Ema(period)``, ``Macd(fast_period, slow_period,
signal_period)`` and ``Atr(period)`` each hold one series' state. ``update``
moves it one bar (``Atr``: high, low, close; ``Macd`` returns
``(macd, signal, hist)``), ``peek`` says what ``update`` would return without
moving, ``extend`` runs many bars from arrays at once. Fed the same bars in any
split, a state gives bit for bit what the quorvane function gives over the
whole series. ``to_bytes``/``from_bytes`` and pickle keep every bit.

Every indicator of the companion's table has its type too, the CamelCase
form of its TA-Lib name, made from its parameters with TA-Lib's defaults, and
its book (the type's name and ``Book``).

Given ``symbols=N`` each of the four types makes a book (``SmaBook``, ``EmaBook``,
``MacdBook``, ``AtrBook``): one state per symbol, ``update`` takes one row of
N values per input (or of K values with ``index=`` K symbol numbers) and
returns arrays; ``extend`` takes two-dimensional arrays, one row per bar, one
column per symbol.
"""

from quorvane_tools import _native
from quorvane_tools._table import ROWS as _ROWS
from quorvane_tools._native import (
    Atr,
    AtrBook,
    Ema,
    EmaBook,
    Macd,
    MacdBook,
    Sma,
    SmaBook,
)

globals().update({name: getattr(_native, name) for row in _ROWS
                  for name in (row["type"], row["type"] + "Book")})

__all__ = ["Sma", "Ema", "Macd", "Atr", "SmaBook", "EmaBook", "MacdBook", "AtrBook"] + [
    name for row in _ROWS for name in (row["type"], row["type"] + "Book")]
