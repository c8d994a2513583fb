// The largest or the smallest of the last `period` values of a series, with
// the bar it stands at (on ties the newest bar), in O(1) a bar and with no
// branch on the values. The bars are numbered 0, 1, 2... over the bars the
// step has seen, and cut into blocks of `period` bars. A window of `period`
// bars ends in the block of its newest bar and, unless it is that block
// whole, starts in the block before. So its extreme is the better of two:
// the running extreme of the newest block so far (its prefix), and the
// extreme of the older block from the window's first bar to its end (its
// suffix). Each block's suffixes are taken once, when it is complete, walking
// it backwards: `period` steps every `period` bars.
//
// The window is pushed once a bar from its first bar on, so bar b lies at
// place b % period of its storage; the suffixes are kept by place (as the
// place of their extreme) in a window of their own. Neither the prefix nor
// the suffixes are in the bytes form: they are made again from the window
// (`rebuild`) when a state is read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::table {

enum class Extreme { largest, smallest };

// A part of a state: the window's extreme and its bar (the bytes form), and
// what it is kept from.
template <Extreme E>
struct Tracked {
    double value = 0.0;
    std::uint64_t at = 0;
    // The newest block's extreme so far and its bar; the next bar's place
    // in its block.
    double prefix = 0.0;
    std::uint64_t prefix_at = 0;
    std::uint64_t place = 0;
    static constexpr auto fields = fields_of(&Tracked::value, &Tracked::at);

    // Whether a is at least as good as b (as large, when the largest is
    // kept); whether it is better.
    static bool as_good(double a, double b) { return E == Extreme::largest ? a >= b : a <= b; }
    static bool better(double a, double b) { return E == Extreme::largest ? a > b : a < b; }
    // Of an older value and a newer, the one the window keeps: the newer
    // unless the older is better. Each choice on values is a select of its
    // own (maxsd or minsd, a cmov), never a branch: a compare of values goes
    // either way as often as not, and a branch on it would be mispredicted
    // as often.
    static double kept(double older, double newer) { return better(older, newer) ? older : newer; }
    // a when `first`, else b, by masks: the compiler turns a choice of bars
    // on a compare of values into a branch when it can.
    static std::uint64_t pick(bool first, std::uint64_t a, std::uint64_t b) {
        return b ^ ((a ^ b) & (std::uint64_t{0} - static_cast<std::uint64_t>(first)));
    }

    // The extreme of the window, whose newest value is bar `bar` (a window of
    // at least one value), oldest first: of equal values, +0 and -0
    // included, the newest is kept, with its own bits.
    static Tracked scan(const Ring& window, std::uint64_t bar) {
        const Ring::Runs runs = window.runs();
        Tracked best;
        std::uint64_t back = window.size();
        const auto over = [&](const double* v, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                --back;
                if (back + 1 == window.size() || as_good(v[i], best.value)) {
                    best.value = v[i];
                    best.at = bar - back;
                }
            }
        };
        over(runs.older, runs.older_size);
        over(runs.newer, runs.newer_size);
        return best;
    }

    // Pushes x, the value of bar `bar` (the bars before it already pushed),
    // into the window of capacity `period`; gives the window's extreme.
    // `suffixes`: a window of the same capacity, for the suffixes.
    [[gnu::always_inline]] double push(Ring& window, Ring& suffixes, double x, std::uint64_t bar,
                                       std::uint64_t period) {
        window.push(x);
        return track(window, suffixes, x, bar, period);
    }
    // The same with x already pushed (a window two extremes share).
    [[gnu::always_inline]] double track(const Ring& window, Ring& suffixes, double x, std::uint64_t bar,
                                        std::uint64_t period) {
        const std::uint64_t here = place;
        // A block's first bar starts its prefix: the choice on the counter
        // first, then one on the values with no branch.
        const double so_far = here == 0 ? x : prefix;
        prefix_at = pick(as_good(x, so_far), bar, prefix_at);
        prefix = kept(so_far, x);
        const bool last = here + 1 == period;
        if (last || bar + 1 < period) {
            // The window is the newest block's bars alone.
            value = prefix;
            at = prefix_at;
        } else {
            const std::size_t j = static_cast<std::size_t>(suffixes.places()[static_cast<std::size_t>(here + 1)]);
            const double older = window.places()[j];
            at = pick(as_good(prefix, older), prefix_at, bar - here - period + j);
            value = kept(older, prefix);
        }
        if (last) {
            close(window.places(), suffixes.places(), 0, period);
            place = 0;
        } else {
            place = here + 1;
        }
        return value;
    }

    // The suffixes of the block held at places [from, period) of a window's
    // storage. Out of line (once a block), over the storage alone: a call
    // that is given a window reaches the state's cell, which would then be
    // read again after every store of an output.
    [[gnu::noinline]] static void close(const double* window, double* suffixes, std::uint64_t from,
                                        std::uint64_t period) {
        std::size_t best = static_cast<std::size_t>(period - 1);
        double best_value = window[best];
        for (std::size_t i = best + 1; i-- > from;) {
            const double x = window[i];
            best = static_cast<std::size_t>(pick(better(x, best_value), i, best));
            best_value = kept(x, best_value);
            suffixes[i] = static_cast<double>(best);
        }
    }

    // Makes the prefix, the suffixes and the place again from a window read
    // back, `bars` bars having been pushed (the window already aligned:
    // Ring::align). A window that cannot be the last of `bars` bars is left
    // alone: `valid` refuses it.
    void rebuild(const Ring& window, Ring& suffixes, std::uint64_t bars, std::uint64_t period) {
        if (window.size() != (bars < period ? bars : period) || window.capacity() != period) return;
        place = bars % period;
        const std::size_t done = static_cast<std::size_t>(place);
        for (std::size_t i = 0; i < done; ++i) {
            const double x = window.places()[i];
            if (i == 0 || as_good(x, prefix)) {
                prefix = x;
                prefix_at = bars - done + i;
            }
        }
        if (bars >= period) close(window.places(), suffixes.places(), place, period);
    }

    // Whether this could be the extreme of a series of `count` bars whose
    // last values the window holds: nothing before the first bar, else the
    // window's extreme at its bar.
    bool valid(const Ring& window, std::uint64_t count, std::uint64_t period) const {
        if (count == 0) return value == 0.0 && at == 0 && window.size() == 0;
        if (window.size() != (count < period ? count : period) || !window_finite(window)) return false;
        const Tracked best = scan(window, count - 1);
        return value == best.value && at == best.at;
    }
};

using Highest = Tracked<Extreme::largest>;
using Lowest = Tracked<Extreme::smallest>;

}  // namespace quorvane::table
