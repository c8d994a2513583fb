"""The frame front-ends against direct array calls and against what pandas
and polars users reach for, on one universe, in one run.

Usage: python frames.py [--symbols N] [--bars N] [--repeats N]

The universe (default 2,000 symbols x 2,520 daily bars, in memory) is a long
frame sorted by symbol then date, with high, low, close. Every way computes
SMA 50, EMA 20, MACD 12/26/9 and ATR 14 for every symbol; each figure is the
fastest of --repeats runs (default 5) after a warm-up, the rows taking turns
(on a machine shared with other work the fastest run is the one least
disturbed), and the ratio is to the first row.

- direct arrays: quorvane_tools.panel on the frame's float64 columns with
  the offsets known (the floor: no frame work at all);
- pandas qv, four calls: the accessor's four methods on the long frame,
  by="symbol" (each finds the symbols' runs and checks the order again),
  then the same on the (symbol, date) MultiIndex frame;
- pandas qv.indicators(): the four in one call (runs and dates checked once,
  a DataFrame of the six result columns built); on the column frame with the
  date column checked, then on the MultiIndex frame;
- polars qv.indicators(): the same, the frame with the six columns added;
- polars qv: DataFrame.with_columns of the four expressions with by="symbol";
- polars qv lazy: the same through a LazyFrame;
- polars own .over("symbol"): rolling_mean, ewm_mean, and the true range
  through ewm_mean, each with .over("symbol");
- pandas groupby rolling/ewm: the same through groupby("symbol");
- TA-Lib through groupby().apply, and pandas-ta through groupby().apply, when
  their wheels are installed (otherwise the row says so).

The last four compute their libraries' own definitions (which differ from
quorvane's in the first bars); they are here for speed only. A second table
compares wide frames (one column per symbol, close only: SMA, EMA, MACD)
with the wide entry on the same blocks; a third the polars expression with
by="symbol" against the same expression under .over("symbol"), beside what
.over costs polars' own rolling mean and a Python function that does
nothing.
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from quorvane_tools import panel

SMA, EMA, MACD, ATR = 50, 20, (12, 26, 9), 14


def universe(symbols: int, bars: int, seed: int = 5):
    import pandas as pd

    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, (symbols, bars)), axis=1))
    spread = rng.uniform(0, 0.02, (symbols, bars)) * close
    names = np.array([f"S{i:05d}" for i in range(symbols)])
    dates = pd.date_range("2015-01-01", periods=bars, freq="D")
    return pd.DataFrame({
        "symbol": np.repeat(names, bars),
        "date": np.tile(dates.to_numpy(), symbols),
        "high": (close + spread).ravel(),
        "low": (close - spread).ravel(),
        "close": close.ravel(),
    })


def ways(frame, symbols: int, bars: int):
    import pandas as pd
    import polars as pl

    import quorvane_tools.pandas  # noqa: F401
    import quorvane_tools.polars  # noqa: F401

    high, low, close = (frame[c].to_numpy() for c in ("high", "low", "close"))
    offsets = np.arange(0, symbols * bars + 1, bars, dtype=np.int64)

    def direct():
        return (panel.sma(SMA, close, offsets=offsets), panel.ema(EMA, close, offsets=offsets),
                panel.macd(*MACD, close, offsets=offsets),
                panel.atr(ATR, high, low, close, offsets=offsets))

    def pandas_qv(f, **kw):
        return lambda: (f.qv.sma(SMA, **kw), f.qv.ema(EMA, **kw), f.qv.macd(*MACD, **kw),
                        f.qv.atr(ATR, **kw))

    indexed = frame.set_index(["symbol", "date"])
    pl_frame = pl.from_pandas(frame)

    def qv_exprs():
        c = pl.col("close")
        return [c.qv.sma(SMA, by="symbol").alias("sma"), c.qv.ema(EMA, by="symbol").alias("ema"),
                c.qv.macd(*MACD, by="symbol").alias("macd"),
                c.qv.atr(ATR, by="symbol").alias("atr")]

    def polars_own():
        fast, slow, signal = MACD
        c = pl.col("close")
        over = "symbol"
        macd = (c.ewm_mean(span=fast, adjust=False) - c.ewm_mean(span=slow, adjust=False)).over(over)
        prev = c.shift(1).over(over)
        tr = pl.max_horizontal(pl.col("high") - pl.col("low"), (pl.col("high") - prev).abs(),
                               (pl.col("low") - prev).abs())
        return (pl_frame.lazy()
                .with_columns(c.rolling_mean(SMA).over(over).alias("sma"),
                              c.ewm_mean(span=EMA, adjust=False).over(over).alias("ema"),
                              macd.alias("macd"),
                              tr.alias("tr"))
                .with_columns(pl.col("macd").ewm_mean(span=signal, adjust=False).over(over).alias("signal"),
                              pl.col("tr").ewm_mean(alpha=1 / ATR, adjust=False).over(over).alias("atr"))
                .with_columns((pl.col("macd") - pl.col("signal")).alias("hist"))
                .collect())

    def pandas_own():
        fast, slow, signal = MACD
        by = frame.groupby("symbol", sort=False, observed=True)
        c = by["close"]

        def flat(s):
            return s.droplevel(0)

        macd = flat(c.ewm(span=fast, adjust=False).mean()) - flat(c.ewm(span=slow, adjust=False).mean())
        sig = flat(macd.groupby(frame["symbol"], sort=False).ewm(span=signal, adjust=False).mean())
        prev = c.shift(1)
        tr = np.fmax(frame["high"] - frame["low"],
                     np.fmax((frame["high"] - prev).abs(), (frame["low"] - prev).abs()))
        atr = flat(tr.groupby(frame["symbol"], sort=False).ewm(alpha=1 / ATR, adjust=False).mean())
        return (flat(c.rolling(SMA).mean()), flat(c.ewm(span=EMA, adjust=False).mean()),
                macd, sig, macd - sig, atr)

    rows = [
        ("direct arrays (panel, grouped)", direct),
        ("pandas qv, four calls, by='symbol'", pandas_qv(frame, by="symbol")),
        ("pandas qv, four calls, (symbol, date) index", pandas_qv(indexed)),
        ("pandas qv.indicators(), by='symbol', date='date'",
         lambda: frame.qv.indicators(sma=SMA, ema=EMA, macd=MACD, atr=ATR, by="symbol", date="date")),
        ("pandas qv.indicators(), (symbol, date) index",
         lambda: indexed.qv.indicators(sma=SMA, ema=EMA, macd=MACD, atr=ATR)),
        ("polars qv.indicators(), by='symbol', date='date'",
         lambda: pl_frame.qv.indicators(sma=SMA, ema=EMA, macd=MACD, atr=ATR, by="symbol", date="date")),
        ("polars qv, with_columns by='symbol'", lambda: pl_frame.with_columns(qv_exprs())),
        ("polars qv, lazy", lambda: pl_frame.lazy().with_columns(qv_exprs()).collect()),
        ("polars own, .over('symbol')", polars_own),
        ("pandas groupby rolling/ewm", pandas_own),
    ]
    try:
        import talib

        def talib_apply():
            def per(g):
                h, lo, cl = (g[c].to_numpy() for c in ("high", "low", "close"))
                m, s, hh = talib.MACD(cl, *MACD)
                return pd.DataFrame({"sma": talib.SMA(cl, SMA), "ema": talib.EMA(cl, EMA), "macd": m,
                                     "signal": s, "hist": hh, "atr": talib.ATR(h, lo, cl, ATR)},
                                    index=g.index)
            return frame.groupby("symbol", sort=False)[["high", "low", "close"]].apply(per)
        rows.append(("TA-Lib, groupby().apply", talib_apply))
    except ImportError:
        rows.append(("TA-Lib, groupby().apply", None))
    try:
        import pandas_ta as ta

        def pandas_ta_apply():
            def per(g):
                m = ta.macd(g["close"], *MACD)
                return pd.concat([ta.sma(g["close"], SMA), ta.ema(g["close"], EMA), m,
                                  ta.atr(g["high"], g["low"], g["close"], ATR)], axis=1)
            return frame.groupby("symbol", sort=False)[["high", "low", "close"]].apply(per)
        rows.append(("pandas-ta, groupby().apply", pandas_ta_apply))
    except ImportError:
        rows.append(("pandas-ta, groupby().apply", None))
    return rows


def wide_ways(frame, symbols: int, bars: int):
    import quorvane_tools.pandas  # noqa: F401

    wide = frame.pivot(index="date", columns="symbol", values="close")
    values = wide.to_numpy()  # the frame's own block, as the front-end reads it
    block, axis = (values, 0) if values.flags.c_contiguous else (values.T, 1)

    def direct():
        return (panel.sma(SMA, block, axis=axis), panel.ema(EMA, block, axis=axis),
                panel.macd(*MACD, block, axis=axis))

    def front():
        return wide.qv.sma(SMA), wide.qv.ema(EMA), wide.qv.macd(*MACD)

    return [("direct arrays (panel, wide)", direct), ("pandas qv, wide frame", front)]


def over_ways(frame):
    """One SMA through the polars expression: by="symbol" (one engine call
    for every symbol) against .over("symbol") (polars calls the expression
    once per symbol), with what .over costs polars itself: its own rolling
    mean, and a Python function that gives its column back unchanged."""
    import polars as pl

    import quorvane_tools.polars  # noqa: F401

    pl_frame = pl.from_pandas(frame)
    c = pl.col("close")

    def added(expr):
        return lambda: pl_frame.with_columns(expr.alias("sma"))

    same = c.map_batches(lambda s: s, return_dtype=pl.Float64)
    return [("polars qv, by='symbol'", added(c.qv.sma(SMA, by="symbol"))),
            ("polars qv, .over('symbol')", added(c.qv.sma(SMA).over("symbol"))),
            ("polars own rolling_mean, .over('symbol')", added(c.rolling_mean(SMA).over("symbol"))),
            ("polars, a function giving its input back, .over('symbol')", added(same.over("symbol")))]


def table(title, rows, repeats):
    # round robin: a burst of other work on the machine slows one round of
    # every row rather than all the runs of one row
    live = [(label, run) for label, run in rows if run is not None]
    for _, run in live:
        run()  # warm-up: imports, first-touch of pages
    times = {label: [] for label, _ in live}
    for _ in range(repeats):
        for label, run in live:
            started = time.perf_counter()
            run()
            times[label].append(time.perf_counter() - started)
    measured = [(label, min(times[label]) if label in times else None) for label, _ in rows]
    base = measured[0][1]
    lines = [f"| {title} | seconds | ratio to the first row |", "|---|---:|---:|"]
    for label, seconds in measured:
        if seconds is None:
            lines.append(f"| {label} | not installed | |")
        else:
            lines.append(f"| {label} | {seconds:.3f} | {seconds / base:.2f}x |")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--symbols", type=int, default=2_000)
    parser.add_argument("--bars", type=int, default=2_520)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    frame = universe(args.symbols, args.bars)
    print(f"{args.symbols:,} symbols x {args.bars:,} bars; SMA {SMA}, EMA {EMA}, MACD "
          f"{'/'.join(map(str, MACD))}, ATR {ATR}; fastest of {args.repeats}\n")
    print(table("long frame", ways(frame, args.symbols, args.bars), args.repeats))
    print()
    print(table("wide frame (close: SMA, EMA, MACD)", wide_ways(frame, args.symbols, args.bars),
                args.repeats))
    print()
    print(table(f"polars expression, SMA {SMA}: by= against .over", over_ways(frame),
                args.repeats))


if __name__ == "__main__":
    main()
