"""Many symbols end to end: the universe job (examples/universe_dask.py)
against a plain polars pipeline and a plain pandas pipeline.

Usage: python universe.py [--data DIR] [--sorted-data DIR] [--fragment FRAGMENT.md] [--repeats N]

Every way computes SMA 50, EMA 20, MACD 12/26/9 and ATR 14 for every symbol
of the scale universe (2,000 symbols x 2,520 daily bars) and writes the
result as Parquet in the layout it read (date, close and the six outputs),
from the dataset on disk to the result on disk, on both layouts of the same
universe (built into bench/.env/universe/ when absent):

- one file per symbol, symbol=NAME/*.parquet;
- sorted: one Parquet file sorted by symbol then date, a symbol column in
  front, row groups of 16 symbols (the result: one file, or one per Dask
  task).

- the job in one process (--local): one pyarrow scan (sorted: one
  read_table), one grouped call of quorvane_tools.panel per indicator over
  all cores, a thread pool writing (sorted: one write);
- the job on a Dask LocalCluster of 2 worker processes (one thread each), a
  task per 16 symbols (sorted: per row group), the cluster started before
  timing;
- polars: read the dataset in one call, over("symbol") rolling_mean and
  ewm_mean, write_parquet partitioned by symbol (sorted: to one file);
- pandas: read_parquet of the dataset, groupby rolling/ewm, to_parquet
  partitioned by symbol (sorted: to one file).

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
DEFAULT_SORTED = HERE / ".env" / "universe" / "scale-sorted"
SCRATCH = HERE / ".env" / "universe"
COLUMNS = ["symbol", "date", "high", "low", "close"]


def is_sorted(data: Path) -> bool:
    return job.layout_of(data) == "sorted"


def polars_read(data: Path):
    import polars as pl

    if is_sorted(data):
        return pl.scan_parquet(f"{data}/*.parquet").select(COLUMNS).collect()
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


def polars_write(result, out: Path, sorted_layout: bool = False) -> None:
    if sorted_layout:
        out.mkdir()
        result.write_parquet(out / job.sorted_file_name(0))
    else:
        result.write_parquet(out, partition_by="symbol")


def polars_pipeline(data: Path, out: Path) -> None:
    polars_write(polars_compute(polars_read(data)), out, is_sorted(data))


def job_read(data: Path):
    if is_sorted(data):
        return job.read_sorted([(str(f), None) for f in job.sorted_files(data)])
    return job.read_universe(job.symbol_folders(data))


def job_write(done, out: Path, sorted_layout: bool) -> None:
    bars, columns = done
    if sorted_layout:
        out.mkdir()
        job.write_sorted(job.result_table(bars, columns), bars.symbols, bars.offsets,
                         out / job.sorted_file_name(0))
    else:
        job.write_symbols(job.result_table(bars, columns), bars.symbols, bars.offsets, out)


def phases(data: Path) -> dict:
    """Seconds of reading, computing and writing, for the job in one
    process and for the polars pipeline, in one round."""
    sorted_layout = is_sorted(data)
    found = {}
    for label, read, compute, write in (
            ("the job, one process", lambda: job_read(data),
             lambda bars: (bars, job.compute_columns(bars, PERIODS)),
             lambda done, out: job_write(done, out, sorted_layout)),
            ("polars pipeline", lambda: polars_read(data), polars_compute,
             lambda result, out: polars_write(result, out, sorted_layout))):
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
    result = frame[["symbol", "date", "close"]].assign(
        sma=flat(close.rolling(PERIODS.sma).mean()), ema=ewm(frame["close"], span=PERIODS.ema),
        macd=macd, macd_signal=macd_signal, macd_hist=macd - macd_signal,
        atr=ewm(true_range, alpha=1 / PERIODS.atr),
    )
    if is_sorted(data):
        out.mkdir()
        result.to_parquet(out / job.sorted_file_name(0), index=False)
    else:
        result.to_parquet(out, partition_cols=["symbol"], index=False)


def timed(way, data: Path) -> float:
    """Seconds of one end-to-end run into a fresh directory (removed after)."""
    scratch = Path(tempfile.mkdtemp(prefix="out-", dir=SCRATCH))
    out = scratch / "result"
    started = time.perf_counter()
    seconds = way(data, out)
    seconds = seconds if seconds is not None else time.perf_counter() - started
    if len(list(out.glob("symbol=*")) + list(out.glob("*.parquet"))) == 0:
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


LAYOUTS = ("one file per symbol", "sorted, one file")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA,
                        help="the universe, one file per symbol")
    parser.add_argument("--sorted-data", type=Path, default=DEFAULT_SORTED,
                        help="the same universe sorted by symbol then date in one file")
    parser.add_argument("--fragment")
    parser.add_argument("--repeats", type=int, default=1 if os.environ.get("BENCH_QUICK") == "1" else 3)
    args = parser.parse_args()

    from make_universe import build

    for layout, path in (("per-symbol", args.data), ("sorted", args.sorted_data)):
        if not path.exists():
            print(f"building the scale universe ({layout}) in {path} ...", file=sys.stderr, flush=True)
            build(path, "scale", quiet=True, layout=layout)
    SCRATCH.mkdir(parents=True, exist_ok=True)
    datasets = dict(zip(LAYOUTS, (args.data, args.sorted_data)))
    rows = {layout: job.count_rows(path) for layout, path in datasets.items()}
    if len(set(rows.values())) != 1:
        raise SystemExit(f"the two layouts hold different universes: {rows}")
    rows = rows[LAYOUTS[0]]
    symbols = len(job.symbol_folders(args.data))

    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as client:
        ways = {
            "the job, one process (grouped calls on all cores)":
                lambda data, out: job.run_local(data, out, PERIODS).seconds,
            f"the job, Dask LocalCluster of {WORKERS} workers, 16 symbols a task":
                lambda data, out: job.run_job(client, data, out, PERIODS, PER_PARTITION,
                                              show_progress=False).seconds,
            "polars pipeline": polars_pipeline,
            "pandas pipeline": pandas_pipeline,
        }
        best = {(name, layout): float("inf") for name in ways for layout in LAYOUTS}
        for round_ in range(args.repeats):
            for layout, data in datasets.items():
                for name, way in ways.items():
                    seconds = timed(way, data)
                    best[name, layout] = min(best[name, layout], seconds)
                    print(f"round {round_ + 1}: {layout}: {name}: {seconds:.2f} s",
                          file=sys.stderr, flush=True)

        best_phases: dict = {}
        for round_ in range(args.repeats):
            for layout, data in datasets.items():
                for label, times in phases(data).items():
                    key = (label, layout)
                    best_phases[key] = tuple(min(a, b) for a, b in
                                             zip(best_phases.get(key, times), times))

    lines = []
    for name in ways:
        line = [name]
        for layout in LAYOUTS:
            seconds, polars_s = best[name, layout], best["polars pipeline", layout]
            line += [f"{seconds:.2f} s", f"{rows / seconds / 1e6:.2f} M", f"{polars_s / seconds:.2f}×"]
        lines.append(line)
    head = ["way"] + [f"{what} ({layout})" for layout in LAYOUTS
                      for what in ("time", "rows/s", "÷ polars")]
    text = (f"### End to end, Parquet to Parquet ({symbols:,} symbols, {rows:,} rows)\n\n"
            "SMA 50, EMA 20, MACD 12/26/9 and ATR 14 for every symbol, from the dataset to a "
            "result in the same layout, on both layouts of the same universe: one Parquet file "
            "per symbol, and one file sorted by symbol then date (÷ polars: against the polars "
            f"pipeline on the same layout). Best of {args.repeats} rounds, the ways in turns. "
            f"Machine: {machine()}, shared with other developers' work while measuring. "
            f"{versions()}.\n\n"
            + markdown_table(head, lines, align="lrrrrrr")
            + "\n\nWhere the time goes (best of each phase over the rounds, in one process):\n\n"
            + markdown_table(["way", "layout", "read", "compute", "write"],
                             [[label, layout, *(f"{t:.2f} s" for t in times)]
                              for (label, layout), times in best_phases.items()], align="llrrr"))
    write_fragment(args.fragment, text)


if __name__ == "__main__":
    main()
