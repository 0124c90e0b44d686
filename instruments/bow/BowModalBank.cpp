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
