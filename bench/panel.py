"""Many series in one call: quorvane_tools.panel over a universe in memory
(2,000 symbols x 2,500 bars), each indicator, against the per-series quorvane
loop, the peers and the memory floor, side by side in one run.

Usage: python panel.py [--fragment FRAGMENT.md] [--rounds N] [--symbols S] [--bars T]

Ways, each over the same prices (a random walk per symbol):

- panel, wide: a C-ordered (bars, symbols) array, axis=0; threads=1 and
  threads=None (all cores);
- panel, grouped: the symbols one after another in one column, int64 offsets;
- the quorvane loop: indicator_*() per symbol, on slices of the grouped column
  into slices of preallocated outputs;
- TA-Lib looped per symbol (SMA, EMA, MACD, ATR), on the same slices;
- bottleneck move_mean(axis=0) on the wide array (SMA only);
- polars over("symbol") (rolling_mean, ewm_mean) and pandas groupby
  (rolling, ewm) on a long frame of symbol and prices: not bit-identical to
  quorvane, and their EMAs are seeded with the first value where quorvane
  (and TA-Lib) seed with the SMA of the first `period` values; here for speed;
- the memory floor: numpy.copyto of the wide array into another (one array
  read, one written), scaled to the arrays the indicator reads and writes:
  floor = copy x (read + written) / 2 (SMA, EMA: 1 + 1; MACD: 1 + 3;
  ATR: 3 + 1).

The panel writes into preallocated outputs (as the floor's copy does); the
peers allocate theirs, as they must. Every way runs once per round, the ways in
turns, and the best time over the rounds is kept: the machine is shared, and
the best run is the one least disturbed by the others' work. The panel's
results are checked bit for bit against the quorvane loop first.
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
import time
from pathlib import Path

import numpy as np

import quorvane
from quorvane_tools import panel

from common import markdown_table, write_fragment

SMA, EMA, MACD, ATR = 50, 20, (12, 26, 9), 14
IO = {"sma": (1, 1), "ema": (1, 1), "macd": (1, 3), "atr": (3, 1)}  # arrays read, written


def optional(name: str):
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"note: {name} is not installed; left out", file=sys.stderr)
        return None


talib, bottleneck, polars, pandas = (optional(n) for n in ("talib", "bottleneck", "polars", "pandas"))


class Universe:
    def __init__(self, symbols: int, bars: int, seed: int = 19):
        rng = np.random.default_rng(seed)
        close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.015, (bars, symbols)), axis=0))
        spread = np.abs(rng.normal(0.0, 0.005, (2, bars, symbols)))
        self.wide = {"close": close, "high": close * (1 + spread[0]), "low": close * (1 - spread[1])}
        # grouped: symbol after symbol, each in time order
        self.flat = {k: np.ascontiguousarray(v.T).ravel() for k, v in self.wide.items()}
        self.offsets = np.arange(0, symbols * bars + 1, bars, dtype=np.int64)
        self.runs = [slice(int(a), int(b)) for a, b in zip(self.offsets[:-1], self.offsets[1:])]
        self.symbols, self.bars = symbols, bars
        self.out_wide = [np.empty((bars, symbols)) for _ in range(3)]
        self.out_flat = [np.empty(symbols * bars) for _ in range(3)]
        self.frames = {}
        codes = np.repeat(np.arange(symbols, dtype=np.int32), bars)
        if polars is not None:
            self.frames["polars"] = polars.DataFrame({"symbol": codes, **self.flat})
        if pandas is not None:
            self.frames["pandas"] = pandas.DataFrame({"symbol": codes, **self.flat})


# --- the companion and the quorvane loop ---------------------------------------------

def panel_call(name: str, u: Universe, wide: bool, threads: int | None):
    src, outs = (u.wide, u.out_wide) if wide else (u.flat, u.out_flat)
    kw = {"threads": threads} if wide else {"threads": threads, "offsets": u.offsets}
    c, h, lo = src["close"], src["high"], src["low"]
    if name == "sma":
        return lambda: panel.sma(SMA, c, outs[0], **kw)
    if name == "ema":
        return lambda: panel.ema(EMA, c, outs[0], **kw)
    if name == "macd":
        return lambda: panel.macd(*MACD, c, outs[0], outs[1], outs[2], **kw)
    return lambda: panel.atr(ATR, h, lo, c, outs[0], **kw)


def quorvane_loop(name: str, u: Universe):
    c, h, lo = u.flat["close"], u.flat["high"], u.flat["low"]
    o0, o1, o2 = u.out_flat
    runs = u.runs
    if name == "sma":
        f = quorvane.indicator_sma
        return lambda: [f(SMA, c[s], o0[s]) for s in runs]
    if name == "ema":
        f = quorvane.indicator_ema
        return lambda: [f(EMA, c[s], o0[s]) for s in runs]
    if name == "macd":
        f = quorvane.indicator_macd
        return lambda: [f(*MACD, c[s], o0[s], o1[s], o2[s]) for s in runs]
    f = quorvane.indicator_atr
    return lambda: [f(ATR, h[s], lo[s], c[s], o0[s]) for s in runs]


def check_bits(u: Universe) -> None:
    """The panel's outputs, both layouts, are the quorvane loop's bit for bit."""
    for name in IO:
        quorvane_loop(name, u)()
        expected = [o.copy() for o in u.out_flat[:IO[name][1]]]
        for wide in (False, True):
            panel_call(name, u, wide, None)()
            got = u.out_wide if wide else u.out_flat
            for e, g in zip(expected, got):
                g = np.ascontiguousarray(g.T).ravel() if wide else g
                if not np.array_equal(e.view(np.uint64), g.view(np.uint64)):
                    raise SystemExit(f"panel.{name} ({'wide' if wide else 'grouped'}) differs "
                                     "from the quorvane loop")


# --- peers -------------------------------------------------------------------------------

def talib_loop(name: str, u: Universe):
    c, h, lo = u.flat["close"], u.flat["high"], u.flat["low"]
    runs = u.runs
    if name == "sma":
        return lambda: [talib.SMA(c[s], SMA) for s in runs]
    if name == "ema":
        return lambda: [talib.EMA(c[s], EMA) for s in runs]
    if name == "macd":
        return lambda: [talib.MACD(c[s], *MACD) for s in runs]
    return lambda: [talib.ATR(h[s], lo[s], c[s], ATR) for s in runs]


def polars_way(name: str, u: Universe):
    pl = polars
    df = u.frames["polars"]
    close, high, low = pl.col("close"), pl.col("high"), pl.col("low")
    if name == "sma":
        exprs = [close.rolling_mean(SMA).over("symbol")]
    elif name == "ema":
        exprs = [close.ewm_mean(span=EMA, adjust=False).over("symbol")]
    elif name == "macd":
        fast, slow, signal = MACD
        line = close.ewm_mean(span=fast, adjust=False) - close.ewm_mean(span=slow, adjust=False)
        sig = line.ewm_mean(span=signal, adjust=False)
        exprs = [line.over("symbol").alias("m"), sig.over("symbol").alias("s"),
                 (line - sig).over("symbol").alias("h")]
    else:
        tr = pl.max_horizontal(high - low, (high - close.shift(1)).abs(), (low - close.shift(1)).abs())
        exprs = [tr.ewm_mean(alpha=1 / ATR, adjust=False).over("symbol")]
    return lambda: df.select(exprs)


def pandas_way(name: str, u: Universe):
    df = u.frames["pandas"]
    by = df.groupby("symbol", sort=False)
    if name == "sma":
        return lambda: by["close"].rolling(SMA).mean()
    if name == "ema":
        return lambda: by["close"].ewm(span=EMA, adjust=False).mean()
    if name == "macd":
        fast, slow, signal = MACD

        def macd():
            line = (by["close"].ewm(span=fast, adjust=False).mean()
                    - by["close"].ewm(span=slow, adjust=False).mean())
            sig = line.groupby(level=0, sort=False).ewm(span=signal, adjust=False).mean()
            return line, sig, line - sig.droplevel(0)
        return macd

    def atr():
        previous = by["close"].shift(1)
        tr = np.fmax(df["high"] - df["low"],
                     np.fmax((df["high"] - previous).abs(), (df["low"] - previous).abs()))
        return tr.groupby(df["symbol"], sort=False).ewm(alpha=1 / ATR, adjust=False).mean()
    return atr


# --- timing --------------------------------------------------------------------------------

def ways(name: str, u: Universe, cores: int) -> dict:
    found = {
        "panel wide, 1 thread": panel_call(name, u, True, 1),
        f"panel wide, {cores} threads": panel_call(name, u, True, None),
        "panel grouped, 1 thread": panel_call(name, u, False, 1),
        f"panel grouped, {cores} threads": panel_call(name, u, False, None),
        "quorvane loop per symbol": quorvane_loop(name, u),
    }
    if talib is not None:
        found["TA-Lib loop per symbol"] = talib_loop(name, u)
    if bottleneck is not None and name == "sma":
        found["bottleneck move_mean(axis=0)"] = lambda: bottleneck.move_mean(u.wide["close"], SMA, axis=0)
    if polars is not None:
        found['polars over("symbol") †'] = polars_way(name, u)
    if pandas is not None:
        found["pandas groupby †"] = pandas_way(name, u)
    return found


def best_times(fns: dict, rounds: int, copy) -> tuple[dict, dict]:
    """Best wall-clock and best CPU seconds (of the whole process: every
    thread's) of each way over the rounds, the ways in turns, the copy of the
    floor among them as "floor"."""
    every = dict(fns, floor=copy)
    for fn in every.values():  # first calls: imports, caches, the pool
        fn()
    wall = {k: float("inf") for k in every}
    cpu = dict(wall)
    for _ in range(rounds):
        for k, fn in every.items():
            started, cpu_started = time.perf_counter(), time.process_time()
            fn()
            cpu[k] = min(cpu[k], time.process_time() - cpu_started)
            wall[k] = min(wall[k], time.perf_counter() - started)
    return wall, cpu


def status(values: dict, ok) -> str:
    """PASS in both layouts, MISS in both, or the layout that passes."""
    passing = [layout for layout, v in values.items() if ok(v)]
    if len(passing) == len(values):
        return "PASS"
    return f"PASS ({', '.join(passing)} only)" if passing else "MISS"


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.3g} ms"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--fragment")
    parser.add_argument("--rounds", type=int, default=3 if os.environ.get("BENCH_QUICK") == "1" else 9)
    parser.add_argument("--symbols", type=int, default=2_000)
    parser.add_argument("--bars", type=int, default=2_500)
    parser.add_argument("--only", choices=list(IO), action="append")
    args = parser.parse_args()

    u = Universe(args.symbols, args.bars)
    check_bits(u)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    scratch = np.empty_like(u.wide["close"])
    copy = lambda: np.copyto(scratch, u.wide["close"])  # noqa: E731

    sections, targets = [], []
    for name in args.only or list(IO):
        print(f"{name} ...", file=sys.stderr, flush=True)
        wall, cpu = best_times(ways(name, u, cores), args.rounds, copy)
        reads, writes = IO[name]
        scale = (reads + writes) / 2
        floor, floor_cpu = wall.pop("floor") * scale, cpu.pop("floor") * scale
        base = "panel wide, 1 thread"
        lines = [["memory floor (copy of the same bytes)", ms(floor), ms(floor_cpu),
                  f"{floor / wall[base]:.2f}×", "1.00×", "1.00×"]]
        lines += [[way, ms(s), ms(cpu[way]), f"{s / wall[base]:.2f}×", f"{s / floor:.2f}×",
                   f"{cpu[way] / floor_cpu:.2f}×"] for way, s in wall.items()]
        sections.append(
            f"#### {name.upper()} ({reads} array{'s' if reads > 1 else ''} read, "
            f"{writes} written)\n\n"
            + markdown_table(["way", "wall", "CPU", "wall ÷ panel wide, 1 thread",
                              "wall ÷ floor", "CPU ÷ floor"], lines, align="lrrrrr"))
        # Targets on one thread, by CPU time: the processor time the call
        # took, less disturbed than wall-clock time by the other work of a
        # shared machine (every way compared here runs on one thread).
        one = {layout: cpu[f"panel {layout}, 1 thread"] for layout in ("wide", "grouped")}
        targets.append([f"{name.upper()}: panel, 1 thread ÷ memory floor (CPU)",
                        f"wide {one['wide'] / floor_cpu:.2f}×, grouped {one['grouped'] / floor_cpu:.2f}×",
                        "≤ 1.5×", status(one, lambda t: t / floor_cpu <= 1.5)])
        peer = {"atr": ("TA-Lib loop per symbol", 2), "ema": ("TA-Lib loop per symbol", 4),
                "sma": ("bottleneck move_mean(axis=0)", 5)}.get(name)
        if peer and peer[0] in cpu:
            gains = {layout: cpu[peer[0]] / t for layout, t in one.items()}
            targets.append([f"{name.upper()}: {peer[0]} ÷ panel, 1 thread (CPU)",
                            f"wide {gains['wide']:.2f}×, grouped {gains['grouped']:.2f}×",
                            f"≥ {peer[1]}×", status(gains, lambda g: g >= peer[1])])

    import platform
    found = [f"quorvane {getattr(quorvane, '__version__', '')}".strip(), f"NumPy {np.__version__}"]
    for module in (talib, bottleneck, polars, pandas):
        if module is not None:
            found.append(f"{module.__name__} {module.__version__}")
    text = (f"### Panel: {args.symbols:,} symbols × {args.bars:,} bars in memory\n\n"
            f"Best of {args.rounds} rounds, the ways in turns. Python {platform.python_version()}, "
            + ", ".join(found) + f"; {cores} cores, shared with other developers' work while "
            "measuring. Wall: best wall-clock time; CPU: best processor time of the process "
            "(all its threads: for the ways on several threads, and polars, which runs its own, "
            "more than the wall time). Floor: one numpy.copyto of the panel × (arrays read + "
            "written) / 2. "
            "The panel writes into given outputs; the peers allocate theirs. Targets are judged on CPU time, all those ways running on one thread. "
            "† not bit-identical to quorvane (other seeding of the EMAs, other NaN rules).\n\n"
            + "\n\n".join(sections) + "\n\n#### Targets\n\n"
            + markdown_table(["target", "measured", "goal", "status"], targets, align="lrrc"))
    write_fragment(args.fragment, text)


if __name__ == "__main__":
    main()
