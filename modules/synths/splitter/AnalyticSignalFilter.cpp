/*
 * Builds a one-sided band filter from a fixed prototype by scaling its poles and residues to the
 * sample rate, then runs it one sample at a time. The constructor sets the coefficients once; Step
 * advances the states, so each signal needs an instance of its own and its samples in order.
 */
#include "modules/synths/splitter/AnalyticSignalFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The prototype's residues and poles for a band edge of 1 rad/sample, scaled by the band edge at design time.
    struct AnalyticPrototypeSection
    {
        double residueRe, residueIm, poleRe, poleIm;
    };

    constexpr AnalyticPrototypeSection analyticPrototype[AnalyticSignalFilter::sectionCount] = {
        { -0.000224352093802, 0.00543499018201, -0.00495335976478, 0.0092579876872 },
        { 0.0107500557815, -0.0173890685681, -0.017859491302, 0.0273493725543 },
        { -0.0456795873917, 0.0229166931429, -0.0413714373155, 0.0744756910287 },
        { 0.11282500582, 0.00278413661237, -0.0882148408885, 0.178349677457 },
        { -0.208067578452, -0.104628958675, -0.17922965812, 0.39601340223 },
        { 0.28717837501, 0.33619239719, -0.338261800753, 0.829229533354 },
        { -0.254675294431, -0.683033899655, -0.557688699732, 1.61298538328 },
        { 0.0481081835026, 0.954061589374, -0.735157736148, 2.79987398682 },
        { 0.227861357867, -0.891273574569, -0.719057381172, 4.16396166128 },
        { -0.365411839137, 0.525088317271, -0.517871025209, 5.29724826804 },
        { 0.280729061131, -0.155131206606, -0.280197469471, 5.99598602388 },
        { -0.0935061787728, 0.00512245855404, -0.0852751354531, 6.3048492377 },
    };

    constexpr double analyticPrototypeDirectGain = 0.001048228850592;
}

AnalyticSignalFilter::AnalyticSignalFilter (double sampleRate)
{
    // At 48 kHz this is 0.417. The cap of 0.46 takes over below about 43.5 kHz and keeps the top
    // pole under the Nyquist frequency.
    const double w = std::min (20000.0 / sampleRate, 0.46);
    for (int32_t k = 0; k < sectionCount; ++k)
    {
        const auto& section = analyticPrototype[k];
        // Every prototype pole has a negative real part, so the radius stays below 1 and the
        // section is stable.
        const double radius = std::exp (w * section.poleRe);
        poles[k] = { radius * std::cos (w * section.poleIm), radius * std::sin (w * section.poleIm) };
        residues[k] = { 2.0 * w * section.residueRe, 2.0 * w * section.residueIm };
    }
    directGain = analyticPrototypeDirectGain * w;
}

std::complex<double> AnalyticSignalFilter::Step (double x)
{
    double re = directGain * x;
    double im = 0.0;
    for (int32_t k = 0; k < sectionCount; ++k)
    {
        // Written out: the library's complex product checks for infinities on every call.
        const double sr = states[k].real(), si = states[k].imag();
        const double pr = poles[k].real(), pi = poles[k].imag();
        // Both parts are built from the old sr and si; updating the state one part at a time would
        // mix new and old values.
        states[k] = { pr * sr - pi * si + residues[k].real() * x, pr * si + pi * sr + residues[k].imag() * x };
        re += states[k].real();
        im += states[k].imag();
    }
    return { re, im };
}
