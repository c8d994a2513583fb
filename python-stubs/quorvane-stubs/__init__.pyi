"""Type information for the quorvane extension module.

Every function fills caller-allocated, one-dimensional, contiguous float64
arrays in place and returns None. Arguments may be given by position or by
keyword.

Each function's docstring is its reference (Markdown): the documentation
site's page for it is made from it, and its code blocks run in the tests.
"""

from typing import Any, SupportsIndex

import numpy as np

__all__ = ["indicator_sma", "indicator_ema", "indicator_macd", "indicator_atr"]

_Float64Array = np.ndarray[Any, np.dtype[np.float64]]

def indicator_sma(period: SupportsIndex, data: _Float64Array, output: _Float64Array) -> None:
    """Simple moving average of ``data`` over ``period`` values, written into ``output``.

    `output[i]` is the mean of `data[i-period+1 .. i]`.

    ## Warm-up

    Positions `0 .. period-2` are NaN. `period` 0, or larger than
    `len(data)`, gives NaN everywhere (no error).

    ## Order of operations

    A running sum `s` starts at `-0.0` and adds `data[0]`, ..., `data[period-1]`
    one after the other; then at each later `i` it adds the difference
    `data[i] - data[i-period]` (formed first). Each output is `r * s` with
    `r = 1.0 / period`, the reciprocal computed once: a multiplication, not a
    division by `period`.

    ## Missing values and infinities

    - **NaN** in the input at index k: every output from `max(k, period-1)` to
      the end is NaN (the running sum carries it). Drop or fill missing values
      first, or use EMA, which skips them.
    - **±inf** at index k (everything else finite): outputs from
      `max(k, period-1)` to `k+period-1` are infinite with its sign, and NaN
      from `k+period` on (when it leaves the window, the running sum computes
      `inf - inf`).

    ## Errors

    After the common ones ([Errors](../errors.md)), in this order:
    `Input array must be C-contiguous and float64`,
    `Output array must be C-contiguous and float64`,
    `Output array length must match input`,
    `Output array is not writeable`,
    `Output array 'output' overlaps input 'data'`.
    (The dtype is already checked by then; "and float64" is part of the fixed text.)

    ## Threads

    Computes with the calling thread detached from the interpreter.

    ## Example

    ```python
    import numpy as np
    import quorvane

    data = np.array([1.0, 2.0, 3.0, 4.0, np.nan, 6.0])
    output = np.empty_like(data)
    quorvane.indicator_sma(3, data, output)
    print(output)
    ```

    <!-- prints -->
    ```text
    [nan nan  2.  3. nan nan]
    ```
    """

def indicator_ema(period: SupportsIndex, data: _Float64Array, output: _Float64Array) -> None:
    """Exponential moving average of ``data`` (alpha = 2 / (period + 1)), written into ``output``.

    `ema = ema * (1 - alpha) + x * alpha`, seeded with the mean of the first
    window of `period` finite values.

    ## Seed and warm-up

    The first window of `period` consecutive finite values, starting at index
    i, gives the first value `output[i+period-1]` = the mean of that window.
    Every position before it is NaN. All NaN when `period` is 0 or larger
    than `len(data)`, or when no run of `period` consecutive finite values
    exists (e.g. `[1, nan, 2, nan, 3]` with period 2). With `period` 1 the
    output reproduces every finite input and is NaN at every non-finite one.

    ## Order of operations

    The seed: a sum starting at `-0.0` adds the window's values oldest first,
    then is divided by `period`. After it, with `alpha = 2.0 / (period + 1.0)`
    and `beta = 1.0 - alpha` computed once, each finite `x` gives
    `ema = ema * beta + x * alpha`: both products first, then their sum.

    ## Missing values and infinities

    NaN and ±inf are treated alike, as missing. After the seed, such a value
    is skipped: its output position is NaN and the average carries on
    unchanged from the last finite value. Before the seed, they only delay it.

    ## Errors

    As for [`indicator_sma`](indicator_sma.md#errors): same messages, same order.

    ## Threads

    Computes with the calling thread detached from the interpreter.

    ## Example

    ```python
    import numpy as np
    import quorvane

    data = np.array([1.0, 2.0, 3.0, np.nan, 5.0, 6.0])
    output = np.empty_like(data)
    quorvane.indicator_ema(2, data, output)
    print(output.round(4))
    ```

    <!-- prints -->
    ```text
    [   nan 1.5    2.5       nan 4.1667 5.3889]
    ```
    """

def indicator_macd(
    fast_period: SupportsIndex,
    slow_period: SupportsIndex,
    signal_period: SupportsIndex,
    data: _Float64Array,
    macd_output: _Float64Array,
    signal_output: _Float64Array,
    hist_output: _Float64Array,
) -> None:
    """MACD line, signal line and histogram of ``data``, written into the three outputs.

    MACD line = fast EMA − slow EMA; signal line = EMA of the MACD line over
    `signal_period`; histogram = MACD line − signal line. Each average uses
    `alpha = 2 / (period + 1)`.

    ## Seed and warm-up

    Both averages start at index `slow_period - 1`, each from the mean of its
    own window ending there (the last `fast_period` values and the last
    `slow_period` values). The signal line starts at index
    `slow_period + signal_period - 2` with the MACD value at that index itself
    (so the histogram starts at 0.0).

    With data without NaN, `macd_output` is NaN at `0 .. slow_period-2`;
    `signal_output` and `hist_output` are NaN at
    `0 .. slow_period+signal_period-3`. If `slow_period + signal_period - 2` is
    past the end, the signal line and the histogram are NaN throughout while
    the MACD line is computed as usual.

    ## Order of operations

    A seed sums its window newest value first, from `-0.0`, then divides by
    its period. Each later value `x` updates `fast = fast * beta + x * alpha`,
    then `slow` the same way with its own factors (`alpha = 2.0 / (p + 1.0)`,
    `beta = 1.0 - alpha`, computed once per period); the line is
    `fast - slow`, the signal `signal * beta + line * alpha`, the histogram
    `line - signal`.

    ## Missing values and infinities

    - **NaN:** a NaN at index i after the line has started makes all three
      outputs NaN at i only; the averages continue at i+1 from where they were.
    - **A NaN among the first `slow_period` values makes all three outputs NaN
      everywhere** when the rest is finite: a seed window holds it, and a NaN
      slow average beside a finite fast one is never repaired. Slice leading
      missing values off before calling.
    - **±inf is not skipped:** it enters the averages like any value, and an
      infinite average stays infinite. With all other values finite:
        - one ±inf at index `slow_period - fast_period` or later (in the first
          fast window, or after the line has started) makes both averages
          infinite with the same sign; the MACD line is `inf - inf`, NaN, and
          **all three outputs are NaN from that index to the end**
          (throughout, when it is in the first fast window);
        - one ±inf among the first `slow_period - fast_period` values is in the
          first slow window only: the slow average is infinite, so the MACD
          line and the signal line are infinite with the opposite sign from
          their first index to the end, and the histogram is NaN throughout.

      Values large enough to overflow an average act like infinities.
    - If the fast average becomes NaN later (`+inf` and `-inf` together can do
      that), both averages are seeded again from their windows at the next
      index that is not NaN.

    ## Errors

    After the common ones ([Errors](../errors.md)), in this order:
    `Periods must be greater than 0` (any of the three is 0),
    `Fast period must be less than slow period`,
    `All output arrays must have the same length as input data`,
    `Input array must be C-contiguous`,
    `MACD output array must be C-contiguous`,
    `Signal output array must be C-contiguous`,
    `Histogram output array must be C-contiguous`,
    then `MACD output array is not writeable`, `Signal output array is not
    writeable`, `Histogram output array is not writeable`, then the overlaps:
    `Output array 'macd_output' overlaps input 'data'`, for `signal_output`
    `... overlaps input 'data'` or `... overlaps output 'macd_output'`, for
    `hist_output` the same and `... overlaps output 'signal_output'`.

    Here lengths are checked before layout. The length of each output is asked
    with `len()` (so an ndarray subclass's `__len__` runs, and an exception
    from it is what the call raises), but the lengths compared are the arrays'
    own, as they are after the last `len()`: those are what gets written (see
    [Deliberate differences](../differences.md#arrays-read-again)).

    ## Threads

    Computes with the calling thread detached from the interpreter.

    ## Example

    ```python
    import numpy as np
    import quorvane

    data = np.array([10.0, 10.5, 10.2, 10.8, 11.0, 11.4])
    macd, signal, hist = (np.empty_like(data) for _ in range(3))
    quorvane.indicator_macd(2, 4, 2, data, macd, signal, hist)
    print(macd.round(4), signal.round(4), hist.round(4), sep="\\n")
    ```

    <!-- prints -->
    ```text
    [   nan    nan    nan 0.125  0.2083 0.2761]
    [   nan    nan    nan    nan 0.2083 0.2535]
    [   nan    nan    nan    nan 0.     0.0226]
    ```
    """

def indicator_atr(
    period: SupportsIndex,
    high: _Float64Array,
    low: _Float64Array,
    close: _Float64Array,
    output: _Float64Array,
) -> None:
    """Average true range of the bars ``high``, ``low``, ``close``, written into ``output``.

    Bars are given as three parallel arrays; the inputs may share memory with
    each other (`high` and `low` can be one array).

    ## True range, seed and warm-up

    - The true range of bar i ≥ 1 is the largest of `high[i] - low[i]`,
      `|high[i] - close[i-1]|` and `|low[i] - close[i-1]|`. Bar 0 has no
      previous close and no true range.
    - The first value is at index `period` (not `period - 1`): the mean of the
      true ranges of bars 1 to `period`. After that, Wilder smoothing:
      `atr = atr + (tr - atr) * (1 / period)`.
    - Positions `0 .. period-1` are NaN. `period` 0, or
      `len(high) <= period`, gives NaN everywhere (no error).
    - `high[0]`, `low[0]` and the last `close` are never read.

    ## Order of operations

    The largest of the three candidates is taken left to right
    (`high[i] - low[i]`, then `|high[i] - close[i-1]|`, then
    `|low[i] - close[i-1]|`), a later one replacing the current one only when
    strictly larger. The seed sums the true ranges from `0.0`, bar 1 first,
    and divides by `period`; each update is `atr + (tr - atr) * r` with
    `r = 1.0 / period` computed once: the difference, the product, the sum.

    ## Missing values and infinities

    - A NaN candidate is passed over when the largest is taken, so one missing
      price does not break the series (with `close[i-1]` missing, the true
      range is `high[i] - low[i]`). The true range is NaN only when two of
      `high[i]`, `low[i]`, `close[i-1]` are NaN; the ATR is then NaN from
      `max(i, period)` to the end.
    - ±inf in `high[i]`, `low[i]` or `close[i-1]` makes the true range of bar i
      `+inf`. The ATR is then `+inf` at index `max(i, period)` and NaN from the
      next index to the end (the update computes `inf - inf`). An infinite
      `close` at index k counts for bar k+1.

    ## Errors

    After the common ones ([Errors](../errors.md)), in this order:
    `High array must be C-contiguous and float64`,
    `Low array must be C-contiguous and float64`,
    `Close array must be C-contiguous and float64`,
    `All arrays must have the same length`,
    `Output array must be C-contiguous and float64`,
    `Output array length must match input`,
    `Output array is not writeable`,
    `Output array 'output' overlaps input 'high'` (then `'low'`, then `'close'`).

    ## Threads

    Computes attached to the interpreter: on a build with the GIL it holds the
    lock while it computes.

    ## Example

    ```python
    import numpy as np
    import quorvane

    close = np.array([10.0, 10.5, 10.2, 10.8, 11.0, 11.4])
    output = np.empty_like(close)
    quorvane.indicator_atr(period=3, high=close + 0.3, low=close - 0.3, close=close,
                           output=output)
    print(output.round(4))
    ```

    <!-- prints -->
    ```text
    [   nan    nan    nan 0.7667 0.7111 0.7074]
    ```
    """
