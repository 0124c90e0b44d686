/*
 * Applies a network's nonlinearity in place to a matrix of values, and offers tanh and sigmoid for
 * single values. One process-wide flag decides whether tanh is the library function or a rational
 * approximation. ApplyTanh reads the flag once per call, so a whole matrix goes through the same
 * formula even if another thread flips the flag meanwhile.
 */
#include "dsp/nam/Activation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace nam
{
    namespace
    {
        // Relaxed ordering is enough because no other data is published through this flag; a
        // change reaches other threads at some later read.
        std::atomic<bool> fastTanhEnabled { false };
    }

    void EnableFastTanh()
    {
        fastTanhEnabled.store (true, std::memory_order_relaxed);
    }

    void DisableFastTanh()
    {
        fastTanhEnabled.store (false, std::memory_order_relaxed);
    }

    bool IsFastTanhEnabled()
    {
        return fastTanhEnabled.load (std::memory_order_relaxed);
    }

    float FastTanh (float x)
    {
        // The [7/6] Padé approximant; clamping the argument first keeps x^6 finite.
        const float c = std::clamp (x, -9.0f, 9.0f);
        const float c2 = c * c;
        const float numerator = c * (135135.0f + c2 * (17325.0f + c2 * (378.0f + c2)));
        // Every term is positive or zero, so the denominator is at least 135135 and the division
        // cannot be by zero. At x = 1 the quotient is 152839 / 200683, about 0.76159.
        const float denominator = 135135.0f + c2 * (62370.0f + c2 * (3150.0f + c2 * 28.0f));
        // The quotient itself climbs past 1, to about 1.005 at x = 9, so the result has to be
        // clamped too.
        return std::clamp (numerator / denominator, -1.0f, 1.0f);
    }

    float Sigmoid (float x)
    {
        // For very negative x the exponential overflows to infinity and the result is 0, not NaN.
        return 1.0f / (1.0f + std::exp (-x));
    }

    float Tanh (float x)
    {
        return IsFastTanhEnabled() ? FastTanh (x) : std::tanh (x);
    }

    void ApplyTanh (Eigen::Ref<Eigen::MatrixXf> values)
    {
        if (IsFastTanhEnabled())
            values = values.unaryExpr ([] (float x) { return FastTanh (x); });
        else
            values = values.array().tanh().matrix();
    }

    void ApplySigmoid (Eigen::Ref<Eigen::MatrixXf> values)
    {
        values = values.unaryExpr ([] (float x) { return Sigmoid (x); });
    }

    void ApplyActivation (Activation activation, Eigen::Ref<Eigen::MatrixXf> values)
    {
        // The matrix is a view of the caller's storage, so each case overwrites the caller's
        // values. Hardtanh turns -1.7 into -1 and leaves 0.4 alone.
        switch (activation)
        {
            case Activation::Tanh: ApplyTanh (values); break;
            case Activation::Hardtanh: values = values.cwiseMax (-1.0f).cwiseMin (1.0f); break;
            case Activation::ReLU: values = values.cwiseMax (0.0f); break;
            case Activation::Sigmoid: ApplySigmoid (values); break;
        }
    }
}
