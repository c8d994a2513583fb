"""The indicator table's rows against TA-Lib, side by side in one run, every
row of the table (nothing here names one): the batch call over one long
series, a universe held wide in one call on one thread against TA-Lib looped
over its columns, and a live state's update against TA-Lib's stream handle.
Ratios are TA-Lib's time over ours (above 1: ours is faster).

    python bench/table.py [--bars 1000000] [--symbols 2000] [--length 2500]
                          [--updates 200000] [--only rsi,bbands]
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from quorvane_tools import _table, live, panel


def best(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def bars(rng, shape):
    close = 100.0 + rng.normal(0, 1, shape).cumsum(axis=0)
    spread = np.abs(rng.normal(0, 0.5, shape))
    return {"data": close, "close": close, "series0": close,
            "series1": 100.0 + rng.normal(0, 1, shape).cumsum(axis=0),
            "open": close + rng.normal(0, 0.3, shape), "high": close + spread,
            "low": close - spread, "volume": rng.integers(1, 1000, shape).astype(np.float64)}


def talib_parts(row):
    """TA-Lib's function, its stream module and its parameter names (its
    moving-average types left out), or None."""
    try:
        import talib
        from talib import abstract, stream
    except ImportError:
        return None
    name = row["name"].upper()
    names = [p for p in abstract.Function(name).parameters if "matype" not in p]
    return getattr(talib, name), getattr(stream, name, None), names


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bars", type=int, default=1_000_000)
    parser.add_argument("--symbols", type=int, default=2_000)
    parser.add_argument("--length", type=int, default=2_500)
    parser.add_argument("--updates", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    rng = np.random.default_rng(1)
    long = bars(rng, args.bars)
    wide = bars(rng, (args.length, args.symbols))
    columns = {k: np.asfortranarray(v) for k, v in wide.items()}  # TA-Lib: each column contiguous
    print(f"{'row':<16}{'batch ms':>10}{'TA-Lib':>9}{'ratio':>7}"
          f"{'panel ms':>10}{'TA-Lib':>9}{'ratio':>7}{'update ns':>11}{'stream':>9}{'ratio':>7}")
    for row in _table.ROWS:
        if only and row["name"] not in only:
            continue
        params = tuple(row["tests"]["bench"])
        fn = getattr(panel, row["name"])
        ours_batch = best(lambda: fn(*params, *[long[r] for r in row["inputs"]]), args.repeats)
        ours_panel = best(lambda: fn(*params, *[wide[r] for r in row["inputs"]], threads=1),
                          args.repeats)
        state = getattr(live, row["type"])(*params)
        values = [long[r][:args.updates].tolist() for r in row["inputs"]]
        update = state.update

        def ours_updates():
            for bar in zip(*values):
                update(*bar)

        ours_update = best(ours_updates, 3) / args.updates * 1e9
        line = f"{row['name']:<16}{ours_batch * 1e3:>10.2f}"
        parts = talib_parts(row)
        if parts is None:
            print(line + f"{'':>16}{ours_panel * 1e3:>10.2f}{'':>16}{ours_update:>11.0f}")
            continue
        function, stream, names = parts
        kw = dict(zip(names, params))
        theirs_batch = best(lambda: function(*[long[r] for r in row["inputs"]], **kw), args.repeats)

        def looped():
            for j in range(args.symbols):
                function(*[columns[r][:, j] for r in row["inputs"]], **kw)

        theirs_panel = best(looped, args.repeats)
        theirs_update = float("nan")
        if stream is not None:
            history = [long[r][:1000] for r in row["inputs"]]
            handle = stream(*history, **kw)
            if hasattr(handle, "update"):
                step = handle.update

                def theirs_updates():
                    for bar in zip(*values):
                        step(*bar)

                theirs_update = best(theirs_updates, 3) / args.updates * 1e9
        print(line + f"{theirs_batch * 1e3:>9.2f}{theirs_batch / ours_batch:>7.2f}"
              f"{ours_panel * 1e3:>10.2f}{theirs_panel * 1e3:>9.2f}{theirs_panel / ours_panel:>7.2f}"
              f"{ours_update:>11.0f}{theirs_update:>9.0f}{theirs_update / ours_update:>7.2f}")


if __name__ == "__main__":
    main()
