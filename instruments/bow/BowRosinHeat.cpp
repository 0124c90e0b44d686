#include "instruments/bow/BowRosinHeat.h"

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
