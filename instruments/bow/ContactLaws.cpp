#include "instruments/bow/ContactLaws.h"

#include <algorithm>
#include <cmath>

namespace
{
    struct Stiffness
    {
        double force;
        double slope;
    };

    // The felt's stiffness law for a hair stiffness K and felt width w, with what every Newton step of one contact
    // shares worked out once.
    struct FeltStiffness
    {
        double K;
        double w;
        double gamma;
        double knee;
        double perWidth;

        FeltStiffness (double stiffness, double width)
            : K (stiffness), w (width), gamma (1800.0 / K - 1.0), knee ((gamma / 2.0 + 1.0) * w), perWidth (1.0 / w)
        {
        }

        Stiffness operator() (double x) const
        {
            if (x < knee)
            {
                const double q = x * perWidth;
                const double r = 2.0 * q / (1.0 + std::sqrt (1.0 + 2.0 * gamma * q));
                return { 900.0 * w * r * r, 1800.0 * r / (gamma * r + 1.0) };
            }
            return { K * (x - w / 2.0), K };
        }
    };
}

double HuntCrossleyContact (double T, double K, double p0, double v, double mu, double w, double guess)
{
    if (p0 + T * v <= 0.0 || 1.0 + 1.6 * v <= 0.0)
        return 0.0;
    const FeltStiffness felt (K, w);
    const auto solve = [&] (double force, bool& failed) {
        for (int step = 0; step < 8; ++step)
        {
            const double u = v - mu * force;
            const double damping = 1.0 + 1.6 * u;
            const auto stiffness = felt (p0 + T * u);
            // Once the damping factor turns negative the slope can vanish: the step would then run away.
            const double denominator = (stiffness.slope * T * damping + 1.6 * stiffness.force) * mu + 1.0;
            if (denominator <= 1e-12)
            {
                failed = step == 0;
                break;
            }
            const double delta = (stiffness.force * damping - force) / denominator;
            force += delta;
            if (std::abs (delta) < 1e-10)
                break;
        }
        return force;
    };
    bool failed = false;
    const double start = std::isfinite (guess) ? std::max (guess, 0.0) : 0.0;
    double force = solve (start, failed);
    // A guess the first step cannot leave says nothing of the answer: start again from no force.
    if (failed && start != 0.0)
        force = solve (0.0, failed);
    return std::max (force, 0.0);
}

double LinearContact (double T, double K, double p0, double v, double mu)
{
    const double penetration = p0 + T * v;
    if (penetration <= 0.0 || 1.0 + 1.6 * v <= 0.0)
        return 0.0;
    const double a = 1.6 * K * mu;
    const double c = 1.0 + T * K * mu - a * p0;
    const double d = c * c + 4.0 * a * penetration;
    const double x = c >= 0.0 ? 2.0 * penetration / (c + std::sqrt (d)) : (std::sqrt (d) - c) / (2.0 * a);
    return (1.0 + 1.6 * v) * K * x / (1.0 + 1.6 * K * x * mu);
}
