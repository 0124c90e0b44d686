#pragma once

#include "instruments/brass/BrassMath.h"

#include <cmath>

namespace brass
{
    // A two-pole band-pass of unit peak gain, in the form the brass voices' cups, mutes, bodies and breath noise use.
    struct BandPass
    {
        // At hz with damping d (twice the Q's inverse), its state cleared.
        void Prepare (double hz, double d, double fs)
        {
            const double w = twoPi * hz / fs;
            const double alpha = std::sin (w) / d;
            *this = {};
            a1 = 2.0 * std::cos (w) / (1.0 + alpha);
            a2 = (alpha - 1.0) / (1.0 + alpha);
            b0 = alpha / (1.0 + alpha);
        }

        double Step (double x)
        {
            const double y = b0 * x + s1;
            s1 = s2 + a1 * y;
            s2 = -b0 * x + a2 * y;
            return y;
        }

        void Clear() { s1 = s2 = 0.0; }

        double a1 = 0.0, a2 = 0.0, b0 = 0.0, s1 = 0.0, s2 = 0.0;
    };
}
