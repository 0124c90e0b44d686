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

    // Brings a cell up to tick now: the exact solution of its two states over the ticks since its stamp. One tick
    // is one product with the tick's matrix, which leaves a cell at rest at rest.
    inline void AdvanceCell (RosinCell& cell, const RosinHeatParams& params, uint64_t now)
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
        else if (y1 != 0.0 || y2 != 0.0)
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
        cell.temperature = cell.surface;
        cell.stamp = now;
    }

    // Brings a tap's cell up to tick now on the first load of the tick, and adds the tap's load to it.
    inline void LoadCell (RosinCell& cell, const RosinHeatParams& params, uint64_t now, double load)
    {
        if (cell.stamp == now)
            cell.load += load;
        else
        {
            AdvanceCell (cell, params, now);
            cell.load = load;
        }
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
    AdvanceCell (cell, params, now);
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
    for (std::size_t k = 0; k < 4; ++k)
        contact.taps[k] = hairWindow[k];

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
            // The string's taps land on a run of cells without a gap unless the points lie far apart; their cells
            // change only when a point crosses into another cell.
            contact.cellRun = 1;
            int32_t previous = 0;
            for (int i = 0; i < 5; ++i)
            {
                const double x = contactPosition + (0.25 * i - 0.5) * bandWidth;
                const double u = std::clamp (x / 0.002, 0.0, 95.0);
                const auto cell = static_cast<int32_t> (u); // u is at least 0: truncation is its floor
                const auto basis = SplineBasis (u - cell);
                if (i > 0 && (cell < previous || cell > previous + 4))
                    contact.cellRun = 0;
                previous = cell;
                auto* taps = &contact.taps[static_cast<std::size_t> (4 + 4 * i)];
                if (contact.basisValid == 0 || taps[1].cell != base + cell)
                    for (int k = 0; k < 4; ++k)
                        taps[k].cell = base + std::clamp (cell - 1 + k, 0, stringCellCount - 1);
                for (int k = 0; k < 4; ++k)
                    contact.stringBasis[static_cast<std::size_t> (4 * i + k)] = basis[static_cast<std::size_t> (k)];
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
        // Points of no weight add nothing to the friction's reading nor take its heat.
        int first = 0;
        while (first < 5 && pointWeights[static_cast<std::size_t> (first)] == 0.0)
            ++first;
        int last = 5;
        while (last > first && pointWeights[static_cast<std::size_t> (last - 1)] == 0.0)
            --last;
        contact.liveBegin = 4 + 4 * first;
        contact.liveEnd = 4 + 4 * last;
        contact.positionKey = contactPosition;
        contact.widthKey = bandWidth;
        contact.weightKeys = pointWeights;
        contact.tapCount = 24;
        contact.windowValid = 1;
    }

    // The first four taps are the hair's, which every string's contact shares, the others the string's.
    for (std::size_t j = 0; j < 4; ++j)
    {
        const auto& tap = contact.taps[j];
        LoadCell (cells[static_cast<std::size_t> (tap.cell)], hairParams, now, tap.weight * contact.gain);
    }
    // Only this contact touches its string's cells: on its first load of a tick, a run of them is brought up to
    // date once, cell by cell, and then loaded by the taps in their order.
    if (contact.cellRun != 0 && contact.loadedTick != now)
    {
        const auto first = static_cast<std::size_t> (contact.taps[4].cell);
        const auto last = static_cast<std::size_t> (contact.taps[contact.taps.size() - 1].cell);
        for (std::size_t c = first; c <= last; ++c)
        {
            AdvanceCell (cells[c], stringParams, now);
            cells[c].load = 0.0;
        }
        for (std::size_t j = 4; j < contact.taps.size(); ++j)
            cells[static_cast<std::size_t> (contact.taps[j].cell)].load += contact.taps[j].weight * contact.gain;
    }
    else
        for (std::size_t j = 4; j < contact.taps.size(); ++j)
        {
            const auto& tap = contact.taps[j];
            LoadCell (cells[static_cast<std::size_t> (tap.cell)], stringParams, now, tap.weight * contact.gain);
        }
    contact.loadedTick = now;
}

BowRosinHeat::Reading BowRosinHeat::Read (int s) const
{
    const auto& contact = contacts[static_cast<std::size_t> (s)];
    const auto begin = static_cast<std::size_t> (contact.liveBegin);
    const auto end = static_cast<std::size_t> (contact.liveEnd);
    // Only the taps read have effective weights. The divisions first, side by side; then the sums in the taps' order.
    Reading reading;
    auto& e = reading.effectiveWeights;
    const auto weigh = [&] (std::size_t j, double loadCoefficient) {
        const auto& tap = contact.taps[j];
        e[j] = tap.weight / (1.0 + loadCoefficient * cells[static_cast<std::size_t> (tap.cell)].load);
    };
    for (std::size_t j = 0; j < 4; ++j)
        weigh (j, hairParams.loadCoefficient);
    for (std::size_t j = begin; j < end; ++j)
        weigh (j, stringParams.loadCoefficient);
    double weightTotal = 0.0;
    double weighted = 0.0;
    const auto sum = [&] (std::size_t j) {
        weightTotal += e[j];
        weighted += e[j] * cells[static_cast<std::size_t> (contact.taps[j].cell)].temperature;
    };
    for (std::size_t j = 0; j < 4; ++j)
        sum (j);
    for (std::size_t j = begin; j < end; ++j)
        sum (j);
    reading.weightTotal = weightTotal;
    reading.mean = weightTotal != 0.0 ? weighted / weightTotal : 0.0;
    return reading;
}

void BowRosinHeat::Heat (int s, const Reading& reading, double power)
{
    const auto& contact = contacts[static_cast<std::size_t> (s)];
    if (reading.weightTotal == 0.0)
        return;
    const double share = power / reading.weightTotal;
    const auto heat = [&] (std::size_t j, double loadCoefficient) {
        auto& cell = cells[static_cast<std::size_t> (contact.taps[j].cell)];
        cell.surface += (share + contact.gain * (reading.mean - cell.temperature)) * reading.effectiveWeights[j] * loadCoefficient;
    };
    for (std::size_t j = 0; j < 4; ++j)
        heat (j, hairParams.loadCoefficient);
    for (auto j = static_cast<std::size_t> (contact.liveBegin); j < static_cast<std::size_t> (contact.liveEnd); ++j)
        heat (j, stringParams.loadCoefficient);
}
