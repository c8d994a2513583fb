"""Indicator state for live feeds: one bar in, the new value out, in O(1).

``Sma(period)``, ``Ema(period)``, ``Macd(fast_period, slow_period,
signal_period)`` and ``Atr(period)`` each hold one series' state. ``update``
moves it one bar (``Atr``: high, low, close; ``Macd`` returns
``(macd, signal, hist)``), ``peek`` says what ``update`` would return without
moving, ``extend`` runs many bars from arrays at once. Fed the same bars in any
split, a state gives bit for bit what the quorvane function gives over the
whole series. ``to_bytes``/``from_bytes`` and pickle keep every bit.
"""

from quorvane_tools._native import Atr, Ema, Macd, Sma

__all__ = ["Sma", "Ema", "Macd", "Atr"]
