#include "instruments/bow/BowModalBank.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

void BowModalBank::Init (double rate, double stringLength, double speed, double ratio, double torsionQ,
                         double glideCoefficient)
{
    sampleRate = rate;
    waveSpeed = speed;
    torsionRatio = ratio;
    damping = 0.5 / torsionQ;
    glide = glideCoefficient;
    cutoff = std::min (0.45 * rate, 16000.0);
    length = stringLength;
    targetLength = stringLength;
    modes.assign (static_cast<std::size_t> (std::trunc (2.0 * length * cutoff / waveSpeed)), BowTorsionMode {});
    activeModes = 0;
    DesignModalBank (*this);
    ClearState();
    holdModes = 0;
}

void BowModalBank::Restart()
{
    length = targetLength;
    holdModes = 0;
    shapesStale = 0;
    DesignModalBank (*this);
    ClearState();
}

void BowModalBank::ClearState()
{
    for (auto& mode : modes)
    {
        mode.state = {};
        mode.shapes = {};
    }
    pointPositions.fill (-1.0);
    shapesStale = 0;
    active = 0;
}

void DesignModalBank (BowModalBank& bank)
{
    const double fundamental = bank.waveSpeed / (2.0 * bank.length);
    auto count = static_cast<uint64_t> (
        std::trunc (std::min (std::max (bank.cutoff / fundamental, 0.0) + 1.0, static_cast<double> (bank.modes.size()))));
    if (bank.holdModes != 0)
        count = std::max (count, bank.activeModes);
    bank.activeModes = count;
    if (count == 0)
        return;

    const double g0 = 4.0 * fundamental / bank.torsionRatio;
    const double w1 = 2.0 * M_PI * fundamental;
    const double zeta = bank.damping;
    const double s = std::sqrt (1.0 - zeta * zeta);
    const double m = std::exp (-w1 * zeta / bank.sampleRate);
    const double theta = w1 * s / bank.sampleRate;
    const double s1 = m * std::sin (theta);
    const double c1 = m * std::cos (theta);

    // (S_i, C_i) = m^i·(sin iθ, cos iθ), by complex multiplication
    double sinePart = s1;
    double cosinePart = c1;
    for (uint64_t i = 1; i <= count; ++i)
    {
        auto& mode = bank.modes[i - 1];
        const double w = w1 * static_cast<double> (i);
        const double u = sinePart / s;
        const double e3 = zeta * u + cosinePart - 1.0;
        mode.displacementStep = e3;
        mode.velocityToDisplacement = u / w;
        mode.displacementToVelocity = -w * u;
        mode.velocityStep = -zeta * u + cosinePart;
        mode.forceToDisplacement = -e3 * g0 / (w * w);
        mode.forceToVelocity = u * g0 / w;
        mode.forceToDisplacementRate = -e3 * g0 * bank.sampleRate / (w * w);
        const double a = std::clamp (5.0 * (1.0 - static_cast<double> (i) * fundamental / bank.cutoff), 0.0, 1.0);
        mode.weight = Smoothstep (a);

        const double nextCosine = cosinePart * c1 - sinePart * s1;
        sinePart = sinePart * c1 + cosinePart * s1;
        cosinePart = nextCosine;
    }
}

namespace
{
    void ComputeShapes (BowModalBank& bank, int slot, double x)
    {
        // s(k + 1) = 2·cos(πx)·s(k) - s(k - 1), from s(0) = 0 and s(1) = sin(πx)
        const double twiceCosine = 2.0 * std::cos (M_PI * x);
        double previous = 0.0;
        double shape = std::sin (M_PI * x);
        for (auto& mode : bank.modes)
        {
            mode.shapes[slot] = shape;
            const double next = twiceCosine * shape - previous;
            previous = shape;
            shape = next;
        }
    }
}

void PlaceModalPoint (BowModalBank& bank, int slot, double x)
{
    auto& stored = bank.pointPositions[slot];
    if (std::abs (x - stored) < 1e-10)
        return;
    stored = x;
    if (bank.shapesStale == 0)
        ComputeShapes (bank, slot, x);
}

void RefreshModalShapes (BowModalBank& bank)
{
    bank.shapesStale = 0;
    for (int slot = 0; slot < BowModalBank::pointSlotCount; ++slot)
        if (bank.pointPositions[slot] >= 0.0)
            ComputeShapes (bank, slot, bank.pointPositions[slot]);
}

void ModalBandPoints (BowModalBank& bank, std::array<double, BowModalBank::pointSlotCount>& weights, int offset,
                      double centre, double width, double strength)
{
    constexpr double r = 0.3273268353539886; // sqrt(3/28)
    const double length = bank.length;
    const double c = std::clamp (centre, 0.0, length);
    const double upper = std::min (c + width / 2.0, length);
    const double lower = std::max (c - width / 2.0, 0.0);
    const double middle = (upper + lower) / 2.0;
    const double span = upper - lower;
    const double positions[] = { middle - r * span, middle, middle + r * span };
    const double shares[] = { 7.0 / 30.0, 8.0 / 15.0, 7.0 / 30.0 };
    for (int i = 0; i < 3; ++i)
    {
        PlaceModalPoint (bank, offset + i, std::clamp (positions[i] / length, 0.0, 1.0));
        weights[offset + i] = shares[i] * strength;
    }
}
