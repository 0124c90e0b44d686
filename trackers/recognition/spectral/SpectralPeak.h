#pragma once

#include <cstdint>
#include <vector>

// One entry of a tracker's peak list.
struct SpectralPeak
{
    // A fractional bin as InterpolateSpectralPeak writes it, or a frequency in Hz once the user has converted it.
    float frequency = 0.0f;
    // Level of the peak, in the units of the spectrum.
    float magnitude = 0.0f;
};

// Number of bins FindSpectralPeaks reads.
inline constexpr int32_t kSpectralPeakScanBins = 2048;

// Scans bins 1 to 2045 of a 2048-bin magnitude spectrum and appends, per local maximum in ascending order, the first
// bin after the last valley floor before it (0 when there was none) to starts and the maximum's bin to peaks. Of a
// two-bin plateau the first bin is the peak; longer plateaus give none. The vectors are not cleared first.
void FindSpectralPeaks (const float* magnitudes, std::vector<int32_t>& starts, std::vector<int32_t>& peaks);

// When bin k is a peak (a strict maximum, or the bin of a two-bin plateau next to its higher flank), fits a Gaussian
// through bins k - 1 to k + 1, falling back to a parabola on the linear values when the Gaussian's level is not a
// positive normal float, and writes the fractional bin and level to out. Returns false, leaving out untouched, when
// k is no peak. Reads bins k - 2 to k + 2.
bool InterpolateSpectralPeak (const float* magnitudes, int32_t k, SpectralPeak* out);

// Sort predicates for the trackers' peak lists: strongest first, or lowest first. Equal keys keep no defined order.
bool ComparePeaksByMagnitude (const SpectralPeak& a, const SpectralPeak& b);
bool ComparePeaksByFrequency (const SpectralPeak& a, const SpectralPeak& b);
