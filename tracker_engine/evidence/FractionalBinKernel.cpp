/*
 * Turns a fractional bin position into eight complex weights once, in the constructor, so that
 * Evaluate only has to form a weighted sum, or to return one bin when the position is whole.
 */
#include "tracker_engine/evidence/FractionalBinKernel.h"

#include <cmath>
#include <stdexcept>

namespace agreement57
{
    FractionalBinKernel::FractionalBinKernel (double x, int32_t windowLength)
    {
        // The negated test also rejects NaN.
        if (! (x >= 2.0 && x <= 239.0))
            throw std::invalid_argument ("Frequency outside published spectrum");
        if (std::abs (x - static_cast<double> (std::lround (x))) < 1e-6)
        {
            exact = static_cast<int32_t> (std::lround (x));
            return;
        }
        const auto below = static_cast<int32_t> (std::floor (x));
        // Eight neighbours, three below the floor bin and four above it, shifted inwards at the
        // ends to stay within 2..239: x = 100.25 gives bins 97..104, x = 238.5 gives 232..239.
        start = below < 5 ? 2 : std::min (below, 235) - 3;
        const double centre = 0.5 * (windowLength - 1);
        for (int32_t j = 0; j < 8; ++j)
        {
            double basis = 1.0;
            for (int32_t k = 0; k < 8; ++k)
                if (k != j)
                    basis *= (x - (start + k)) / static_cast<double> (j - k);
            const double theta = 2.0 * M_PI * (start + j - x) * centre / 512.0;
            weights[static_cast<size_t> (j)] = { static_cast<float> (basis * std::cos (theta)),
                                                 static_cast<float> (basis * std::sin (theta)) };
        }
    }

    std::complex<float> FractionalBinKernel::Evaluate (const BinPair* bins) const noexcept
    {
        if (exact >= 0)
            return bins[exact].x;
        std::complex<float> sum {};
        for (size_t j = 0; j < weights.size(); ++j)
            sum += bins[static_cast<size_t> (start) + j].x * weights[j];
        return sum;
    }
}
