// SPDX-License-Identifier: GPL-3.0-or-later
// Portable FFT routines: plain float arithmetic, one routine per size. These follow the
// engine's definition step by step (k = 0 without multiplication, the four twiddle
// stretches from 1024 on) and are the yardstick for the vector routines.
#include "dsp/fft.h"
#include "dsp/fft_internal.h"

#include <type_traits>
#include <utility>

namespace echolad::fft_detail {
namespace {

inline Complex Add(Complex a, Complex b) {
    return {a.re + b.re, a.im + b.im};
}
inline Complex Sub(Complex a, Complex b) {
    return {a.re - b.re, a.im - b.im};
}
inline Complex MulI(Complex v) {
    return {-v.im, v.re};
}
// z * w and z * conj(w).
inline Complex Mul(Complex z, Complex w) {
    return {z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
}
inline Complex MulConj(Complex z, Complex w) {
    return {z.re * w.re + z.im * w.im, z.im * w.re - z.re * w.im};
}
inline Complex Swapped(Complex w) {
    return {w.im, w.re};
}

// One butterfly of the forward pass at k; q = n/4.
template <bool kMultiply>
inline void ForwardButterfly(Complex* c, int k, int q, Complex w) {
    const Complex a = c[k], b = c[k + q], d = c[k + 2 * q], e = c[k + 3 * q];
    c[k] = Add(a, d);
    c[k + q] = Add(b, e);
    const Complex u = Sub(a, d), iv = MulI(Sub(b, e));
    const Complex z1 = Add(u, iv), z3 = Sub(u, iv);
    c[k + 2 * q] = kMultiply ? Mul(z1, w) : z1;
    c[k + 3 * q] = kMultiply ? MulConj(z3, w) : z3;
}

template <bool kMultiply>
inline void InverseButterfly(Complex* c, int k, int q, Complex w) {
    const Complex a = c[k], b = c[k + q];
    const Complex p = kMultiply ? MulConj(c[k + 2 * q], w) : c[k + 2 * q];
    const Complex r = kMultiply ? Mul(c[k + 3 * q], w) : c[k + 3 * q];
    const Complex s = Add(p, r), it = MulI(Sub(p, r));
    c[k] = Add(a, s);
    c[k + 2 * q] = Sub(a, s);
    c[k + q] = Sub(b, it);
    c[k + 3 * q] = Add(b, it);
}

constexpr Complex kW8[2] = {{1.0f, 0.0f}, {kFftC1, kFftC1}};
constexpr Complex kW16[4] = {{1.0f, 0.0f}, {kFftC2, kFftC3}, {kFftC1, kFftC1}, {kFftC3, kFftC2}};

// Runs the butterfly over k = 0 .. n/4 - 1 with the twiddles of size 2^M.
template <int M, bool kForward>
inline void Pass(Complex* c) {
    constexpr int n = 1 << M, q = n / 4;
    auto fly = [c](int k, Complex w, auto multiply) {
        if constexpr (kForward) {
            ForwardButterfly<decltype(multiply)::value>(c, k, q, w);
        } else {
            InverseButterfly<decltype(multiply)::value>(c, k, q, w);
        }
    };
    using No = std::false_type;
    using Yes = std::true_type;
    fly(0, Complex{1.0f, 0.0f}, No{});
    if constexpr (M == 3) {
        fly(1, kW8[1], Yes{});
    } else if constexpr (M == 4) {
        for (int k = 1; k < 4; ++k) fly(k, kW16[k], Yes{});
    } else if constexpr (n <= 512) {
        const Complex* tw = TwiddleLookup[M];
        for (int k = 1; k < q; ++k) fly(k, tw[k], Yes{});
    } else {
        // Quarter-wave folding: the table holds only the first eighth of the circle.
        const Complex* tw = TwiddleLookup[M];
        constexpr int e = n / 8;
        for (int k = 1; k < e; ++k) fly(k, tw[k], Yes{});
        fly(e, Complex{kFftC1, kFftC1}, Yes{});
        for (int k = e + 1; k < q; ++k) fly(k, Swapped(tw[q - k]), Yes{});
    }
}

template <int M>
void Forward(Complex* c) {
    constexpr int n = 1 << M;
    if constexpr (M == 1) {
        const Complex a = c[0], b = c[1];
        c[0] = Add(a, b);
        c[1] = Sub(a, b);
    } else if constexpr (M == 2) {
        const Complex s0 = Add(c[0], c[2]), s1 = Add(c[1], c[3]);
        const Complex u = Sub(c[0], c[2]), iv = MulI(Sub(c[1], c[3]));
        c[0] = Add(s0, s1);
        c[1] = Sub(s0, s1);
        c[2] = Add(u, iv);
        c[3] = Sub(u, iv);
    } else {
        Pass<M, true>(c);
        Forward<M - 2>(c + n / 2);
        Forward<M - 2>(c + 3 * n / 4);
        Forward<M - 1>(c);
    }
}

template <int M>
void Inverse(Complex* c) {
    constexpr int n = 1 << M;
    if constexpr (M == 1) {
        const Complex a = c[0], b = c[1];
        c[0] = Add(a, b);
        c[1] = Sub(a, b);
    } else if constexpr (M == 2) {
        const Complex p = Add(c[0], c[1]), m = Sub(c[0], c[1]);
        const Complex s = Add(c[2], c[3]), it = MulI(Sub(c[2], c[3]));
        c[0] = Add(p, s);
        c[2] = Sub(p, s);
        c[1] = Sub(m, it);
        c[3] = Add(m, it);
    } else {
        Inverse<M - 1>(c);
        Inverse<M - 2>(c + n / 2);
        Inverse<M - 2>(c + 3 * n / 4);
        Pass<M, false>(c);
    }
}

template <int... M>
void Fill(FftRoutinePair* routines, std::integer_sequence<int, M...>) {
    ((routines[M] = FftRoutinePair{&Forward<M + 1>, &Inverse<M + 1>}), ...);
}

}  // namespace

void FillScalarRoutines(FftRoutinePair* routines, ReorderRoutines* reorder) {
    Fill(routines, std::make_integer_sequence<int, kFftSizeCount>{});
    *reorder = ReorderRoutines{};  // the reorder step as defined: copy, then permute
}

}  // namespace echolad::fft_detail
