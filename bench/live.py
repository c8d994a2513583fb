"""Live states side by side: update from a Python loop against the bare call of a
C function with one float argument (math.fabs) in the same loop, a book's row
against a loop of single states, extend against the batch function, and TA-Lib
(black box) where it is installed.

    python bench/live.py [--updates 200000] [--symbols 5000]
"""

from __future__ import annotations

import argparse
import math
import time

import numpy as np

import quorvane
from quorvane_tools import live


def best_ns(run, repeats=5):
    """The fastest of `repeats` runs of run() (which returns how many steps it
    made), in ns per step."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter_ns()
        steps = run()
        times.append((time.perf_counter_ns() - start) / steps)
    return min(times)


def loop_of(function, values):
    def run():
        for x in values:
            function(x)
        return len(values)

    return run


def talib_stream(name, history, period):
    """A TA-Lib stream handle if this TA-Lib has them (update/peek), else None."""
    try:
        import talib.stream as stream
    except ImportError:
        return None
    made = getattr(stream, name)(history, timeperiod=period)
    return made if hasattr(made, "update") else None


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--updates", type=int, default=200_000)
    parser.add_argument("--symbols", type=int, default=5_000)
    args = parser.parse_args()

    rng = np.random.default_rng(20)
    series = 100.0 + rng.normal(size=args.updates).cumsum()
    floats = series.tolist()
    scalars = list(series)  # NumPy float64 scalars

    rows = []

    # --- update from a Python loop ----------------------------------------------
    floor = best_ns(loop_of(math.fabs, floats))
    rows.append(("math.fabs(x), Python floats (the floor)", floor, 1.0))
    for label, make in [("Ema(14)", lambda: live.Ema(14)), ("Sma(14)", lambda: live.Sma(14)),
                        ("Macd(12, 26, 9)", lambda: live.Macd(12, 26, 9))]:
        state = make()
        state.extend(series[:1000])
        ns = best_ns(loop_of(state.update, floats))
        rows.append((f"{label}.update(x), Python floats", ns, ns / floor))
        ns = best_ns(loop_of(state.update, scalars))
        rows.append((f"{label}.update(x), NumPy scalars", ns, ns / floor))
    atr = live.Atr(14)
    bars = list(zip(floats, [x - 1.0 for x in floats], floats))

    def atr_run():
        update = atr.update
        for h, low, c in bars:
            update(h, low, c)
        return len(bars)

    def fabs3_run():
        f = math.fabs
        for h, low, c in bars:
            f(h)
        return len(bars)

    floor3 = best_ns(fabs3_run)
    ns = best_ns(atr_run)
    rows.append(("Atr(14).update(h, l, c) vs fabs(h) in the same 3-tuple loop", ns, ns / floor3))

    handle = talib_stream("EMA", series[:1000], 14)
    if handle is not None:
        ns = best_ns(loop_of(handle.update, floats))
        rows.append(("TA-Lib stream EMA handle .update(x), Python floats", ns, ns / floor))
        ns = best_ns(loop_of(handle.update, scalars))
        rows.append(("TA-Lib stream EMA handle .update(x), NumPy scalars", ns, ns / floor))
    else:
        try:
            import talib  # noqa: F401

            rows.append(("TA-Lib installed, but without stream handles (update)", math.nan,
                         math.nan))
        except ImportError:
            rows.append(("TA-Lib not installed", math.nan, math.nan))

    print(f"update from a Python loop, {args.updates:,} bars (best of 5), ns per bar")
    print(f"{'':<62}{'ns':>9}{'x floor':>9}")
    for label, ns, ratio in rows:
        print(f"{label:<62}{ns:>9.1f}{ratio:>9.2f}")

    # --- a book of many symbols -----------------------------------------------
    symbols = args.symbols
    panel = 100.0 + rng.normal(size=(400, symbols)).cumsum(axis=0)
    book = live.Ema(14, symbols=symbols)
    book.extend(panel[:200])

    book_rows = [np.ascontiguousarray(row) for row in panel[200:300]]

    def book_run():
        for row in book_rows:
            book.update(row)
        return 1

    per_row_us = best_ns(book_run) / 100 / 1000
    into = np.empty(symbols)

    def book_into_run():
        for row in book_rows:
            book.update(row, output=into)
        return 1

    into_us = best_ns(book_into_run) / 100 / 1000
    singles = [live.Ema(14) for _ in range(symbols)]
    for state, column in zip(singles, panel[:200].T):
        state.extend(np.ascontiguousarray(column))
    row_lists = [row.tolist() for row in panel[300:310]]

    def singles_run():
        for row in row_lists:
            for state, x in zip(singles, row):
                state.update(x)
        return 1

    singles_us = best_ns(singles_run) / len(row_lists) / 1000
    print()
    print(f"one row of {symbols:,} symbols (best of 5), us per row")
    print(f"{'EmaBook.update(row)  (a new array per row)':<62}{per_row_us:>9.1f}")
    print(f"{'EmaBook.update(row, output=out)':<62}{into_us:>9.1f}")
    print(f"{'loop of single Ema.update(x), one per symbol':<62}{singles_us:>9.1f}")
    handles = None
    if handle is not None:
        handles = [talib_stream("EMA", np.ascontiguousarray(c), 14) for c in panel[:200].T]

        def talib_run():
            for row in row_lists:
                for h, x in zip(handles, row):
                    h.update(x)
            return 1

        print(f"{'loop of TA-Lib stream handles, one per symbol':<62}"
              f"{best_ns(talib_run) / len(row_lists) / 1000:>9.1f}")

    # --- extend against the batch function --------------------------------------
    big = series
    out = np.empty_like(big)

    def batch_run():
        quorvane.indicator_ema(14, big, out)
        return 1

    def extend_run():
        live.Ema(14).extend(big, out)
        return 1

    batch_us = best_ns(batch_run) / 1000
    extend_us = best_ns(extend_run) / 1000
    print()
    print(f"{len(big):,} bars at once (best of 5), us")
    print(f"{'quorvane.indicator_ema(14, data, out)':<62}{batch_us:>9.1f}")
    print(f"{'live.Ema(14).extend(data, out)':<62}{extend_us:>9.1f}{extend_us / batch_us:>9.2f}")
    for label, make, fn in [
        ("Sma", lambda: live.Sma(14), lambda: quorvane.indicator_sma(14, big, out)),
        ("Macd", lambda: live.Macd(12, 26, 9),
         lambda: quorvane.indicator_macd(12, 26, 9, big, out, np.empty_like(big), np.empty_like(big))),
    ]:
        b = best_ns(lambda: (fn(), 1)[1]) / 1000
        e = best_ns(lambda: (make().extend(big), 1)[1]) / 1000
        print(f"{'quorvane ' + label.lower() + ' / live ' + label + '.extend':<62}{b:>9.1f}{e / b:>9.2f}"
              f"  (extend {e:.1f} us)")


if __name__ == "__main__":
    main()
