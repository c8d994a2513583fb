"""Replay a price history bar by bar through live states and a book, and check
every value against the batch functions over the whole history.

The bars are the demo's (examples/demo.py): the GOOG daily sample of the
``backtesting`` package, or a CSV file of your own.

    python examples/live_replay.py              # GOOG sample
    python examples/live_replay.py prices.csv   # your own bars

The states: SMA(20), EMA(20), MACD(12, 26, 9) and ATR(14), fed one bar at a
time as a live feed would, with a snapshot and restart half-way. The book: an
EMA(20) of four "symbols" (the open, high, low and close columns), one row per
bar. Exit status 0 when every value is bit for bit the batch value.
"""

from __future__ import annotations

import importlib.util
import pickle
import sys
from pathlib import Path

import numpy as np

import quorvane
from quorvane_tools import live


def load_bars(argv):
    found = importlib.util.spec_from_file_location("quorvane_demo", Path(__file__).with_name("demo.py"))
    demo = importlib.util.module_from_spec(found)
    sys.modules[found.name] = demo  # its dataclasses look their module up
    found.loader.exec_module(demo)
    try:
        return demo.load_csv(Path(argv[0])) if argv else demo.load_sample()
    except demo.DemoError as error:
        sys.exit(f"live_replay: {error}")


def same_bits(a, b) -> bool:
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and bool((a.view(np.uint64) == b.view(np.uint64)).all())


def main(argv) -> int:
    bars = load_bars(argv)
    n = len(bars)
    high, low, close = bars.high, bars.low, bars.close

    # The batch values over the whole history.
    sma, ema, atr = (np.empty(n) for _ in range(3))
    macd = [np.empty(n) for _ in range(3)]
    quorvane.indicator_sma(20, close, sma)
    quorvane.indicator_ema(20, close, ema)
    quorvane.indicator_macd(12, 26, 9, close, *macd)
    quorvane.indicator_atr(14, high, low, close, atr)

    # Bar by bar, restarting half-way from a snapshot.
    states = {"sma": live.Sma(20), "ema": live.Ema(20), "macd": live.Macd(12, 26, 9),
              "atr": live.Atr(14)}
    got = {"sma": [], "ema": [], "macd": [], "atr": []}
    for i in range(n):
        if i == n // 2:
            snapshot = pickle.dumps(states)  # what a process would save before stopping
            states = pickle.loads(snapshot)
        x = float(close[i])
        got["sma"].append(states["sma"].update(x))
        got["ema"].append(states["ema"].update(x))
        got["macd"].append(states["macd"].update(x))
        got["atr"].append(states["atr"].update(float(high[i]), float(low[i]), x))

    checks = {
        "SMA(20) bar by bar": same_bits(got["sma"], sma),
        "EMA(20) bar by bar": same_bits(got["ema"], ema),
        "MACD(12, 26, 9) bar by bar": all(
            same_bits([t[k] for t in got["macd"]], macd[k]) for k in range(3)),
        "ATR(14) bar by bar": same_bits(got["atr"], atr),
    }

    # A book of four symbols, one row per bar.
    panel = np.column_stack([bars.open, high, low, close])
    book = live.Ema(20, symbols=4)
    rows = np.vstack([book.update(np.ascontiguousarray(row)) for row in panel])
    for k, name in enumerate(["open", "high", "low", "close"]):
        column = np.empty(n)
        quorvane.indicator_ema(20, np.ascontiguousarray(panel[:, k]), column)
        checks[f"book EMA(20), symbol '{name}'"] = same_bits(rows[:, k], column)

    print(f"{bars.name}: {n} bars")
    for label, ok in checks.items():
        print(f"  {label:<36} {'bit for bit' if ok else 'DIFFERS'}")
    print(f"  last close {close[-1]:.2f}: SMA {got['sma'][-1]:.4f}, EMA {got['ema'][-1]:.4f}, "
          f"MACD {got['macd'][-1][0]:.4f}, ATR {got['atr'][-1]:.4f}")
    return 0 if all(checks.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
