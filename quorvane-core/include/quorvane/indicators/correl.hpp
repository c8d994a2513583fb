// Pearson's correlation coefficient of two series over a window, from sums
// kept bar by bar in O(1): relative to an anchor each (the newest values
// when the sums were last taken in full), dx = x - ax and dy = y - ay, the
// sums of dx, dy, dx^2, dy^2 and dx dy, each slid by what enters less what
// leaves, with bounds of their rounding in units of the roundoff (as
// table/sums.hpp's Moments). Then vx = sxx - sx sx (1/n), vy likewise, cov
// = sxy - sx sy (1/n), r = cov / sqrt(vx vy). When a bound is above 2^-41 of
// vx, of vy or (the covariance's) of sqrt(vx vy) (a window nearly flat, or far from its
// anchors), r is taken in full again: each window relative to its own
// newest value (e_j = (x_j - a) - m, m the mean of the x_j - a), sum of ex
// ey / sqrt(sum of ex^2 * sum of ey^2), every sum oldest first from +0.0, 0
// when either sum of squares is 0; and the sums start again from there.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Correl {
    static constexpr std::string_view name = "correl";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // series0, series1.
    static constexpr std::size_t windows = 2;

    struct Config {
        std::size_t period;
        double divisor;
        double reciprocal;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]), reciprocal(1.0 / divisor) {}
        std::size_t window(std::size_t) const { return period; }
    };

    struct State {
        double ax = 0.0;
        double ay = 0.0;
        double sx = 0.0;
        double sy = 0.0;
        double sxx = 0.0;
        double syy = 0.0;
        double sxy = 0.0;
        // Bounds of their rounding, in units of the roundoff.
        double ex = 0.0;
        double ey = 0.0;
        double exx = 0.0;
        double eyy = 0.0;
        double exy = 0.0;
    };
    static constexpr auto fields =
        table::fields_of(&State::ax, &State::ay, &State::sx, &State::sy, &State::sxx, &State::syy,
                         &State::sxy, &State::ex, &State::ey, &State::exx, &State::eyy, &State::exy);

    // The sums over the full windows relative to (ax, ay), oldest first.
    static State sums_from(const table::Ring& xs, const table::Ring& ys, double ax, double ay) {
        State s;
        s.ax = ax;
        s.ay = ay;
        s.sx = -0.0;
        s.sy = -0.0;
        double mx = 0.0;
        double my = 0.0;
        double mxy = 0.0;
        for (std::size_t k = xs.size(); k-- > 0;) {
            const double dx = xs.back(k) - ax;
            const double dy = ys.back(k) - ay;
            s.sx = s.sx + dx;
            s.sy = s.sy + dy;
            s.sxx = s.sxx + dx * dx;
            s.syy = s.syy + dy * dy;
            const double p = dx * dy;
            s.sxy = s.sxy + p;
            mx = mx + std::fabs(dx);
            my = my + std::fabs(dy);
            mxy = mxy + std::fabs(p);
        }
        const double size = static_cast<double>(xs.size());
        s.ex = size * mx;
        s.ey = size * my;
        s.exx = (size + 1.0) * s.sxx;
        s.eyy = (size + 1.0) * s.syy;
        s.exy = (size + 1.0) * mxy;
        return s;
    }

    // The mean of a window's values less its newest one.
    static double offset_mean(const table::Ring& window, double newest, double divisor) {
        double sum = -0.0;
        for (std::size_t k = window.size(); k-- > 0;) sum = sum + (window.back(k) - newest);
        return sum / divisor;
    }

    static double coefficient(const table::Ring& xs, const table::Ring& ys, double divisor) {
        const double ax = xs.back(0);
        const double ay = ys.back(0);
        const double mx = offset_mean(xs, ax, divisor);
        const double my = offset_mean(ys, ay, divisor);
        double sxx = 0.0;
        double syy = 0.0;
        double sxy = 0.0;
        for (std::size_t k = xs.size(); k-- > 0;) {
            const double ex = (xs.back(k) - ax) - mx;
            const double ey = (ys.back(k) - ay) - my;
            sxx = sxx + ex * ex;
            syy = syy + ey * ey;
            sxy = sxy + ex * ey;
        }
        return sxx == 0.0 || syy == 0.0 ? 0.0 : sxy / std::sqrt(sxx * syy);
    }

    // The coefficient in full, and the sums taken again from the windows.
    // Rare, and out of the way of the bar-by-bar path.
    [[gnu::cold, gnu::noinline]] static double retake(State& s, const table::Ring& xs, const table::Ring& ys,
                                                      double divisor) {
        s = sums_from(xs, ys, xs.back(0), ys.back(0));
        return coefficient(xs, ys, divisor);
    }

    // A variance's bound of error (as push_moments'), its centre sum * sum / n.
    static double bound(double e1, double e2, double s1, double s2, double centre, double value, double reciprocal) {
        const double r1 = table::kRoundoff * e1;
        return table::kRoundoff * (e2 + 4.0 * centre + std::fabs(value) + 2.0 * s2) +
               (2.0 * std::fabs(s1) + r1) * r1 * reciprocal;
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        table::Ring& xs = rings[0];
        table::Ring& ys = rings[1];
        const double x = in[0];
        const double y = in[1];
        if (!xs.full()) {
            xs.push(x);
            ys.push(y);
            out[0] = xs.full() ? retake(s, xs, ys, c.divisor) : table::kNaN;
            return;
        }
        const double dx_old = xs.oldest() - s.ax;
        const double dy_old = ys.oldest() - s.ay;
        xs.push(x);
        ys.push(y);
        const double dx = x - s.ax;
        const double dy = y - s.ay;
        const double qx = dx * dx;
        const double qy = dy * dy;
        const double p = dx * dy;
        const double qx_old = dx_old * dx_old;
        const double qy_old = dy_old * dy_old;
        const double p_old = dx_old * dy_old;
        const double tx = dx - dx_old;
        const double ty = dy - dy_old;
        const double txx = qx - qx_old;
        const double tyy = qy - qy_old;
        const double txy = p - p_old;
        s.sx = s.sx + tx;
        s.sy = s.sy + ty;
        s.sxx = s.sxx + txx;
        s.syy = s.syy + tyy;
        s.sxy = s.sxy + txy;
        s.ex = s.ex + (std::fabs(tx) + std::fabs(s.sx));
        s.ey = s.ey + (std::fabs(ty) + std::fabs(s.sy));
        s.exx = s.exx + (qx + qx_old + std::fabs(txx) + s.sxx);
        s.eyy = s.eyy + (qy + qy_old + std::fabs(tyy) + s.syy);
        s.exy = s.exy + (std::fabs(p) + std::fabs(p_old) + std::fabs(txy) + std::fabs(s.sxy));
        const double cx = s.sx * s.sx * c.reciprocal;
        const double cy = s.sy * s.sy * c.reciprocal;
        const double cxy = s.sx * s.sy * c.reciprocal;
        const double vx = s.sxx - cx;
        const double vy = s.syy - cy;
        const double cov = s.sxy - cxy;
        // The covariance's bound: the rounding of its sums, of its centre and
        // of the d (at most 2u * sqrt(sxx syy) <= u (sxx + syy) summed), and
        // what the errors of sx and sy do to the centre.
        const double rx = table::kRoundoff * s.ex;
        const double ry = table::kRoundoff * s.ey;
        const double bound_xy =
            table::kRoundoff * (s.exy + 4.0 * std::fabs(cxy) + std::fabs(cov) + (s.sxx + s.syy)) +
            (std::fabs(s.sy) * rx + std::fabs(s.sx) * ry + rx * ry) * c.reciprocal;
        const double product = vx * vy;
        const double trusted_xy = table::kTrusted * bound_xy;
        const bool trusted = vx > table::kTrusted * bound(s.ex, s.exx, s.sx, s.sxx, cx, vx, c.reciprocal) &&
                             vy > table::kTrusted * bound(s.ey, s.eyy, s.sy, s.syy, cy, vy, c.reciprocal) &&
                             product > trusted_xy * trusted_xy;
        if (!trusted) [[unlikely]] {
            out[0] = retake(s, xs, ys, c.divisor);
            return;
        }
        out[0] = cov / std::sqrt(product);
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    // While the windows fill, a fresh state; once full, finite sums within
    // twice their bounds (and the fresh sums' own) of the windows' sums
    // about the same anchors.
    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        bool finite = rings[0].size() == rings[1].size();
        for (std::size_t w = 0; w < 2; ++w)
            for (std::size_t k = 0; k < rings[w].size(); ++k) finite &= steps::is_finite(rings[w].back(k));
        if (!finite) return false;
        const double members[] = {s.ax, s.ay, s.sx, s.sy, s.sxx, s.syy, s.sxy, s.ex, s.ey, s.exx, s.eyy, s.exy};
        if (!rings[0].full()) {
            for (double m : members) {
                if (m != 0.0) return false;
            }
            return true;
        }
        for (double m : members) {
            if (!steps::is_finite(m)) return false;
        }
        if (s.ex < 0.0 || s.ey < 0.0 || s.exx < 0.0 || s.eyy < 0.0 || s.exy < 0.0 || s.sxx < 0.0 || s.syy < 0.0) {
            return false;
        }
        const State f = sums_from(rings[0], rings[1], s.ax, s.ay);
        const auto near = [](double a, double b, double ea, double eb) {
            return std::fabs(a - b) <= 2.0 * table::kRoundoff * (ea + eb);
        };
        return near(s.sx, f.sx, s.ex, f.ex) && near(s.sy, f.sy, s.ey, f.ey) && near(s.sxx, f.sxx, s.exx, f.exx) &&
               near(s.syy, f.syy, s.eyy, f.eyy) && near(s.sxy, f.sxy, s.exy, f.exy);
    }
};

}  // namespace quorvane::indicators
