#pragma once

#include <cmath>

// Memoryless saturating curves, evaluated plainly or with antiderivative anti-aliasing of first or second order. A
// usable class pairs a curve shape (HardClip, TanhNL) with an evaluation strategy (StandardNL, ADAA1, ADAA2) and is
// driven through BaseNL, one instance per channel.

class BaseNL
{
public:
    virtual ~BaseNL() = default;
    // Clears the strategy's memory; the rate and block size change nothing.
    virtual void Prepare (double sampleRate, int blockSize) = 0;
    // In place; a count of 0 or less does nothing.
    virtual void ProcessBlock (float* samples, int count) = 0;
};

class StandardNL
{
public:
    virtual ~StandardNL() = default;
    virtual void Reset() {}
    virtual double ProcessSample (double x) { return Curve (x); }
    virtual double Curve (double x) const = 0;
    virtual double FirstAntiderivative (double x) const = 0;
    virtual double SecondAntiderivative (double x) const = 0;
};

// The mean of the curve over the segment from the previous input to this one.
class ADAA1 : public StandardNL
{
public:
    static constexpr double illConditioned = 1e-7;

    void Reset() override;
    double ProcessSample (double x) override;

protected:
    double x1 = 0.0;
    double a1 = 0.0;
};

// Second order: the divided difference of the first-order means, clamped to [-1, 1].
class ADAA2 : public ADAA1
{
public:
    void Reset() override;
    double ProcessSample (double x) override;

protected:
    double x2 = 0.0;
    double b1 = 0.0;
    double d1 = 0.0;
};

struct HardClipShape
{
    static double F (double x);
    static double F1 (double x);
    static double F2 (double x);
};

// F1 = ln cosh x; F2 = its integral from 0, through the dilogarithm.
struct TanhShape
{
    static double F (double x);
    static double F1 (double x);
    static double F2 (double x);
    // Li2(-b) for b in (0, 1].
    static double DilogNegative (double b);
};

template <class Shape, class Strategy>
class ShapedNL final : public BaseNL, public Strategy
{
public:
    double Curve (double x) const override { return Shape::F (x); }
    double FirstAntiderivative (double x) const override { return Shape::F1 (x); }
    double SecondAntiderivative (double x) const override { return Shape::F2 (x); }

    void Prepare (double, int) override { Strategy::Reset(); }
    void ProcessBlock (float* samples, int count) override
    {
        for (int i = 0; i < count; ++i)
            samples[i] = (float) this->ProcessSample ((double) samples[i]);
    }
};

template <class Strategy>
using HardClip = ShapedNL<HardClipShape, Strategy>;
template <class Strategy>
using TanhNL = ShapedNL<TanhShape, Strategy>;
