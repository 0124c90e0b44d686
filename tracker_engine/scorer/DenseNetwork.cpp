/*
 * Runs fully connected networks on one input row or on four at once and returns a logistic score
 * per row. Both entry points copy the first-layer biases into accumulators, add the weighted
 * inputs with the widest vector code the processor flags allow, rectify the sums and hand them to
 * Tail for the remaining two layers. The accumulate routines hold the arithmetic, and thin
 * wrappers compile it for each instruction set. Weights are only read and everything else lives on
 * the stack, so calls share no mutable state.
 */
#include "tracker_engine/scorer/DenseNetwork.h"

#include "tracker_engine/live/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

// Starts each second-layer sum at its bias, adds one weight row per active hidden unit, then
// rectifies those sums while folding them into the single output. The hidden values must already
// be rectified, since the skip in the loop relies on silenced units being exactly zero.
template <int32_t I, int32_t H1, int32_t H2>
float DenseNetwork<I, H1, H2>::Tail (const float* weights, const float* hidden) noexcept
{
    // Left uninitialised because the bias loop below fills each element before any is read.
    std::array<float, H2> second;
    const float* b2 = weights + kB2;
    for (int32_t u = 0; u < H2; ++u)
        second[static_cast<size_t> (u)] = b2[u];
    const float* w2 = weights + kW2;
    for (int32_t j = 0; j < H1; ++j)
    {
        // A unit the rectifier silenced adds only zeros, which could at most turn a sum's -0 into +0: the rectifier
        // after this layer gives 0 for both.
        const float h = hidden[j];
        if (h == 0.0f)
            continue;
        // The weights leaving unit j are contiguous: with H2 = 32, unit 3 reads w2[96] to w2[127].
        const float* row = w2 + j * H2;
        for (int32_t u = 0; u < H2; ++u)
            second[static_cast<size_t> (u)] = second[static_cast<size_t> (u)] + h * row[u];
    }
    const float* w3 = weights + kW3;
    float z = weights[kB3];
    for (int32_t u = 0; u < H2; ++u)
        z = z + Relu (second[static_cast<size_t> (u)]) * w3[u];
    // The logistic maps z = 0 to 0.5. For a strongly negative z such as -100 the exponential
    // overflows to infinity and the quotient becomes 0, so no clamp is needed.
    return 1.0f / (1.0f + std::exp (-z));
}

namespace
{
    // The first layer's sums, acc[r][u] += x_r[i] · w[i·U + u] for i = 0, 1, ... in order, of one row or of four rows
    // stride floats apart. Units are independent, so wider vectors only change how many are summed at once, never
    // the order of any sum.
    template <int32_t U>
    inline __attribute__ ((always_inline)) void AccumulateOne (const float* w, const float* x, int32_t inputs,
                                                               std::array<float, U>& out) noexcept
    {
        // Local accumulators: the compiler sees they alias nothing and vectorises without run-time checks.
        std::array<float, U> acc = out;
        // Unlike Tail, this loop has no test for zero inputs, which keeps it free of branches.
        for (int32_t i = 0; i < inputs; ++i)
        {
            const float v = x[i];
            const float* row = w + i * U;
            for (int32_t u = 0; u < U; ++u)
                acc[static_cast<size_t> (u)] = acc[static_cast<size_t> (u)] + v * row[u];
        }
        // Written back once after the last input. The caller's array supplied the starting values,
        // so biases already in it are kept.
        out = acc;
    }

    // Eight lanes; without AVX the compiler splits each operation in two, lane by lane.
    typedef float Lanes8 __attribute__ ((vector_size (32)));

    // Taken and given by reference: a vector passed by value without AVX would change the calling convention.
    inline __attribute__ ((always_inline)) void Load8 (Lanes8& v, const float* p) noexcept { std::memcpy (&v, p, sizeof v); }

    // Copying through memcpy puts no alignment demand on p, which matters because the arrays and
    // weight rows are only guaranteed float alignment.
    inline __attribute__ ((always_inline)) void Store8 (float* p, const Lanes8& v) noexcept { std::memcpy (p, &v, sizeof v); }

    // Sixteen units of four rows at a time, held in eight vector variables, so the accumulators stay in registers
    // through the whole input loop instead of being loaded and stored for every input.
    template <int32_t U>
    inline __attribute__ ((always_inline)) void AccumulateFour (const float* w, const float* rows, int32_t stride,
                                                                int32_t inputs, std::array<std::array<float, U>, 4>& out) noexcept
    {
        // Each pass handles two vectors of eight units, so a width that is not a multiple of 16
        // would run past the end of the arrays on its last pass.
        static_assert (U % 16 == 0);
        // The whole input loop is repeated for each block of sixteen units: four passes for 64
        // units, three for 48, two for 32.
        for (int32_t first = 0; first < U; first += 16)
        {
            // The digit is the row and the letter the half of the block: a holds units first to
            // first + 7, b the next eight.
            Lanes8 a0, b0, a1, b1, a2, b2, a3, b3;
            // Loading from out rather than starting at zero is what brings the biases in as the
            // first term of each sum.
            Load8 (a0, out[0].data() + first);
            Load8 (b0, out[0].data() + first + 8);
            Load8 (a1, out[1].data() + first);
            Load8 (b1, out[1].data() + first + 8);
            Load8 (a2, out[2].data() + first);
            Load8 (b2, out[2].data() + first + 8);
            Load8 (a3, out[3].data() + first);
            Load8 (b3, out[3].data() + first + 8);
            for (int32_t i = 0; i < inputs; ++i)
            {
                // Steps over whole weight rows, then to the current block: with U = 64, i = 2 and
                // first = 16 it points at w[144].
                const float* row = w + i * U + first;
                Lanes8 lo, hi;
                Load8 (lo, row);
                Load8 (hi, row + 8);
                // The same input position from each row: with a stride of 986, i = 5 reads
                // elements 5, 991, 1977 and 2963.
                const float v0 = rows[i], v1 = rows[stride + i], v2 = rows[2 * stride + i], v3 = rows[3 * stride + i];
                a0 = a0 + v0 * lo;
                b0 = b0 + v0 * hi;
                a1 = a1 + v1 * lo;
                b1 = b1 + v1 * hi;
                a2 = a2 + v2 * lo;
                b2 = b2 + v2 * hi;
                a3 = a3 + v3 * lo;
                b3 = b3 + v3 * hi;
            }
            Store8 (out[0].data() + first, a0);
            Store8 (out[0].data() + first + 8, b0);
            Store8 (out[1].data() + first, a1);
            Store8 (out[1].data() + first + 8, b1);
            Store8 (out[2].data() + first, a2);
            Store8 (out[2].data() + first + 8, b2);
            Store8 (out[3].data() + first, a3);
            Store8 (out[3].data() + first + 8, b3);
        }
    }

    // Sixteen lanes: with AVX-512's 32 registers, every unit of four rows stays in a register through the whole input
    // loop.
    typedef float Lanes16 __attribute__ ((vector_size (64)));

    // As with Load8, memcpy allows any float address, so neither weights nor accumulators need
    // 64-byte alignment.
    inline __attribute__ ((always_inline)) void Load16 (Lanes16& v, const float* p) noexcept { std::memcpy (&v, p, sizeof v); }

    inline __attribute__ ((always_inline)) void Store16 (float* p, const Lanes16& v) noexcept { std::memcpy (p, &v, sizeof v); }

    // One row, its 32, 48 or 64 units in two to four vector variables.
    template <int32_t U>
    inline __attribute__ ((always_inline)) void AccumulateOneWide (const float* w, const float* x, int32_t inputs,
                                                                   std::array<float, U>& out) noexcept
    {
        // Two vectors are used unconditionally and the third and fourth only from 48 and at 64
        // units. Any other width would leave units unsummed or read past the array.
        static_assert (U == 32 || U == 48 || U == 64);
        // c and d start at zero because narrower widths never load them; a and b are overwritten
        // at once.
        Lanes16 a, b, c {}, d {};
        Load16 (a, out.data());
        Load16 (b, out.data() + 16);
        // The width tests are resolved at compile time. For 32 units this load would read beyond
        // the end of out.
        if constexpr (U >= 48)
            Load16 (c, out.data() + 32);
        if constexpr (U == 64)
            Load16 (d, out.data() + 48);
        for (int32_t i = 0; i < inputs; ++i)
        {
            const float* row = w + i * U;
            const float v = x[i];
            Lanes16 wa, wb;
            Load16 (wa, row);
            Load16 (wb, row + 16);
            a = a + v * wa;
            b = b + v * wb;
            // The guard matters for the weights too: with 32 units, row + 32 is already the next
            // input's row.
            if constexpr (U >= 48)
            {
                Lanes16 wc;
                Load16 (wc, row + 32);
                c = c + v * wc;
            }
            if constexpr (U == 64)
            {
                Lanes16 wd;
                Load16 (wd, row + 48);
                d = d + v * wd;
            }
        }
        Store16 (out.data(), a);
        Store16 (out.data() + 16, b);
        // Mirrors the guarded loads, so a narrow accumulator array is never written past its end.
        if constexpr (U >= 48)
            Store16 (out.data() + 32, c);
        if constexpr (U == 64)
            Store16 (out.data() + 48, d);
    }

    // All 64 units of four rows in sixteen vector variables.
    inline __attribute__ ((always_inline)) void AccumulateFour64Wide (const float* w, const float* rows, int32_t stride,
                                                                      int32_t inputs, std::array<std::array<float, 64>, 4>& out) noexcept
    {
        // The letter picks the block of sixteen units and the digit the row. Sixteen accumulators
        // plus four weight vectors and four broadcast inputs make 24 values, which fit in 32
        // registers but would spill with 16.
        Lanes16 a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3;
        Load16 (a0, out[0].data());
        Load16 (b0, out[0].data() + 16);
        Load16 (c0, out[0].data() + 32);
        Load16 (d0, out[0].data() + 48);
        Load16 (a1, out[1].data());
        Load16 (b1, out[1].data() + 16);
        Load16 (c1, out[1].data() + 32);
        Load16 (d1, out[1].data() + 48);
        Load16 (a2, out[2].data());
        Load16 (b2, out[2].data() + 16);
        Load16 (c2, out[2].data() + 32);
        Load16 (d2, out[2].data() + 48);
        Load16 (a3, out[3].data());
        Load16 (b3, out[3].data() + 16);
        Load16 (c3, out[3].data() + 32);
        Load16 (d3, out[3].data() + 48);
        for (int32_t i = 0; i < inputs; ++i)
        {
            // The row length is fixed at 64 here, so this routine serves only networks whose first
            // layer has 64 units.
            const float* row = w + i * 64;
            Lanes16 wa, wb, wc, wd;
            Load16 (wa, row);
            Load16 (wb, row + 16);
            Load16 (wc, row + 32);
            Load16 (wd, row + 48);
            const float v0 = rows[i], v1 = rows[stride + i], v2 = rows[2 * stride + i], v3 = rows[3 * stride + i];
            a0 = a0 + v0 * wa;
            b0 = b0 + v0 * wb;
            c0 = c0 + v0 * wc;
            d0 = d0 + v0 * wd;
            a1 = a1 + v1 * wa;
            b1 = b1 + v1 * wb;
            c1 = c1 + v1 * wc;
            d1 = d1 + v1 * wd;
            a2 = a2 + v2 * wa;
            b2 = b2 + v2 * wb;
            c2 = c2 + v2 * wc;
            d2 = d2 + v2 * wd;
            a3 = a3 + v3 * wa;
            b3 = b3 + v3 * wb;
            c3 = c3 + v3 * wc;
            d3 = d3 + v3 * wd;
        }
        Store16 (out[0].data(), a0);
        Store16 (out[0].data() + 16, b0);
        Store16 (out[0].data() + 32, c0);
        Store16 (out[0].data() + 48, d0);
        Store16 (out[1].data(), a1);
        Store16 (out[1].data() + 16, b1);
        Store16 (out[1].data() + 32, c1);
        Store16 (out[1].data() + 48, d1);
        Store16 (out[2].data(), a2);
        Store16 (out[2].data() + 16, b2);
        Store16 (out[2].data() + 32, c2);
        Store16 (out[2].data() + 48, d2);
        Store16 (out[3].data(), a3);
        Store16 (out[3].data() + 16, b3);
        Store16 (out[3].data() + 32, c3);
        Store16 (out[3].data() + 48, d3);
    }

    // Compiled for the build's baseline instruction set, so it needs no processor check.
    template <int32_t U>
    void FirstLayerPlain (const float* w, const float* x, int32_t inputs, std::array<float, U>& acc) noexcept
    {
        AccumulateOne<U> (w, x, inputs, acc);
    }

    // The accumulate body is force-inlined, so it is compiled with AVX2 enabled inside this
    // function only. Call it only after checking the processor, because an older one would stop on
    // an illegal instruction. The target does not name FMA, so it does not itself enable fused
    // multiply-adds.
    template <int32_t U>
    __attribute__ ((target ("avx2"))) void FirstLayerAvx2 (const float* w, const float* x, int32_t inputs,
                                                         std::array<float, U>& acc) noexcept
    {
        AccumulateOne<U> (w, x, inputs, acc);
    }

    // Passes inputs as the stride as well, because the four rows lie directly one after another.
    void FirstLayer64x4Plain (const float* w, const float* rows, int32_t inputs,
                              std::array<std::array<float, 64>, 4>& acc) noexcept
    {
        AccumulateFour<64> (w, rows, inputs, inputs, acc);
    }

    __attribute__ ((target ("avx2"))) void FirstLayer64x4Avx2 (const float* w, const float* rows, int32_t inputs,
                                                             std::array<std::array<float, 64>, 4>& acc) noexcept
    {
        AccumulateFour<64> (w, rows, inputs, inputs, acc);
    }

    // AVX-512F brings its own fused multiply-add instructions, so here the separate rounding of
    // each product rests on the build's contraction setting. Changing that setting could make
    // results differ between processors.
    template <int32_t U>
    __attribute__ ((target ("avx512f"))) void FirstLayerAvx512 (const float* w, const float* x, int32_t inputs,
                                                              std::array<float, U>& acc) noexcept
    {
        AccumulateOneWide<U> (w, x, inputs, acc);
    }

    __attribute__ ((target ("avx512f"))) void FirstLayer64x4Avx512 (const float* w, const float* rows, int32_t inputs,
                                                                  std::array<std::array<float, 64>, 4>& acc) noexcept
    {
        AccumulateFour64Wide (w, rows, inputs, inputs, acc);
    }

    // Adds the weighted inputs onto acc, which must already hold the biases. The three branches
    // sum in the same order and differ only in vector width.
    template <int32_t U>
    void FirstLayer (const float* w, const float* x, int32_t inputs, std::array<float, U>& acc) noexcept
    {
        // The widest set is tested first, since a processor with AVX-512 also has AVX2 and would
        // otherwise take the narrower path.
        if (live::processorHasAvx512)
            FirstLayerAvx512<U> (w, x, inputs, acc);
        else if (live::processorHasAvx2)
            FirstLayerAvx2<U> (w, x, inputs, acc);
        else
            FirstLayerPlain<U> (w, x, inputs, acc);
    }

    // Only the 64-unit shapes get run-time dispatch; narrower ones use the baseline four-row code
    // on every processor.
    template <int32_t U>
    void FirstLayerFour (const float* w, const float* rows, int32_t inputs, std::array<std::array<float, U>, 4>& acc) noexcept
    {
        // This has to be a compile-time choice: the 64x4 functions take arrays of 64 units, so the
        // calls would not compile for another width.
        if constexpr (U == 64)
        {
            if (live::processorHasAvx512)
                FirstLayer64x4Avx512 (w, rows, inputs, acc);
            else if (live::processorHasAvx2)
                FirstLayer64x4Avx2 (w, rows, inputs, acc);
            else
                FirstLayer64x4Plain (w, rows, inputs, acc);
        }
        else
            AccumulateFour<U> (w, rows, inputs, inputs, acc);
    }
}

template <int32_t I, int32_t H1, int32_t H2>
float DenseNetwork<I, H1, H2>::Evaluate (const float* weights, const float* x) noexcept
{
    static_assert (H1 == 32 || H1 == 48 || H1 == 64);
    std::array<float, H1> first;
    // The biases go in before any product. Adding them afterwards would change the rounding and
    // break the bit-for-bit match with the batch form.
    std::copy (weights + kB1, weights + kB1 + H1, first.begin());
    FirstLayer<H1> (weights + kW1, x, I, first);
    for (auto& a : first)
        a = Relu (a);
    return Tail (weights, first.data());
}

template <int32_t I, int32_t H1, int32_t H2>
void DenseNetwork<I, H1, H2>::Evaluate4 (const float* weights, const float* rows, float* out) noexcept
{
    std::array<std::array<float, H1>, 4> first;
    for (auto& accumulators : first)
        std::copy (weights + kB1, weights + kB1 + H1, accumulators.begin());
    FirstLayerFour<H1> (weights + kW1, rows, I, first);
    // Only the first layer is batched, as it dominates the work: the 986-64-32 shape has 63104
    // weights there against 2048 in the second layer.
    for (size_t r = 0; r < 4; ++r)
    {
        for (auto& a : first[r])
            a = Relu (a);
        out[r] = Tail (weights, first[r].data());
    }
}

// The member bodies are defined in this source file, so a shape used elsewhere must be
// instantiated here to link. For this one the weight block holds 63104 + 64 + 2048 + 32 + 32 + 1 =
// 65281 floats.
template struct DenseNetwork<986, 64, 32>;
template struct DenseNetwork<505, 32, 16>;
template struct DenseNetwork<986, 32, 16>;
template struct DenseNetwork<559, 32, 16>;
template struct DenseNetwork<132, 48, 24>;
template struct DenseNetwork<684, 64, 32>;
template struct DenseNetwork<64, 32, 16>;
