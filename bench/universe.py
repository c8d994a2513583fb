"""Many symbols end to end: the universe job (examples/universe_dask.py)
against a plain polars pipeline and a plain pandas pipeline.

Usage: python universe.py [--data DIR] [--fragment FRAGMENT.md] [--repeats N]

Every way computes SMA 50, EMA 20, MACD 12/26/9 and ATR 14 for every symbol
of the scale universe (2,000 symbols x 2,520 daily bars, one Parquet file per
symbol, built into bench/.env/universe/ when absent) and writes the result as
Parquet in the same layout (symbol=NAME/*.parquet; date, close and the six
outputs), from the dataset on disk to the result on disk:

- the job in one process (--local): one pyarrow scan, one grouped call of
  quorvane_tools.panel per indicator over all cores, a thread pool writing;
- the job on a Dask LocalCluster of 2 worker processes (one thread each), a
  task per 16 symbols (the cluster is started before timing);
- polars: read the dataset in one call, over("symbol") rolling_mean and
  ewm_mean, write_parquet partitioned by symbol;
- pandas: read_parquet of the dataset, groupby rolling/ewm, to_parquet
  partitioned by symbol.

polars and pandas compute their own definitions (their EMAs are seeded with
the first value, not with an SMA, and their rolling means treat NaN their
own way): they are here for speed, their numbers differ from quorvane's in
the first bars and around missing values.

The ways run in turns, --repeats rounds (default 3), and the best time of
each is kept: the machine is shared, and the best run is the one least
disturbed by the others' work.
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "examples"))

import universe_dask as job  # noqa: E402
from common import markdown_table, write_fragment  # noqa: E402

WORKERS = 2
PER_PARTITION = 16
PERIODS = job.Periods()  # SMA 50, EMA 20, MACD 12/26/9, ATR 14
DEFAULT_DATA = HERE / ".env" / "universe" / "scale"
SCRATCH = HERE / ".env" / "universe"
COLUMNS = ["symbol", "date", "high", "low", "close"]


def polars_read(data: Path):
    import polars as pl

    return pl.scan_parquet(f"{data}/symbol=*/*.parquet", hive_partitioning=True) \
        .select(COLUMNS).collect()


def polars_compute(frame):
    import polars as pl

    fast, slow, signal = PERIODS.macd
    close, high, low = pl.col("close"), pl.col("high"), pl.col("low")
    true_range = pl.max_horizontal(high - low, (high - close.shift(1)).abs(),
                                   (low - close.shift(1)).abs())
    result = frame.with_columns(
        sma=close.rolling_mean(PERIODS.sma).over("symbol"),
        ema=close.ewm_mean(span=PERIODS.ema, adjust=False).over("symbol"),
        macd=(close.ewm_mean(span=fast, adjust=False)
              - close.ewm_mean(span=slow, adjust=False)).over("symbol"),
        atr=true_range.ewm_mean(alpha=1 / PERIODS.atr, adjust=False).over("symbol"),
    ).with_columns(
        macd_signal=pl.col("macd").ewm_mean(span=signal, adjust=False).over("symbol"),
    ).with_columns(macd_hist=pl.col("macd") - pl.col("macd_signal"))
    return result.select("symbol", "date", "close", *job.OUTPUTS)


def polars_write(result, out: Path) -> None:
    result.write_parquet(out, partition_by="symbol")


def polars_pipeline(data: Path, out: Path) -> None:
    polars_write(polars_compute(polars_read(data)), out)


def phases(data: Path) -> dict:
    """Seconds of reading, computing and writing, for the job in one
    process and for the polars pipeline, in one round."""
    folders = job.symbol_folders(data)
    found = {}
    for label, read, compute, write in (
            ("the job, one process", lambda: job.read_universe(folders),
             lambda bars: (bars, job.compute_columns(bars, PERIODS)),
             lambda done, out: job.write_symbols(job.result_table(*done), done[0].symbols,
                                                 done[0].offsets, out)),
            ("polars pipeline", lambda: polars_read(data), polars_compute, polars_write)):
        scratch = Path(tempfile.mkdtemp(prefix="out-", dir=SCRATCH))
        t0 = time.perf_counter()
        bars = read()
        t1 = time.perf_counter()
        done = compute(bars)
        t2 = time.perf_counter()
        write(done, scratch / "result")
        t3 = time.perf_counter()
        shutil.rmtree(scratch)
        found[label] = (t1 - t0, t2 - t1, t3 - t2)
    return found


def pandas_pipeline(data: Path, out: Path) -> None:
    import numpy as np
    import pandas as pd

    fast, slow, signal = PERIODS.macd
    frame = pd.read_parquet(data, columns=COLUMNS)
    symbol = frame["symbol"]
    by = frame.groupby("symbol", sort=False, observed=True)
    close = by["close"]

    def flat(series):  # groupby rolling/ewm put the symbol in front of the index
        return series.droplevel(0)

    def ewm(values, **how):
        return flat(values.groupby(symbol, sort=False, observed=True).ewm(adjust=False, **how).mean())

    macd = ewm(frame["close"], span=fast) - ewm(frame["close"], span=slow)
    macd_signal = ewm(macd, span=signal)
    previous = close.shift(1)
    true_range = np.fmax(frame["high"] - frame["low"],
                         np.fmax((frame["high"] - previous).abs(), (frame["low"] - previous).abs()))
    frame[["symbol", "date", "close"]].assign(
        sma=flat(close.rolling(PERIODS.sma).mean()), ema=ewm(frame["close"], span=PERIODS.ema),
        macd=macd, macd_signal=macd_signal, macd_hist=macd - macd_signal,
        atr=ewm(true_range, alpha=1 / PERIODS.atr),
    ).to_parquet(out, partition_cols=["symbol"], index=False)


def timed(way, data: Path) -> float:
    """Seconds of one end-to-end run into a fresh directory (removed after)."""
    scratch = Path(tempfile.mkdtemp(prefix="out-", dir=SCRATCH))
    out = scratch / "result"
    started = time.perf_counter()
    seconds = way(data, out)
    seconds = seconds if seconds is not None else time.perf_counter() - started
    if len(list(out.glob("symbol=*"))) == 0:
        raise RuntimeError(f"{way}: nothing written")
    shutil.rmtree(scratch)
    return seconds


def machine() -> str:
    model = "unknown processor"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def versions() -> str:
    import numpy
    import pandas
    import polars
    import pyarrow

    import dask
    return (f"Python {sys.version.split()[0]}, NumPy {numpy.__version__}, pyarrow {pyarrow.__version__}, "
            f"polars {polars.__version__}, pandas {pandas.__version__}, dask {dask.__version__}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA)
    parser.add_argument("--fragment")
    parser.add_argument("--repeats", type=int, default=1 if os.environ.get("BENCH_QUICK") == "1" else 3)
    args = parser.parse_args()

    if not args.data.exists():
        from make_universe import build

        print(f"building the scale universe in {args.data} ...", file=sys.stderr, flush=True)
        build(args.data, "scale", quiet=True)
    SCRATCH.mkdir(parents=True, exist_ok=True)
    folders = job.symbol_folders(args.data)
    rows = job.count_rows(folders)

    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as client:
        ways = {
            "the job, one process (one scan, grouped calls on all cores)":
                lambda data, out: job.run_local(data, out, PERIODS).seconds,
            f"the job, Dask LocalCluster of {WORKERS} workers, {PER_PARTITION} symbols a task":
                lambda data, out: job.run_job(client, data, out, PERIODS, PER_PARTITION,
                                              show_progress=False).seconds,
            "polars pipeline": polars_pipeline,
            "pandas pipeline": pandas_pipeline,
        }
        best = {name: float("inf") for name in ways}
        for round_ in range(args.repeats):
            for name, way in ways.items():
                seconds = timed(way, args.data)
                best[name] = min(best[name], seconds)
                print(f"round {round_ + 1}: {name}: {seconds:.2f} s", file=sys.stderr, flush=True)

        best_phases: dict = {}
        for round_ in range(args.repeats):
            for label, times in phases(args.data).items():
                best_phases[label] = tuple(min(a, b) for a, b in
                                           zip(best_phases.get(label, times), times))

    polars_s = best["polars pipeline"]
    lines = [[name, f"{seconds:.2f} s", f"{rows / seconds / 1e6:.2f} M", f"{polars_s / seconds:.2f}×"]
             for name, seconds in best.items()]
    text = (f"### End to end, Parquet to Parquet ({len(folders):,} symbols, {rows:,} rows)\n\n"
            "SMA 50, EMA 20, MACD 12/26/9 and ATR 14 for every symbol, from the dataset (one "
            "Parquet file per symbol) to a result in the same layout. Best of "
            f"{args.repeats} rounds, the ways in turns. Machine: {machine()}, shared with other "
            f"developers' work while measuring. {versions()}.\n\n"
            + markdown_table(["way", "time", "rows/s", "÷ polars"], lines, align="lrrr")
            + "\n\nWhere the time goes (best of each phase over the rounds, in one process):\n\n"
            + markdown_table(["way", "read", "compute", "write"],
                             [[label, *(f"{t:.2f} s" for t in times)]
                              for label, times in best_phases.items()], align="lrrr"))
    write_fragment(args.fragment, text)


if __name__ == "__main__":
    main()
