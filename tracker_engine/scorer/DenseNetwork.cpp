#include "tracker_engine/scorer/DenseNetwork.h"

#include <array>
#include <cmath>

template <int32_t I, int32_t H1, int32_t H2>
float DenseNetwork<I, H1, H2>::Tail (const float* weights, const float* hidden) noexcept
{
    std::array<float, H2> second;
    const float* b2 = weights + kB2;
    for (int32_t u = 0; u < H2; ++u)
        second[static_cast<size_t> (u)] = b2[u];
    const float* w2 = weights + kW2;
    for (int32_t j = 0; j < H1; ++j)
    {
        const float h = hidden[j];
        const float* row = w2 + j * H2;
        for (int32_t u = 0; u < H2; ++u)
            second[static_cast<size_t> (u)] = second[static_cast<size_t> (u)] + h * row[u];
    }
    const float* w3 = weights + kW3;
    float z = weights[kB3];
    for (int32_t u = 0; u < H2; ++u)
        z = z + Relu (second[static_cast<size_t> (u)]) * w3[u];
    return 1.0f / (1.0f + std::exp (-z));
}

// Units are independent, so wider vectors only change how many are summed at once, never the order of any sum.
template <int32_t I, int32_t H1, int32_t H2>
__attribute__ ((target_clones ("avx2", "default"))) float DenseNetwork<I, H1, H2>::Evaluate (const float* weights,
                                                                                            const float* x) noexcept
{
    std::array<float, H1> first;
    const float* b1 = weights + kB1;
    for (int32_t u = 0; u < H1; ++u)
        first[static_cast<size_t> (u)] = b1[u];
    for (int32_t i = 0; i < I; ++i)
    {
        const float v = x[i];
        const float* row = weights + kW1 + i * H1;
        for (int32_t u = 0; u < H1; ++u)
            first[static_cast<size_t> (u)] = first[static_cast<size_t> (u)] + v * row[u];
    }
    for (auto& a : first)
        a = Relu (a);
    return Tail (weights, first.data());
}

template <int32_t I, int32_t H1, int32_t H2>
__attribute__ ((target_clones ("avx2", "default"))) void DenseNetwork<I, H1, H2>::Evaluate4 (const float* weights,
                                                                                            const float* rows,
                                                                                            float* out) noexcept
{
    std::array<std::array<float, H1>, 4> first;
    const float* b1 = weights + kB1;
    for (auto& accumulators : first)
        for (int32_t u = 0; u < H1; ++u)
            accumulators[static_cast<size_t> (u)] = b1[u];
    for (int32_t i = 0; i < I; ++i)
    {
        const float* row = weights + kW1 + i * H1;
        const float v0 = rows[i], v1 = rows[I + i], v2 = rows[2 * I + i], v3 = rows[3 * I + i];
        for (int32_t u = 0; u < H1; ++u)
        {
            const float w = row[u];
            const auto k = static_cast<size_t> (u);
            first[0][k] = first[0][k] + v0 * w;
            first[1][k] = first[1][k] + v1 * w;
            first[2][k] = first[2][k] + v2 * w;
            first[3][k] = first[3][k] + v3 * w;
        }
    }
    for (size_t r = 0; r < 4; ++r)
    {
        for (auto& a : first[r])
            a = Relu (a);
        out[r] = Tail (weights, first[r].data());
    }
}

template struct DenseNetwork<986, 64, 32>;
template struct DenseNetwork<505, 32, 16>;
template struct DenseNetwork<986, 32, 16>;
template struct DenseNetwork<559, 32, 16>;
template struct DenseNetwork<132, 48, 24>;
template struct DenseNetwork<684, 64, 32>;
