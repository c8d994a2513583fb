"""Plain-Python reference forms of the indicators of the table.

Lists of Python floats in, lists of the same length out, NAN where there is no
value. Parameters come first, in TA-Lib's order (leaving out its `matype`
arguments), then the inputs in TA-Lib's order; several outputs come as a tuple
in TA-Lib's order.

Each form is one loop over the bars, written step by step as a streaming state
computes it: what the state holds, and the order of every operation on it.
The small state classes below (Sum, Sma, Ema, Wilder, Window) are the shared
steps; their docstrings give their arithmetic.

Missing values: a bar where any input is not finite gives NAN in every output
and leaves the state as it was, as if the bar were not there. `contained`
implements that once: the forms below see only the finite bars.

The windowed statistics (the deviation of BBANDS, STDDEV, VAR, CORREL, BETA,
LINEARREG, LINEARREG_SLOPE, the mean deviation of CCI) are computed two-pass
over the window each bar, with every value taken relative to an anchor (the
window's newest value): near 1e5 the differences of neighbouring prices are
exact, so nothing is lost to the size of the prices. `EXACT` holds their
`fractions.Fraction` forms, and that of STOCHRSI.

`PARAMS` gives each indicator's parameters as (name, kind, default, min, max),
the limits being those TA-Lib accepts (None: no limit).
"""

import math
from collections import deque
from fractions import Fraction
from typing import Callable, NamedTuple

NAN = float("nan")
PERIOD_MAX = 100000  # TA-Lib's largest period
REAL_MAX = 3e37  # TA-Lib's bound for a float parameter without its own range


# ---------------------------------------------------------------- shared steps


class Sum:
    """Sum of the last `period` inputs. While filling: s = s + x, from -0.0.
    Full: s = s + (x - oldest). The state also counts the nonzero inputs in
    the window; when there are none, s = 0.0, so that a window of zeros sums
    to exactly 0 whatever came before (a ratio of two sums, as in MFI, ULTOSC
    and KAMA, would otherwise divide rounding residues). `update` gives None
    until full."""

    def __init__(self, period):
        self.period = period
        self.window = deque()
        self.s = -0.0
        self.nonzero = 0

    def update(self, x):
        if len(self.window) < self.period:
            self.s = self.s + x
        else:
            oldest = self.window.popleft()
            self.nonzero -= oldest != 0.0
            self.s = self.s + (x - oldest)
        self.window.append(x)
        self.nonzero += x != 0.0
        if self.nonzero == 0 and len(self.window) == self.period:
            self.s = 0.0
        return self.s if len(self.window) == self.period else None


class Sma:
    """Simple average: the running Sum times r = 1.0 / period."""

    def __init__(self, period):
        self.sum = Sum(period)
        self.r = 1.0 / period

    def update(self, x):
        s = self.sum.update(x)
        return None if s is None else s * self.r


class Ema:
    """Exponential average, alpha = 2.0 / (period + 1.0), beta = 1.0 - alpha.
    Seed: s = s + x over the first `period` inputs (from -0.0), e = s / period.
    Then e = e * beta + x * alpha. With `seed_first`, e = the first input and
    the update runs from the second on (a value from the first input)."""

    def __init__(self, period, seed_first=False):
        self.period = 1 if seed_first else period
        self.alpha = 2.0 / (float(period) + 1.0)
        self.beta = 1.0 - self.alpha
        self.count = 0
        self.s = -0.0
        self.e = None

    def update(self, x):
        if self.e is None:
            self.s = self.s + x
            self.count += 1
            if self.count == self.period:
                self.e = self.s / float(self.period)
            return self.e
        self.e = self.e * self.beta + x * self.alpha
        return self.e


class Wilder:
    """Wilder's average, r = 1.0 / period. Seed: s = s + x over the first
    `period` inputs (from 0.0), a = s / period. Then a = a + (x - a) * r."""

    def __init__(self, period):
        self.period = period
        self.r = 1.0 / float(period)
        self.count = 0
        self.s = 0.0
        self.a = None

    def update(self, x):
        if self.a is None:
            self.s = self.s + x
            self.count += 1
            if self.count == self.period:
                self.a = self.s / float(self.period)
            return self.a
        self.a = self.a + (x - self.a) * self.r
        return self.a


class WilderSum:
    """Wilder's smoothed sum (the DMs and true ranges of the DI family),
    r = 1.0 / period. Seed: s = s + x over the first period - 1 inputs (from
    0.0). Then s = s - s * r + x, the first time on the period-th input,
    which is when `update` first gives a value."""

    def __init__(self, period):
        self.period = period
        self.r = 1.0 / float(period)
        self.count = 0
        self.s = 0.0

    def update(self, x):
        self.count += 1
        if self.count < self.period:
            self.s = self.s + x
            return None
        self.s = self.s - self.s * self.r + x
        return self.s


class Window:
    """The last `size` inputs, oldest first."""

    def __init__(self, size):
        self.size = size
        self.values = deque()

    def update(self, x):
        self.values.append(x)
        if len(self.values) > self.size:
            self.values.popleft()
        return len(self.values) == self.size


def newest_max_index(values):
    """Index of the largest value; the newest one on ties."""
    best = 0
    for j in range(1, len(values)):
        if values[j] >= values[best]:
            best = j
    return best


def newest_min_index(values):
    """Index of the smallest value; the newest one on ties."""
    best = 0
    for j in range(1, len(values)):
        if values[j] <= values[best]:
            best = j
    return best


def true_range(high, low, prev_close):
    """max(high - low, |high - prev_close|, |low - prev_close|)."""
    r = high - low
    r = max(r, abs(high - prev_close))
    return max(r, abs(low - prev_close))


def near(a, b):
    """a and b count as equal: |a - b| <= 1e-14 * (|a| + |b|). TA-Lib takes
    a range or a move this small for none (the ranges of STOCH, STOCHF,
    STOCHRSI and WILLR, the moves of MFI's typical price)."""
    return abs(a - b) <= 1e-14 * (abs(a) + abs(b))


def ratio100(a, b):
    """100 * a / b, 0.0 when b is 0."""
    return 100.0 * a / b if b != 0.0 else 0.0


def anchored(values):
    """Two-pass moments of a window, relative to its newest value a:
    d_j = x_j - a; m = (sum of d_j, oldest first, from -0.0) / n;
    e_j = d_j - m. Gives (a, m, [e_j]). The window's mean is a + m."""
    a = values[-1]
    d = [x - a for x in values]
    s = -0.0
    for x in d:
        s = s + x
    m = s / float(len(values))
    return a, m, [x - m for x in d]


def sum_of_squares(e):
    s = 0.0
    for x in e:
        s = s + x * x
    return s


def sum_of_products(e, f):
    s = 0.0
    for x, y in zip(e, f):
        s = s + x * y
    return s


# ---------------------------------------------------------------- the table


class Row(NamedTuple):
    name: str
    params: list  # (name, kind, default, min, max)
    inputs: tuple
    outputs: tuple
    lookback: Callable  # params -> first index with a value, on clean data
    clean: Callable  # the form over finite bars only
    ref: Callable  # the form over any bars (`contained`)


INDICATORS = {}


def contained(clean, n_params, n_outputs):
    """`clean` over the bars where every input is finite; NAN elsewhere."""

    def ref(*args):
        params, inputs = args[:n_params], args[n_params:]
        n = len(inputs[0])
        keep = [i for i in range(n) if all(math.isfinite(x[i]) for x in inputs)]
        outs = clean(*params, *[[x[i] for i in keep] for x in inputs])
        if n_outputs == 1:
            outs = (outs,)
        full = []
        for out in outs:
            f = [NAN] * n
            for j, i in enumerate(keep):
                f[i] = out[j]
            full.append(f)
        return full[0] if n_outputs == 1 else tuple(full)

    return ref


def P(name, default, lo, hi=PERIOD_MAX):
    """An int parameter (a period)."""
    return (name, "int", default, lo, hi)


def F(name, default, lo=-REAL_MAX, hi=REAL_MAX):
    """A float parameter."""
    return (name, "float", default, lo, hi)


def indicator(name, params, inputs, outputs, lookback):
    def register(clean):
        ref = contained(clean, len(params), len(outputs))
        ref.__name__ = clean.__name__
        ref.__doc__ = clean.__doc__
        INDICATORS[name] = Row(name, params, tuple(inputs), tuple(outputs), lookback, clean, ref)
        return ref

    return register


def nans(n, k=1):
    return [NAN] * n if k == 1 else tuple([NAN] * n for _ in range(k))


HLC = ("high", "low", "close")


# ---------------------------------------------------------------- RSI, CMO


def _gains_losses(period, close, value):
    """Wilder averages of the gains and the losses from bar 1 on; the first
    value at bar `period`."""
    n = len(close)
    out = nans(n)
    gain, loss = Wilder(period), Wilder(period)
    for i in range(1, n):
        d = close[i] - close[i - 1]
        g = gain.update(d if d > 0.0 else 0.0)
        lo = loss.update(-d if d < 0.0 else 0.0)
        if g is not None:
            out[i] = value(g, lo)
    return out


@indicator("rsi", [P("period", 14, 2)], ["close"], ["real"], lambda p: p)
def rsi(period, close):
    """100 * g / (g + l), g and l Wilder's averages of gains and losses; 0 when
    both are 0."""
    return _gains_losses(period, close, lambda g, lo: ratio100(g, g + lo))


@indicator("cmo", [P("period", 14, 2)], ["close"], ["real"], lambda p: p)
def cmo(period, close):
    """100 * (g - l) / (g + l), with RSI's averages; 0 when both are 0."""
    return _gains_losses(period, close, lambda g, lo: ratio100(g - lo, g + lo))


# ---------------------------------------------------------------- BBANDS


@indicator(
    "bbands",
    [P("period", 20, 2), F("nbdev_up", 2.0), F("nbdev_down", 2.0)],
    ["close"],
    ["upperband", "middleband", "lowerband"],
    lambda p, u, d: p - 1,
)
def bbands(period, nbdev_up, nbdev_down, close):
    """middle = Sma; dev = sqrt(sum of e_j^2 / period) over the window
    (`anchored`); upper = middle + nbdev_up * dev, lower = middle - nbdev_down * dev."""
    n = len(close)
    upper, middle, lower = nans(n, 3)
    sma, window = Sma(period), Window(period)
    for i in range(n):
        m = sma.update(close[i])
        if not window.update(close[i]):
            continue
        _, _, e = anchored(window.values)
        dev = math.sqrt(sum_of_squares(e) / float(period))
        upper[i] = m + nbdev_up * dev
        middle[i] = m
        lower[i] = m - nbdev_down * dev
    return upper, middle, lower


# ---------------------------------------------------------------- STOCH, STOCHF, WILLR


def _fast_k(hh, ll, c):
    """100 * (c - ll) / (hh - ll); 0 when `near(hh, ll)`."""
    return 0.0 if near(hh, ll) else 100.0 * (c - ll) / (hh - ll)


def _stoch_k(period, high, low, close):
    """Yields (i, fast %K) from bar period - 1 on."""
    hw, lw = Window(period), Window(period)
    for i in range(len(close)):
        full = hw.update(high[i])
        lw.update(low[i])
        if full:
            yield i, _fast_k(max(hw.values), min(lw.values), close[i])


@indicator(
    "stoch",
    [P("fastk_period", 5, 1), P("slowk_period", 3, 1), P("slowd_period", 3, 1)],
    HLC,
    ["slowk", "slowd"],
    lambda k, sk, sd: k - 1 + sk - 1 + sd - 1,
)
def stoch(fastk_period, slowk_period, slowd_period, high, low, close):
    """slowk = Sma(slowk_period) of fast %K, slowd = Sma(slowd_period) of slowk;
    both given from the bar where slowd has its first value."""
    n = len(close)
    slowk, slowd = nans(n, 2)
    k_avg, d_avg = Sma(slowk_period), Sma(slowd_period)
    for i, k in _stoch_k(fastk_period, high, low, close):
        sk = k_avg.update(k)
        if sk is None:
            continue
        sd = d_avg.update(sk)
        if sd is None:
            continue
        slowk[i], slowd[i] = sk, sd
    return slowk, slowd


@indicator(
    "stochf",
    [P("fastk_period", 5, 1), P("fastd_period", 3, 1)],
    HLC,
    ["fastk", "fastd"],
    lambda k, d: k - 1 + d - 1,
)
def stochf(fastk_period, fastd_period, high, low, close):
    """fastk = fast %K, fastd = Sma(fastd_period) of it; both given from the
    bar where fastd has its first value."""
    n = len(close)
    fastk, fastd = nans(n, 2)
    d_avg = Sma(fastd_period)
    for i, k in _stoch_k(fastk_period, high, low, close):
        d = d_avg.update(k)
        if d is not None:
            fastk[i], fastd[i] = k, d
    return fastk, fastd


@indicator("willr", [P("period", 14, 2)], HLC, ["real"], lambda p: p - 1)
def willr(period, high, low, close):
    """-100 * (hh - c) / (hh - ll) over the last `period` bars; 0 when
    `near(hh, ll)`."""
    n = len(close)
    out = nans(n)
    hw, lw = Window(period), Window(period)
    for i in range(n):
        full = hw.update(high[i])
        lw.update(low[i])
        if full:
            hh, ll = max(hw.values), min(lw.values)
            out[i] = 0.0 if near(hh, ll) else -100.0 * (hh - close[i]) / (hh - ll)
    return out


@indicator(
    "stochrsi",
    [P("period", 14, 2), P("fastk_period", 5, 1), P("fastd_period", 3, 1)],
    ["close"],
    ["fastk", "fastd"],
    lambda p, k, d: p + k - 1 + d - 1,
)
def stochrsi(period, fastk_period, fastd_period, close):
    """STOCHF over RSI(period), RSI being high, low and close at once."""
    n = len(close)
    fastk, fastd = nans(n, 2)
    r = INDICATORS["rsi"].clean(period, close)
    window, d_avg = Window(fastk_period), Sma(fastd_period)
    for i in range(n):
        if r[i] != r[i]:
            continue
        if not window.update(r[i]):
            continue
        k = _fast_k(max(window.values), min(window.values), r[i])
        d = d_avg.update(k)
        if d is not None:
            fastk[i], fastd[i] = k, d
    return fastk, fastd


# ---------------------------------------------------------------- CCI


@indicator("cci", [P("period", 14, 2)], HLC, ["real"], lambda p: p - 1)
def cci(period, high, low, close):
    """(tp - mean tp) / (0.015 * mean |tp_j - mean tp|) over the window,
    tp = (high + low + close) / 3.
    Computed relative to a = the newest close, without the / 3 (it cancels):
    u_j = (h_j - a) + (l_j - a) + (c_j - a); m = (sum of u_j) / period;
    md = (sum of |u_j - m|) / period; value (u_newest - m) / (0.015 * md).
    0 when |u_newest - m| or md is at most 3e-14 * |tp| (tp = the newest
    typical price): a difference of rounding noise between typical prices
    that are equal in decimal counts as none, as in TA-Lib."""
    n = len(close)
    out = nans(n)
    hw, lw, cw = Window(period), Window(period), Window(period)
    for i in range(n):
        full = hw.update(high[i])
        lw.update(low[i])
        cw.update(close[i])
        if not full:
            continue
        a = close[i]
        u = [(h - a) + (lo - a) + (c - a) for h, lo, c in zip(hw.values, lw.values, cw.values)]
        s = -0.0
        for x in u:
            s = s + x
        m = s / float(period)
        dev = 0.0
        for x in u:
            dev = dev + abs(x - m)
        md = dev / float(period)
        num = u[-1] - m
        tol = 3e-14 * abs((high[i] + low[i] + close[i]) / 3.0)
        out[i] = 0.0 if (abs(num) <= tol or md <= tol) else num / (0.015 * md)
    return out


# ---------------------------------------------------------------- MOM, ROC, ROCP


def _lagged(period, close, value):
    n = len(close)
    out = nans(n)
    for i in range(period, n):
        out[i] = value(close[i], close[i - period])
    return out


@indicator("mom", [P("period", 10, 1)], ["close"], ["real"], lambda p: p)
def mom(period, close):
    """c - c[period bars ago]."""
    return _lagged(period, close, lambda c, p: c - p)


@indicator("roc", [P("period", 10, 1)], ["close"], ["real"], lambda p: p)
def roc(period, close):
    """(c / c_prev - 1) * 100, c_prev period bars ago; 0 when c_prev is 0."""
    return _lagged(period, close, lambda c, p: (c / p - 1.0) * 100.0 if p != 0.0 else 0.0)


@indicator("rocp", [P("period", 10, 1)], ["close"], ["real"], lambda p: p)
def rocp(period, close):
    """(c - c_prev) / c_prev, c_prev period bars ago; 0 when c_prev is 0."""
    return _lagged(period, close, lambda c, p: (c - p) / p if p != 0.0 else 0.0)


@indicator("rocr", [P("period", 10, 1)], ["close"], ["real"], lambda p: p)
def rocr(period, close):
    """c / c_prev, c_prev period bars ago; 0 when c_prev is 0."""
    return _lagged(period, close, lambda c, p: c / p if p != 0.0 else 0.0)


@indicator("rocr100", [P("period", 10, 1)], ["close"], ["real"], lambda p: p)
def rocr100(period, close):
    """c / c_prev * 100, c_prev period bars ago; 0 when c_prev is 0."""
    return _lagged(period, close, lambda c, p: c / p * 100.0 if p != 0.0 else 0.0)


# ---------------------------------------------------------------- the DI family


def _directional(period, high, low, close):
    """Yields (i, +DI, -DI) from bar `period` on. From bar 1:
    up = h - h_prev, down = l_prev - l; +DM = up if up > down and up > 0,
    -DM = down if down > up and down > 0 (else 0); TR = true_range.
    Each goes through a WilderSum; DI = 100 * DM sum / TR sum (0 when the
    TR sum is 0)."""
    pdm, mdm, tr = WilderSum(period), WilderSum(period), WilderSum(period)
    for i in range(1, len(close)):
        up = high[i] - high[i - 1]
        down = low[i - 1] - low[i]
        p = pdm.update(up if (up > down and up > 0.0) else 0.0)
        m = mdm.update(down if (down > up and down > 0.0) else 0.0)
        t = tr.update(true_range(high[i], low[i], close[i - 1]))
        if t is not None:
            yield i, ratio100(p, t), ratio100(m, t)


def _dx(p, m):
    """100 * |+DI - -DI| / (+DI + -DI); 0 when the sum is 0."""
    return ratio100(abs(p - m), p + m)


@indicator("plus_di", [P("period", 14, 1)], HLC, ["real"], lambda p: p)
def plus_di(period, high, low, close):
    out = nans(len(close))
    for i, p, _ in _directional(period, high, low, close):
        out[i] = p
    return out


@indicator("minus_di", [P("period", 14, 1)], HLC, ["real"], lambda p: p)
def minus_di(period, high, low, close):
    out = nans(len(close))
    for i, _, m in _directional(period, high, low, close):
        out[i] = m
    return out


@indicator("dx", [P("period", 14, 2)], HLC, ["real"], lambda p: p)
def dx(period, high, low, close):
    out = nans(len(close))
    for i, p, m in _directional(period, high, low, close):
        out[i] = _dx(p, m)
    return out


def _adx(period, high, low, close):
    """Yields (i, ADX): Wilder's average of DX, its first value the mean of
    the first `period` DX values."""
    avg = Wilder(period)
    for i, p, m in _directional(period, high, low, close):
        a = avg.update(_dx(p, m))
        if a is not None:
            yield i, a


@indicator("adx", [P("period", 14, 2)], HLC, ["real"], lambda p: 2 * p - 1)
def adx(period, high, low, close):
    out = nans(len(close))
    for i, a in _adx(period, high, low, close):
        out[i] = a
    return out


@indicator("adxr", [P("period", 14, 2)], HLC, ["real"], lambda p: 3 * p - 2)
def adxr(period, high, low, close):
    """(ADX + ADX of period - 1 bars ago) / 2."""
    out = nans(len(close))
    window = Window(period)
    for i, a in _adx(period, high, low, close):
        if window.update(a):
            out[i] = (a + window.values[0]) / 2.0
    return out


# ---------------------------------------------------------------- AROON


def _aroon(period, high, low):
    """Yields (i, down, up) from bar `period` on, over the last period + 1
    bars: up = 100 * (period - bars since the highest high) / period, the
    newest on ties; down likewise with the lowest low."""
    hw, lw = Window(period + 1), Window(period + 1)
    for i in range(len(high)):
        full = hw.update(high[i])
        lw.update(low[i])
        if full:
            up = 100.0 * newest_max_index(hw.values) / period
            down = 100.0 * newest_min_index(lw.values) / period
            yield i, down, up


@indicator("aroon", [P("period", 14, 2)], ["high", "low"], ["aroondown", "aroonup"], lambda p: p)
def aroon(period, high, low):
    n = len(high)
    down_out, up_out = nans(n, 2)
    for i, down, up in _aroon(period, high, low):
        down_out[i], up_out[i] = down, up
    return down_out, up_out


@indicator("aroonosc", [P("period", 14, 2)], ["high", "low"], ["real"], lambda p: p)
def aroonosc(period, high, low):
    """aroonup - aroondown."""
    out = nans(len(high))
    for i, down, up in _aroon(period, high, low):
        out[i] = up - down
    return out


# ---------------------------------------------------------------- APO, PPO


def _two_emas(fast_period, slow_period, close, value):
    """Two Emas, each seeded on its own from the first bar; the value from
    bar slow_period - 1 on. fast_period > slow_period is swapped."""
    if fast_period > slow_period:
        fast_period, slow_period = slow_period, fast_period
    out = nans(len(close))
    fast, slow = Ema(fast_period), Ema(slow_period)
    for i, x in enumerate(close):
        f = fast.update(x)
        s = slow.update(x)
        if s is not None:
            out[i] = value(f, s)
    return out


@indicator(
    "apo", [P("fast_period", 12, 2), P("slow_period", 26, 2)], ["close"], ["real"],
    lambda f, s: max(f, s) - 1,
)
def apo(fast_period, slow_period, close):
    """fast Ema - slow Ema."""
    return _two_emas(fast_period, slow_period, close, lambda f, s: f - s)


@indicator(
    "ppo", [P("fast_period", 12, 2), P("slow_period", 26, 2)], ["close"], ["real"],
    lambda f, s: max(f, s) - 1,
)
def ppo(fast_period, slow_period, close):
    """(fast Ema - slow Ema) / slow Ema * 100; 0 when |slow Ema| < 1e-14."""
    return _two_emas(fast_period, slow_period, close,
                     lambda f, s: (f - s) / s * 100.0 if abs(s) >= 1e-14 else 0.0)


# ---------------------------------------------------------------- TRIX


@indicator("trix", [P("period", 30, 1)], ["close"], ["real"], lambda p: 3 * (p - 1) + 1)
def trix(period, close):
    """(e3 / e3_prev - 1) * 100, e3 = Ema(Ema(Ema(close))), each Ema seeded
    with the mean of its own first `period` inputs; 0 when e3_prev is 0."""
    out = nans(len(close))
    e1, e2, e3 = Ema(period), Ema(period), Ema(period)
    prev = None
    for i, x in enumerate(close):
        a = e1.update(x)
        if a is None:
            continue
        b = e2.update(a)
        if b is None:
            continue
        c = e3.update(b)
        if c is None:
            continue
        if prev is not None:
            out[i] = (c / prev - 1.0) * 100.0 if prev != 0.0 else 0.0
        prev = c
    return out


# ---------------------------------------------------------------- ULTOSC


@indicator(
    "ultosc",
    [P("period1", 7, 1), P("period2", 14, 1), P("period3", 28, 1)],
    HLC,
    ["real"],
    lambda a, b, c: max(a, b, c),
)
def ultosc(period1, period2, period3, high, low, close):
    """From bar 1: bp = c - min(l, c_prev), tr = max(h, c_prev) - min(l, c_prev).
    The three periods sorted, p1 <= p2 <= p3; a_k = Sum(p_k) of bp / Sum(p_k)
    of tr (0 when the tr sum is 0); value 100 * (4 * a1 + 2 * a2 + a3) / 7."""
    p1, p2, p3 = sorted((period1, period2, period3))
    out = nans(len(close))
    sums = [(Sum(p), Sum(p)) for p in (p1, p2, p3)]
    for i in range(1, len(close)):
        lo = min(low[i], close[i - 1])
        bp = close[i] - lo
        tr = max(high[i], close[i - 1]) - lo
        avgs = []
        for b, t in sums:
            sb, st = b.update(bp), t.update(tr)
            avgs.append(None if sb is None else (sb / st if st != 0.0 else 0.0))
        if avgs[2] is not None:
            out[i] = 100.0 * (4.0 * avgs[0] + 2.0 * avgs[1] + avgs[2]) / 7.0
    return out


# ---------------------------------------------------------------- MFI


@indicator("mfi", [P("period", 14, 2)], HLC + ("volume",), ["real"], lambda p: p)
def mfi(period, high, low, close, volume):
    """From bar 1: tp = (h + l + c) / 3, flow = tp * volume; the flow is
    positive when tp > prev, negative when tp < prev, neither when
    `near(tp, prev)` (a move of rounding noise is none). Sum(period) of
    each; value 100 * pos / (pos + neg), 0 when the sum is 0."""
    out = nans(len(close))
    pos, neg = Sum(period), Sum(period)
    prev = (high[0] + low[0] + close[0]) / 3.0 if close else 0.0
    for i in range(1, len(close)):
        tp = (high[i] + low[i] + close[i]) / 3.0
        flow = tp * volume[i]
        still = near(tp, prev)
        p = pos.update(flow if (tp > prev and not still) else 0.0)
        m = neg.update(flow if (tp < prev and not still) else 0.0)
        prev = tp
        if p is not None:
            out[i] = ratio100(p, p + m)
    return out


# ---------------------------------------------------------------- BOP


@indicator("bop", [], ("open",) + HLC, ["real"], lambda: 0)
def bop(open, high, low, close):
    """(c - o) / (h - l); 0 when h - l is 0."""
    return [(c - o) / (h - lo) if h != lo else 0.0 for o, h, lo, c in zip(open, high, low, close)]


# ---------------------------------------------------------------- SAR


@indicator(
    "sar",
    [F("acceleration", 0.02, 0.0), F("maximum", 0.2, 0.0)],
    ["high", "low"],
    ["real"],
    lambda a, m: 1,
)
def sar(acceleration, maximum, high, low):
    """Wilder's parabolic stop and reverse. Start (bar 1): short when bar 1's
    -DM is larger than its +DM, else long; the first stop is bar 0's low
    (long) or high (short), the extreme point bar 1's high (long) or low
    (short); af = acceleration (capped at maximum).
    Each bar i from 1, long (short mirrors it):
      - if low_i <= stop: reverse to short; the stop becomes the extreme
        point, raised to max(ep, high_{i-1}, high_i); that is the value;
        af = acceleration; ep = low_i;
      - else the value is the stop; when high_i > ep: ep = high_i,
        af = min(af + acceleration, maximum);
      then the next stop = stop + af * (ep - stop), lowered to at most
      low_{i-1} and low_i (a short raises it to at least high_{i-1}, high_i).
    On bar 1, "bar i - 1" in these bounds is bar 1 itself: bar 0 only
    chooses the start."""
    n = len(high)
    out = nans(n)
    if n < 2:
        return out
    af0 = min(acceleration, maximum)
    up = high[1] - high[0]
    down = low[0] - low[1]
    minus_dm = down if (down > up and down > 0.0) else 0.0
    plus_dm = up if (up > down and up > 0.0) else 0.0
    is_long = not (minus_dm > plus_dm)
    if is_long:
        stop, ep = low[0], high[1]
    else:
        stop, ep = high[0], low[1]
    af = af0
    prev_h, prev_l = high[1], low[1]
    for i in range(1, n):
        h, lo = high[i], low[i]
        if is_long:
            if lo <= stop:
                is_long = False
                stop = max(ep, prev_h, h)
                out[i] = stop
                af = af0
                ep = lo
                stop = stop + af * (ep - stop)
                stop = max(stop, prev_h, h)
            else:
                out[i] = stop
                if h > ep:
                    ep = h
                    af = min(af + acceleration, maximum)
                stop = stop + af * (ep - stop)
                stop = min(stop, prev_l, lo)
        else:
            if h >= stop:
                is_long = True
                stop = min(ep, prev_l, lo)
                out[i] = stop
                af = af0
                ep = h
                stop = stop + af * (ep - stop)
                stop = min(stop, prev_l, lo)
            else:
                out[i] = stop
                if lo < ep:
                    ep = lo
                    af = min(af + acceleration, maximum)
                stop = stop + af * (ep - stop)
                stop = max(stop, prev_h, h)
        prev_h, prev_l = h, lo
    return out


# ---------------------------------------------------------------- averages


def _chain(close, steps):
    """Feeds each value through `steps` in turn; yields (i, [values]) once
    the last step has a value."""
    for i, x in enumerate(close):
        values = []
        for step in steps:
            x = step.update(x)
            if x is None:
                break
            values.append(x)
        else:
            yield i, values


@indicator("wma", [P("period", 30, 1)], ["close"], ["real"], lambda p: p - 1)
def wma(period, close):
    """Weights 1 (oldest) to period (newest), divided by period * (period + 1) / 2.
    The weighted sum is taken over the window each bar, oldest first:
    w = w + k * x_k from -0.0, k = 1 for the oldest. (A running weighted sum
    moved by the window's running sum, w = w + (period * x - s), drifts with
    the rounding of s: past 1e-10 relative within 100,000 bars near 1e5.)"""
    out = nans(len(close))
    divisor = float(period * (period + 1) // 2)
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            w = -0.0
            for k, v in enumerate(window.values, 1):
                w = w + float(k) * v
            out[i] = w / divisor
    return out


@indicator("dema", [P("period", 30, 1)], ["close"], ["real"], lambda p: 2 * (p - 1))
def dema(period, close):
    """2 * e1 - e2, e1 = Ema(close), e2 = Ema(e1), each seeded on its own."""
    out = nans(len(close))
    for i, (e1, e2) in _chain(close, [Ema(period), Ema(period)]):
        out[i] = 2.0 * e1 - e2
    return out


@indicator("tema", [P("period", 30, 1)], ["close"], ["real"], lambda p: 3 * (p - 1))
def tema(period, close):
    """(3 * e1 - 3 * e2) + e3, e1 = Ema(close), e2 = Ema(e1), e3 = Ema(e2)."""
    out = nans(len(close))
    for i, (e1, e2, e3) in _chain(close, [Ema(period), Ema(period), Ema(period)]):
        out[i] = 3.0 * e1 - 3.0 * e2 + e3
    return out


@indicator("trima", [P("period", 30, 1)], ["close"], ["real"], lambda p: p - 1)
def trima(period, close):
    """Sma(q) of Sma(period + 1 - q), q = period // 2 + 1 (for an odd period
    both are (period + 1) / 2; for an even one period / 2 then period / 2 + 1)."""
    q = period // 2 + 1
    out = nans(len(close))
    for i, (_, t) in _chain(close, [Sma(period + 1 - q), Sma(q)]):
        out[i] = t
    return out


@indicator("kama", [P("period", 30, 1)], ["close"], ["real"], lambda p: p)
def kama(period, close):
    """Kaufman's adaptive average. From bar 1: Sum(period) of |c - c_prev|
    (the volatility). The average starts as the close of bar period - 1;
    from bar `period` on: er = |c - c[period bars ago]| / volatility (1 when
    the volatility is 0), sc = (er * (2/3 - 2/31) + 2/31)^2,
    kama = kama + sc * (c - kama)."""
    out = nans(len(close))
    fast, slow = 2.0 / 3.0, 2.0 / 31.0
    volatility = Sum(period)
    k = None
    for i in range(1, len(close)):
        v = volatility.update(abs(close[i] - close[i - 1]))
        if v is None:
            continue
        if k is None:
            k = close[i - 1]
        change = abs(close[i] - close[i - period])
        er = change / v if v != 0.0 else 1.0
        sc = er * (fast - slow) + slow
        sc = sc * sc
        k = k + sc * (close[i] - k)
        out[i] = k
    return out


@indicator("t3", [P("period", 5, 1), F("vfactor", 0.7, 0.0, 1.0)], ["close"], ["real"],
           lambda p, v: 6 * (p - 1))
def t3(period, vfactor, close):
    """Tillson's T3: six chained Emas e1..e6, each seeded on its own; value
    c1 * e6 + c2 * e5 + c3 * e4 + c4 * e3 (left to right), with a = vfactor,
    c1 = -a^3, c2 = 3a^2 + 3a^3, c3 = -6a^2 - 3a - 3a^3, c4 = 1 + 3a + a^3 + 3a^2."""
    a = vfactor
    a2, a3 = a * a, a * a * a
    c1 = -a3
    c2 = 3.0 * a2 + 3.0 * a3
    c3 = -6.0 * a2 - 3.0 * a - 3.0 * a3
    c4 = 1.0 + 3.0 * a + a3 + 3.0 * a2
    out = nans(len(close))
    for i, e in _chain(close, [Ema(period) for _ in range(6)]):
        out[i] = c1 * e[5] + c2 * e[4] + c3 * e[3] + c4 * e[2]
    return out


# ---------------------------------------------------------------- range


@indicator("midpoint", [P("period", 14, 2)], ["close"], ["real"], lambda p: p - 1)
def midpoint(period, close):
    """(highest + lowest) / 2 of the last `period` closes."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            out[i] = (max(window.values) + min(window.values)) / 2.0
    return out


@indicator("midprice", [P("period", 14, 2)], ["high", "low"], ["real"], lambda p: p - 1)
def midprice(period, high, low):
    """(highest high + lowest low) / 2 of the last `period` bars."""
    out = nans(len(high))
    hw, lw = Window(period), Window(period)
    for i in range(len(high)):
        full = hw.update(high[i])
        lw.update(low[i])
        if full:
            out[i] = (max(hw.values) + min(lw.values)) / 2.0
    return out


@indicator("trange", [], HLC, ["real"], lambda: 1)
def trange(high, low, close):
    """true_range from bar 1 on."""
    out = nans(len(close))
    for i in range(1, len(close)):
        out[i] = true_range(high[i], low[i], close[i - 1])
    return out


@indicator("natr", [P("period", 14, 1)], HLC, ["real"], lambda p: p)
def natr(period, high, low, close):
    """ATR / c * 100 (0 when c is 0); ATR = Wilder's average of true_range
    from bar 1 on."""
    out = nans(len(close))
    atr = Wilder(period)
    for i in range(1, len(close)):
        a = atr.update(true_range(high[i], low[i], close[i - 1]))
        if a is not None:
            out[i] = a / close[i] * 100.0 if close[i] != 0.0 else 0.0
    return out


# ---------------------------------------------------------------- statistics


@indicator("stddev", [P("period", 5, 2), F("nbdev", 1.0)], ["close"], ["real"], lambda p, d: p - 1)
def stddev(period, nbdev, close):
    """sqrt(sum of e_j^2 / period) * nbdev over the window (`anchored`)."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            _, _, e = anchored(window.values)
            out[i] = math.sqrt(sum_of_squares(e) / float(period)) * nbdev
    return out


@indicator("var", [P("period", 5, 1)], ["close"], ["real"], lambda p: p - 1)
def var(period, close):
    """sum of e_j^2 / period over the window (`anchored`): the population variance."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            _, _, e = anchored(window.values)
            out[i] = sum_of_squares(e) / float(period)
    return out


@indicator("max", [P("period", 30, 2)], ["close"], ["real"], lambda p: p - 1)
def max_(period, close):
    """The largest of the last `period` closes."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            out[i] = max(window.values)
    return out


@indicator("min", [P("period", 30, 2)], ["close"], ["real"], lambda p: p - 1)
def min_(period, close):
    """The smallest of the last `period` closes."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            out[i] = min(window.values)
    return out


@indicator("sum", [P("period", 30, 2)], ["close"], ["real"], lambda p: p - 1)
def sum_(period, close):
    """The running Sum of the last `period` closes."""
    out = nans(len(close))
    total = Sum(period)
    for i, x in enumerate(close):
        s = total.update(x)
        if s is not None:
            out[i] = s
    return out


def _regression(values):
    """Least squares line through (j, x_j), j = 0 (oldest) .. n - 1, relative
    to the newest value a (`anchored`): slope = sum of (j - jm) * e_j / sxx,
    jm = (n - 1) / 2, sxx = n * (n^2 - 1) / 12; the line's value at j = n - 1
    is a + (m + slope * jm). Gives (slope, that value)."""
    n = len(values)
    a, m, e = anchored(values)
    jm = (n - 1) / 2.0
    sxy = 0.0
    for j, x in enumerate(e):
        sxy = sxy + (j - jm) * x
    slope = sxy / (n * (n * n - 1) / 12.0)
    return slope, a + (m + slope * jm)


@indicator("linearreg", [P("period", 14, 2)], ["close"], ["real"], lambda p: p - 1)
def linearreg(period, close):
    """The least-squares line's value at the newest bar (`_regression`)."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            out[i] = _regression(list(window.values))[1]
    return out


@indicator("linearreg_slope", [P("period", 14, 2)], ["close"], ["real"], lambda p: p - 1)
def linearreg_slope(period, close):
    """The least-squares line's slope per bar (`_regression`)."""
    out = nans(len(close))
    window = Window(period)
    for i, x in enumerate(close):
        if window.update(x):
            out[i] = _regression(list(window.values))[0]
    return out


@indicator("correl", [P("period", 30, 1)], ["series0", "series1"], ["real"], lambda p: p - 1)
def correl(period, series0, series1):
    """Pearson's r over the window: sum of ex * ey / sqrt(sum of ex^2 * sum
    of ey^2) (`anchored`, each series on its own); 0 when either sum of
    squares is 0."""
    out = nans(len(series0))
    xw, yw = Window(period), Window(period)
    for i in range(len(series0)):
        full = xw.update(series0[i])
        yw.update(series1[i])
        if full:
            _, _, ex = anchored(xw.values)
            _, _, ey = anchored(yw.values)
            sxx, syy = sum_of_squares(ex), sum_of_squares(ey)
            if sxx == 0.0 or syy == 0.0:
                out[i] = 0.0
            else:
                out[i] = sum_of_products(ex, ey) / math.sqrt(sxx * syy)
    return out


def two_product(a, b):
    """(p, err) with p = fl(a * b) and p + err = a * b exactly (Dekker's
    product with Veltkamp's split; plain double operations, no fused
    multiply-add)."""
    p = a * b
    c = 134217729.0 * a
    ah = c - (c - a)
    al = a - ah
    c = 134217729.0 * b
    bh = c - (c - b)
    bl = b - bh
    return p, ((ah * bh - p) + ah * bl + al * bh) + al * bl


def ratio_return(x, prev):
    """(x - prev) / prev as an unevaluated sum hi + lo, good to about twice
    a double's precision: d = x - prev; hi = d / prev; (p, err) =
    two_product(hi, prev); lo = ((d - p) - err) / prev. (0, 0) when prev is 0."""
    if prev == 0.0:
        return 0.0, 0.0
    d = x - prev
    hi = d / prev
    p, err = two_product(hi, prev)
    return hi, ((d - p) - err) / prev


def anchored_pairs(values):
    """`anchored` over (hi, lo) pairs: relative to the newest pair (ah, al),
    d_j = (hi_j - ah) + (lo_j - al), then as `anchored`."""
    ah, al = values[-1]
    d = [(hi - ah) + (lo - al) for hi, lo in values]
    s = -0.0
    for x in d:
        s = s + x
    m = s / float(len(values))
    return [x - m for x in d]


@indicator("beta", [P("period", 5, 1)], ["series0", "series1"], ["real"], lambda p: p)
def beta(period, series0, series1):
    """From bar 1, the returns x = (s0 - s0_prev) / s0_prev of series0 and
    likewise y of series1 (0 when the previous value is 0), each kept as
    `ratio_return`'s pair; over the last `period` returns, the slope of y on
    x: sum of ex * ey / sum of ex^2 (`anchored_pairs`); 0 when sum of ex^2
    is 0. (Near 1e5 with moves of 0.01, neighbouring returns differ in their
    last digits; a plain double return loses those.)"""
    out = nans(len(series0))
    xw, yw = Window(period), Window(period)
    for i in range(1, len(series0)):
        full = xw.update(ratio_return(series0[i], series0[i - 1]))
        yw.update(ratio_return(series1[i], series1[i - 1]))
        if full:
            ex = anchored_pairs(list(xw.values))
            ey = anchored_pairs(list(yw.values))
            sxx = sum_of_squares(ex)
            out[i] = sum_of_products(ex, ey) / sxx if sxx != 0.0 else 0.0
    return out


# ---------------------------------------------------------------- volume


@indicator("obv", [], ["close", "volume"], ["real"], lambda: 0)
def obv(close, volume):
    """Starts at bar 0's volume; then + volume when the close rose, - volume
    when it fell, unchanged when equal."""
    out = nans(len(close))
    total = None
    for i, (c, v) in enumerate(zip(close, volume)):
        if total is None:
            total = v
        elif c > close[i - 1]:
            total = total + v
        elif c < close[i - 1]:
            total = total - v
        out[i] = total
    return out


def _ad_steps(high, low, close, volume):
    """Yields the accumulation/distribution line from bar 0: ad = ad +
    ((c - l) - (h - c)) / (h - l) * volume, from 0.0, the term 0 when h == l."""
    ad = 0.0
    for h, lo, c, v in zip(high, low, close, volume):
        if h != lo:
            ad = ad + ((c - lo) - (h - c)) / (h - lo) * v
        yield ad


@indicator("ad", [], HLC + ("volume",), ["real"], lambda: 0)
def ad(high, low, close, volume):
    return list(_ad_steps(high, low, close, volume))


@indicator(
    "adosc", [P("fast_period", 3, 2), P("slow_period", 10, 2)], HLC + ("volume",), ["real"],
    lambda f, s: max(f, s) - 1,
)
def adosc(fast_period, slow_period, high, low, close, volume):
    """Ema(fast) of AD - Ema(slow) of AD, both seeded with the first AD value
    (bar 0) and updated from bar 1; given from bar max(periods) - 1."""
    out = nans(len(close))
    fast, slow = Ema(fast_period, seed_first=True), Ema(slow_period, seed_first=True)
    first = max(fast_period, slow_period) - 1
    for i, a in enumerate(_ad_steps(high, low, close, volume)):
        f = fast.update(a)
        s = slow.update(a)
        if i >= first:
            out[i] = f - s
    return out


# ---------------------------------------------------------------- price transforms


@indicator("typprice", [], HLC, ["real"], lambda: 0)
def typprice(high, low, close):
    """(h + l + c) / 3."""
    return [(h + lo + c) / 3.0 for h, lo, c in zip(high, low, close)]


@indicator("medprice", [], ["high", "low"], ["real"], lambda: 0)
def medprice(high, low):
    """(h + l) / 2."""
    return [(h + lo) / 2.0 for h, lo in zip(high, low)]


@indicator("wclprice", [], HLC, ["real"], lambda: 0)
def wclprice(high, low, close):
    """(h + l + c * 2) / 4."""
    return [(h + lo + c * 2.0) / 4.0 for h, lo, c in zip(high, low, close)]


@indicator("avgprice", [], ("open",) + HLC, ["real"], lambda: 0)
def avgprice(open, high, low, close):
    """(o + h + l + c) / 4."""
    return [(o + h + lo + c) / 4.0 for o, h, lo, c in zip(open, high, low, close)]


# ---------------------------------------------------------------- exact forms
#
# The same definitions in exact rational arithmetic over the (finite) input
# doubles, rounded once at the end; a square root is taken of the correctly
# rounded double (within an ulp or two). On clean data only.

Q = Fraction
EXACT = {}


def exact(name):
    def register(fn):
        EXACT[name] = fn
        return fn

    return register


def _q_mean(values):
    return sum(values, Q(0)) / len(values)


def _q_var(values):
    m = _q_mean(values)
    return sum(((x - m) ** 2 for x in values), Q(0)) / len(values)


def _q_sqrt(q):
    return Q(math.sqrt(float(q)))


def _q_windows(period, values):
    """Yields (i, window as Fractions) from bar period - 1 on."""
    qs = [Q(x) for x in values]
    for i in range(period - 1, len(qs)):
        yield i, qs[i - period + 1:i + 1]


@exact("wma")
def exact_wma(period, close):
    out = nans(len(close))
    divisor = Q(period * (period + 1), 2)
    for i, w in _q_windows(period, close):
        out[i] = float(sum((Q(k + 1) * x for k, x in enumerate(w)), Q(0)) / divisor)
    return out


@exact("var")
def exact_var(period, close):
    out = nans(len(close))
    for i, w in _q_windows(period, close):
        out[i] = float(_q_var(w))
    return out


@exact("stddev")
def exact_stddev(period, nbdev, close):
    out = nans(len(close))
    for i, w in _q_windows(period, close):
        out[i] = float(_q_sqrt(_q_var(w)) * Q(nbdev))
    return out


@exact("bbands")
def exact_bbands(period, nbdev_up, nbdev_down, close):
    n = len(close)
    upper, middle, lower = nans(n, 3)
    for i, w in _q_windows(period, close):
        m, dev = _q_mean(w), _q_sqrt(_q_var(w))
        upper[i] = float(m + Q(nbdev_up) * dev)
        middle[i] = float(m)
        lower[i] = float(m - Q(nbdev_down) * dev)
    return upper, middle, lower


def _q_fit(w):
    """(slope, value at the newest bar) of the least-squares line through
    (j, w_j), j = 0 (oldest) .. n - 1."""
    n = len(w)
    jm = Q(n - 1, 2)
    ym = _q_mean(w)
    slope = sum(((j - jm) * (y - ym) for j, y in enumerate(w)), Q(0)) / sum(
        ((j - jm) ** 2 for j in range(n)), Q(0))
    return slope, ym + slope * (n - 1 - jm)


@exact("linearreg")
def exact_linearreg(period, close):
    out = nans(len(close))
    for i, w in _q_windows(period, close):
        out[i] = float(_q_fit(w)[1])
    return out


@exact("linearreg_slope")
def exact_linearreg_slope(period, close):
    out = nans(len(close))
    for i, w in _q_windows(period, close):
        out[i] = float(_q_fit(w)[0])
    return out


@exact("correl")
def exact_correl(period, series0, series1):
    out = nans(len(series0))
    ys = dict(_q_windows(period, series1))
    for i, wx in _q_windows(period, series0):
        wy = ys[i]
        mx, my = _q_mean(wx), _q_mean(wy)
        sxy = sum(((x - mx) * (y - my) for x, y in zip(wx, wy)), Q(0))
        sxx = sum(((x - mx) ** 2 for x in wx), Q(0))
        syy = sum(((y - my) ** 2 for y in wy), Q(0))
        out[i] = 0.0 if sxx == 0 or syy == 0 else float(sxy / _q_sqrt(sxx * syy))
    return out


@exact("beta")
def exact_beta(period, series0, series1):
    n = len(series0)
    out = nans(n)

    def returns(s):
        q = [Q(x) for x in s]
        return [(q[i] - q[i - 1]) / q[i - 1] if q[i - 1] != 0 else Q(0) for i in range(1, n)]

    rx, ry = returns(series0), returns(series1)
    for i in range(period, n):
        wx, wy = rx[i - period:i], ry[i - period:i]
        mx, my = _q_mean(wx), _q_mean(wy)
        sxx = sum(((x - mx) ** 2 for x in wx), Q(0))
        sxy = sum(((x - mx) * (y - my) for x, y in zip(wx, wy)), Q(0))
        out[i] = 0.0 if sxx == 0 else float(sxy / sxx)
    return out


@exact("cci")
def exact_cci(period, high, low, close):
    tp = [(Q(h) + Q(lo) + Q(c)) / 3 for h, lo, c in zip(high, low, close)]
    out = nans(len(close))
    for i in range(period - 1, len(tp)):
        w = tp[i - period + 1:i + 1]
        m = _q_mean(w)
        md = sum((abs(x - m) for x in w), Q(0)) / period
        num = tp[i] - m
        tol = Q(1e-14) * abs(tp[i])
        out[i] = 0.0 if (abs(num) <= tol or md <= tol) else float(num / (Q(3, 200) * md))
    return out


@exact("stochrsi")
def exact_stochrsi(period, fastk_period, fastd_period, close):
    n = len(close)
    fastk, fastd = nans(n, 2)
    q = [Q(x) for x in close]
    g = lo = None
    gs, ls = [], []
    rsis, ks = [], []
    for i in range(1, n):
        d = q[i] - q[i - 1]
        gain, loss = max(d, Q(0)), max(-d, Q(0))
        if g is None:
            gs.append(gain)
            ls.append(loss)
            if len(gs) < period:
                continue
            g, lo = _q_mean(gs), _q_mean(ls)
        else:
            g, lo = g + (gain - g) / period, lo + (loss - lo) / period
        rsis.append(Q(0) if g + lo == 0 else 100 * g / (g + lo))
        if len(rsis) < fastk_period:
            continue
        w = rsis[-fastk_period:]
        hh, ll = max(w), min(w)
        ks.append(Q(0) if hh == ll else 100 * (w[-1] - ll) / (hh - ll))
        if len(ks) < fastd_period:
            continue
        fastk[i], fastd[i] = float(ks[-1]), float(_q_mean(ks[-fastd_period:]))
    return fastk, fastd


PARAMS = {name: row.params for name, row in INDICATORS.items()}
