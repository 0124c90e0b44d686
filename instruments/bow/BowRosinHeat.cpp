#include "instruments/bow/BowRosinHeat.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The rates of a stage, with its decay rates λ1 > λ2 (λ1 + λ2 = a + b + c, λ1·λ2 = a·c).
    struct RosinStage
    {
        double capacity;
        double a;
        double b;
        double c;
        double rate1;
        double rate2;
        double rateDifference;
        double surfaceFactor;
        double bulkFactor;
    };

    constexpr RosinStage hairStage { 5.3e-7, 1094.3396226415093, 11.153846153846155, 3.8461538461538467,
                                     1105.5324085643688, 3.8072140771403937, 1101.7251944872285,
                                     11.192785922859457, 1090.5324085643688 };
    constexpr RosinStage stringStage { 1.65e-6, 969.6969696969697, 8.88888888888889, 6.111111111111111,
                                       978.6417138849098, 6.055255812059966, 972.5864580728498,
                                       8.944744187940046, 963.6417138849098 };

    RosinHeatParams MakeParams (const RosinStage& stage, double dt)
    {
        const double e1 = std::exp (-stage.rate1 * dt);
        const double e2 = std::exp (-stage.rate2 * dt);
        const double g = (e2 - e1) / stage.rateDifference;
        return { dt, dt / stage.capacity, stage.a, stage.b, stage.c, stage.rate1, stage.rate2,
                 { e1 + stage.surfaceFactor * g, stage.a * g, stage.b * g, e1 + stage.bulkFactor * g } };
    }

    // The cubic B-spline basis of a fraction t in [0, 1); it runs at every sample of a moving bow.
    std::array<double, 4> SplineBasis (double t)
    {
        constexpr double sixth = 1.0 / 6.0;
        const double u = 1.0 - t;
        const double t2 = t * t;
        const double u2 = u * u;
        const double t3 = t2 * t;
        const double u3 = u2 * u;
        return { u3 * sixth, (3.0 * t3 - 6.0 * t2 + 4.0) * sixth, (3.0 * u3 - 6.0 * u2 + 4.0) * sixth, t3 * sixth };
    }

    constexpr double hairShare = 1.0 - 0.8;
}

BowRosinHeat::BowRosinHeat (double dt, double ambient)
    : hairParams (MakeParams (hairStage, dt)),
      stringParams (MakeParams (stringStage, dt)),
      ambientTemperature (ambient),
      cells (cellCount)
{
    for (auto& contact : contacts)
        contact.temperature = ambientTemperature;
}

void BowRosinHeat::Restart()
{
    std::fill (cells.begin(), cells.end(), RosinCell {});
    for (auto& contact : contacts)
        contact = RosinContact { .temperature = ambientTemperature };
    now = 0;
    hairWindow = {};
    hairKey = 0.0;
    hairWindowValid = 0;
}

void BowRosinHeat::Advance (RosinCell& cell, const RosinHeatParams& params) const
{
    if (cell.surface != 0.0 || cell.bulk != 0.0)
    {
        const uint64_t n = now - cell.stamp;
        const double y1 = cell.surface;
        const double y2 = cell.bulk;
        if (n == 1)
        {
            const auto& m = params.tickTransition;
            cell.surface = m[0] * y1 + m[1] * y2;
            cell.bulk = m[2] * y1 + m[3] * y2;
        }
        else
        {
            // exp(A·τ) = ea·I + S·(A + λa·I)
            const double tau = static_cast<double> (n) * params.tickTime;
            const double ea = std::exp (-params.fastRate * tau);
            const double eb = std::exp (-params.slowRate * tau);
            const double S = (eb - ea) / (params.fastRate - params.slowRate);
            const double k12 = params.surfaceFromBulk;
            const double k21 = params.bulkFromSurface;
            cell.surface = ((params.fastRate - k12) * S + ea) * y1 + k12 * S * y2;
            cell.bulk = k21 * S * y1 + ((params.fastRate - k21 - params.bulkLoss) * S + ea) * y2;
        }
    }
    cell.temperature = cell.surface;
    cell.stamp = now;
}

void BowRosinHeat::Step (int s, const std::array<double, 5>& pointWeights, double hairPosition, double contactPosition,
                         double drive, double bandWidth)
{
    auto& contact = contacts[static_cast<std::size_t> (s)];
    contact.gain = drive > 1e-8 ? 0.012 * std::sqrt (drive) : 0.0;
    // A string the hair does not touch loads no cell, and its cells catch up exactly whenever they are next read.
    if (contact.gain == 0.0)
        return;

    if (hairWindowValid == 0 || hairPosition != hairKey)
    {
        const double g = hairPosition / 5e-4;
        const auto h = static_cast<int32_t> (FloorOf (g));
        const auto basis = SplineBasis (g - h);
        for (int k = 0; k < 4; ++k)
            hairWindow[static_cast<std::size_t> (k)] = { (h - 1 + k) & (hairCellCount - 1), basis[static_cast<std::size_t> (k)] * hairShare };
        hairWindowValid = 1;
        hairKey = hairPosition;
    }
    std::copy (hairWindow.begin(), hairWindow.end(), contact.taps.begin());

    const bool cached = contact.windowValid != 0 && contactPosition == contact.positionKey && contact.tapCount == 24
                        && bandWidth == contact.widthKey
                        && std::equal (pointWeights.begin(), pointWeights.end(), contact.weightKeys.begin());
    if (! cached)
    {
        // The cells and their spline weights follow the contact's place, which moves far less often than the
        // points' shares.
        if (contact.basisValid == 0 || contactPosition != contact.positionKey || bandWidth != contact.widthKey)
        {
            const int base = hairCellCount + stringCellCount * s;
            for (int i = 0; i < 5; ++i)
            {
                const double x = contactPosition + (0.25 * i - 0.5) * bandWidth;
                const double u = std::clamp (x / 0.002, 0.0, 95.0);
                const double whole = FloorOf (u);
                const auto basis = SplineBasis (u - whole);
                for (int k = 0; k < 4; ++k)
                {
                    contact.taps[static_cast<std::size_t> (4 + 4 * i + k)].cell =
                        base + std::clamp (static_cast<int32_t> (whole) - 1 + k, 0, stringCellCount - 1);
                    contact.stringBasis[static_cast<std::size_t> (4 * i + k)] = basis[static_cast<std::size_t> (k)];
                }
            }
            contact.basisValid = 1;
        }
        for (int i = 0; i < 5; ++i)
        {
            const double g = 0.8 * pointWeights[static_cast<std::size_t> (i)];
            for (int k = 0; k < 4; ++k)
                contact.taps[static_cast<std::size_t> (4 + 4 * i + k)].weight =
                    contact.stringBasis[static_cast<std::size_t> (4 * i + k)] * g;
        }
        contact.positionKey = contactPosition;
        contact.widthKey = bandWidth;
        std::copy (pointWeights.begin(), pointWeights.end(), contact.weightKeys.begin());
        contact.tapCount = 24;
        contact.windowValid = 1;
    }

    for (int j = 0; j < contact.tapCount; ++j)
    {
        const auto& tap = contact.taps[static_cast<std::size_t> (j)];
        auto& cell = cells[static_cast<std::size_t> (tap.cell)];
        if (cell.stamp == now)
            cell.load += tap.weight * contact.gain;
        else
        {
            Advance (cell, ParamsOf (tap.cell));
            cell.load = tap.weight * contact.gain;
        }
    }
}

BowRosinHeat::Reading BowRosinHeat::Read (int s) const
{
    const auto& contact = contacts[static_cast<std::size_t> (s)];
    // Every slot is weighed, used or not (their cells are valid), so that the divisions run side by side.
    constexpr std::size_t slots = std::tuple_size_v<decltype (contact.taps)>;
    std::array<double, slots> tapWeights;
    std::array<double, slots> loads;
    std::array<double, slots> temperatures;
    for (std::size_t j = 0; j < slots; ++j)
    {
        const auto& tap = contact.taps[j];
        const auto& cell = cells[static_cast<std::size_t> (tap.cell)];
        tapWeights[j] = tap.weight;
        loads[j] = 1.0 + ParamsOf (tap.cell).loadCoefficient * cell.load;
        temperatures[j] = cell.temperature;
    }
    Reading reading;
    for (std::size_t j = 0; j < slots; ++j)
        reading.effectiveWeights[j] = tapWeights[j] / loads[j];
    double weightTotal = 0.0;
    double weighted = 0.0;
    for (int j = 0; j < contact.tapCount; ++j)
    {
        const double e = reading.effectiveWeights[static_cast<std::size_t> (j)];
        weightTotal += e;
        weighted += e * temperatures[static_cast<std::size_t> (j)];
    }
    reading.weightTotal = weightTotal;
    reading.mean = weightTotal != 0.0 ? weighted / weightTotal : 0.0;
    return reading;
}

void BowRosinHeat::Heat (int s, const Reading& reading, double power)
{
    const auto& contact = contacts[static_cast<std::size_t> (s)];
    if (reading.weightTotal == 0.0)
        return;
    for (int j = 0; j < contact.tapCount; ++j)
    {
        const auto& tap = contact.taps[static_cast<std::size_t> (j)];
        auto& cell = cells[static_cast<std::size_t> (tap.cell)];
        cell.surface += (power / reading.weightTotal + contact.gain * (reading.mean - cell.temperature))
                        * reading.effectiveWeights[static_cast<std::size_t> (j)] * ParamsOf (tap.cell).loadCoefficient;
    }
}
