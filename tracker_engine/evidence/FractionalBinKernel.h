#pragma once

#include "tracker_engine/evidence/FftAnalyser.h"

#include <array>
#include <complex>
#include <cstdint>

namespace agreement57
{
    // Reads one of the FFT analyser's spectra at a fractional bin: an 8-point Lagrange interpolation of the bins
    // around it, with the linear phase of the window's centre taken out before and put back after. A position on a
    // bin reads that bin.
    class FractionalBinKernel
    {
    public:
        // Reads nothing: evaluates to zero.
        FractionalBinKernel() = default;
        // x: the bin position, 2..239; windowLength: the analysing window's length in decimated samples. Throws
        // std::invalid_argument outside the published bins.
        FractionalBinKernel (double x, int32_t windowLength);

        // bins: a bank's 240 bin pairs.
        std::complex<float> Evaluate (const BinPair* bins) const noexcept;

        int32_t StartBin() const noexcept { return start; }
        // The bin read as it is, -1 when the position lies between bins.
        int32_t ExactBin() const noexcept { return exact; }

    private:
        int32_t start = 0;
        int32_t exact = -1;
        std::array<std::complex<float>, 8> weights {};
    };
}
