#pragma once

#include <cstdint>

// A fully connected network of I inputs, two rectified hidden layers of H1 and H2 units and one logistic output,
// evaluated in single precision from one constant block of weights laid out as:
//   W1 (I rows of H1: the weight from input i to unit u at i·H1 + u), b1 (H1), W2 (H1 rows of H2), b2 (H2),
//   W3 (H2), b3 (1).
// Every sum starts at its bias and adds the products in increasing input order, each product rounded first (the
// library is built without contraction into fused multiply-adds), so the batch form equals single calls bit for bit,
// on every instruction set. Defined for the six shapes below only.
template <int32_t I, int32_t H1, int32_t H2>
struct DenseNetwork
{
    static constexpr int32_t kInputs = I;
    static constexpr int32_t kW1 = 0;
    static constexpr int32_t kB1 = I * H1;
    static constexpr int32_t kW2 = kB1 + H1;
    static constexpr int32_t kB2 = kW2 + H1 * H2;
    static constexpr int32_t kW3 = kB2 + H2;
    static constexpr int32_t kB3 = kW3 + H2;
    static constexpr int32_t kFloats = kB3 + 1;

    // Layers 2 and 3 for one vector of H1 first-layer outputs.
    static float Tail (const float* weights, const float* hidden) noexcept;

    static float Evaluate (const float* weights, const float* x) noexcept;

    // Four rows stored one after another (I values apart), the first layer of all four per weight row.
    static void Evaluate4 (const float* weights, const float* rows, float* out) noexcept;

    // Keeps only strictly positive sums; NaN gives 0.
    static float Relu (float a) noexcept { return a > 0.0f ? a : 0.0f; }
};

// The scorer's six networks.
using FastNetwork = DenseNetwork<986, 64, 32>;
using ConfirmNetwork = DenseNetwork<505, 32, 16>;
using PresenceNetwork = DenseNetwork<986, 32, 16>;
using AttackNetwork = DenseNetwork<559, 32, 16>;
using RepeatNetwork = DenseNetwork<132, 48, 24>;
using FinePitchNetwork = DenseNetwork<684, 64, 32>;

extern template struct DenseNetwork<986, 64, 32>;
extern template struct DenseNetwork<505, 32, 16>;
extern template struct DenseNetwork<986, 32, 16>;
extern template struct DenseNetwork<559, 32, 16>;
extern template struct DenseNetwork<132, 48, 24>;
extern template struct DenseNetwork<684, 64, 32>;
