/*
 * Runs the peak finder, the three-point interpolation and the two sort predicates on small spectra
 * worked out by hand. Spectrum pads a few given values with zeros to the full scan length, and the
 * table tests loop over their cases with the case name in the failure messages. Finder and
 * interpolator are tested apart because they differ on flat tops: a bin listed by one is not
 * always accepted by the other.
 */
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // A 2048-bin spectrum of zeros with the given values placed from bin first on.
    std::vector<float> Spectrum (int32_t first, std::vector<float> values)
    {
        // The values are copied without a bounds check, so first plus their count may not exceed
        // kSpectralPeakScanBins; five values from bin 2043 fill bins 2043 to 2047, exactly up to
        // the end.
        std::vector<float> spectrum (kSpectralPeakScanBins, 0.0f);
        std::copy (values.begin(), values.end(), spectrum.begin() + first);
        return spectrum;
    }

    // starts[i] is the region start that belongs to peaks[i], so the two lists have to stay in
    // step.
    struct Found
    {
        std::vector<int32_t> starts;
        std::vector<int32_t> peaks;
    };

    Found Find (const std::vector<float>& spectrum)
    {
        // The lists must be fresh on each call, because FindSpectralPeaks adds to what they
        // already hold.
        Found found;
        FindSpectralPeaks (spectrum.data(), found.starts, found.peaks);
        return found;
    }
}

TEST (FindSpectralPeaks, ListsMaximaWithTheStartOfTheirRegions)
{
    struct Case
    {
        const char* name;
        std::vector<float> spectrum;
        std::vector<int32_t> starts;
        std::vector<int32_t> peaks;
    };
    // A region starts one bin after the valley floor before it: the 0.5 at bin 10 lies between the
    // peaks at 6 and 12, so the second region starts at 11. In the step-up case the values from
    // bin 4 on are 1, 4, 4, 5, 1: the flat pair is no peak, and both start and peak fall on bin 7.
    const std::vector<Case> cases {
        { "single peak", Spectrum (0, { 0, 1, 3, 1, 0 }), { 0 }, { 2 } },
        { "valley floor at bin 10", Spectrum (0, { 0.5f, 1, 2, 3, 4, 5, 6, 3, 2, 1, 0.5f, 2, 6, 2 }), { 0, 11 }, { 6, 12 } },
        // Zeros below bin 4 make bin 3 a valley floor.
        { "two-bin plateau", Spectrum (4, { 1, 4, 4, 2 }), { 4 }, { 5 } },
        { "three-bin plateau", Spectrum (4, { 1, 4, 4, 4, 2 }), {}, {} },
        { "two-bin plateau then a step up", Spectrum (4, { 1, 4, 4, 5, 1 }), { 7 }, { 7 } },
        { "flat spectrum", std::vector<float> (kSpectralPeakScanBins, 1.0f), {}, {} },
        { "bin 0 is never a peak", Spectrum (0, { 5, 1, 0 }), {}, {} },
        { "bins 2046 and 2047 are never peaks", Spectrum (2043, { 1, 5, 1, 3, 9 }), { 2043 }, { 2044 } },
        { "peak on bin 2046", Spectrum (2045, { 1, 5, 1 }), {}, {} },
        { "last scanned bin", Spectrum (2044, { 1, 5, 1, 0 }), { 2044 }, { 2045 } },
    };

    for (const Case& c : cases)
    {
        const Found found = Find (c.spectrum);
        EXPECT_EQ (found.starts, c.starts) << c.name;
        EXPECT_EQ (found.peaks, c.peaks) << c.name;
    }
}

TEST (FindSpectralPeaks, AppendsToTheListsItIsGiven)
{
    const auto spectrum = Spectrum (0, { 0, 1, 3, 1, 0 });
    std::vector<int32_t> starts { -5 };
    std::vector<int32_t> peaks { 77 };
    FindSpectralPeaks (spectrum.data(), starts, peaks);
    EXPECT_EQ (starts, (std::vector<int32_t> { -5, 0 }));
    EXPECT_EQ (peaks, (std::vector<int32_t> { 77, 2 }));
}

TEST (InterpolateSpectralPeak, AcceptsOnlyPeaks)
{
    struct Case
    {
        const char* name;
        std::vector<float> spectrum;
        int32_t k;
        bool accepted;
    };
    // On a two-bin top the bin beside the higher flank wins, so at most one of the pair is
    // accepted: for 1, 4, 4, 2 from bin 4 on that is bin 6, although FindSpectralPeaks lists bin
    // 5. With equal flanks neither bin qualifies.
    const std::vector<Case> cases {
        { "strict maximum", Spectrum (3, { 1, 4, 1 }), 4, true },
        { "shoulder", Spectrum (3, { 1, 4, 5 }), 4, false },
        { "plateau bin beside the lower flank", Spectrum (4, { 1, 4, 4, 2 }), 5, false },
        { "plateau bin beside the higher flank", Spectrum (4, { 1, 4, 4, 2 }), 6, true },
        { "mirrored plateau, higher flank left", Spectrum (4, { 2, 4, 4, 1 }), 5, true },
        { "mirrored plateau, lower flank right", Spectrum (4, { 2, 4, 4, 1 }), 6, false },
        { "plateau with equal flanks", Spectrum (4, { 2, 4, 4, 2 }), 5, false },
        { "plateau with equal flanks, second bin", Spectrum (4, { 2, 4, 4, 2 }), 6, false },
        { "three-bin plateau", Spectrum (4, { 1, 4, 4, 4, 1 }), 6, false },
    };

    for (const Case& c : cases)
    {
        // Finding the -1 again after a rejection shows that the output was left untouched.
        SpectralPeak peak { -1.0f, -1.0f };
        EXPECT_EQ (InterpolateSpectralPeak (c.spectrum.data(), c.k, &peak), c.accepted) << c.name;
        if (! c.accepted)
        {
            EXPECT_EQ (peak.frequency, -1.0f) << c.name;
            EXPECT_EQ (peak.magnitude, -1.0f) << c.name;
        }
    }
}

TEST (InterpolateSpectralPeak, FitsPositionAndLevel)
{
    struct Case
    {
        const char* name;
        std::vector<float> spectrum;
        int32_t k;
        double position;
        double level;
    };
    // A Gaussian bump a exp(-(j - p)^2 / (2 s^2)) is fitted exactly by the logarithmic fit.
    auto gaussian = [] (double centre, double amplitude, double width)
    {
        std::vector<float> spectrum (kSpectralPeakScanBins, 0.0f);
        for (int32_t j = 0; j < kSpectralPeakScanBins; ++j)
            spectrum[static_cast<size_t> (j)] = static_cast<float> (
                amplitude * std::exp (-(j - centre) * (j - centre) / (2.0 * width * width)));
        return spectrum;
    };
    // The plateau case by hand: the logarithms of 4, 4, 2 at bins 5 to 7 have their vertex half a
    // bin left of 6 and ln 2 / 8 above ln 4, hence 5.5 and about 4.362. The zero-neighbour case is
    // worked in values 100 times those in the table.
    const std::vector<Case> cases {
        { "symmetric peak", Spectrum (9, { 1, 4, 1 }), 10, 10.0, 4.0 },
        { "two-bin plateau", Spectrum (4, { 1, 4, 4, 2 }), 6, 5.5, 4.0 * std::pow (2.0, 1.0 / 8.0) },
        { "gaussian bump", gaussian (100.3, 2.5, 1.5), 100, 100.3, 2.5 },
        { "gaussian bump high up", gaussian (1700.8, 40.0, 2.0), 1701, 1700.8, 40.0 },
        // Left neighbour 0: the logarithm fails and the parabola through 0, 400, 200 has its vertex at k + 1/6,
        // height 400 + 100^2 / 1200.
        { "zero neighbour", Spectrum (19, { 3, 0, 4, 2, 1 }), 21, 21.0 + 1.0 / 6.0, 4.0 + 1.0 / 12.0 },
    };

    for (const Case& c : cases)
    {
        SpectralPeak peak;
        // The assertion leaves the test on a refusal, so peak is read only after an accepted fit.
        ASSERT_TRUE (InterpolateSpectralPeak (c.spectrum.data(), c.k, &peak)) << c.name;
        EXPECT_NEAR (peak.frequency, c.position, 1e-4) << c.name;
        EXPECT_NEAR (peak.magnitude, c.level, 1e-4 * c.level) << c.name;
    }
}

TEST (SpectralPeakPredicates, OrderStrongestFirstOrLowestFirst)
{
    std::vector<SpectralPeak> peaks { { 300.0f, 1.0f }, { 100.0f, 5.0f }, { 200.0f, 3.0f } };

    // The three entries have distinct keys, so each sort has just one valid result; std::sort
    // would be free to swap ties.
    std::sort (peaks.begin(), peaks.end(), ComparePeaksByMagnitude);
    EXPECT_EQ (peaks[0].magnitude, 5.0f);
    EXPECT_EQ (peaks[1].magnitude, 3.0f);
    EXPECT_EQ (peaks[2].magnitude, 1.0f);

    std::sort (peaks.begin(), peaks.end(), ComparePeaksByFrequency);
    EXPECT_EQ (peaks[0].frequency, 100.0f);
    EXPECT_EQ (peaks[1].frequency, 200.0f);
    EXPECT_EQ (peaks[2].frequency, 300.0f);

    // Strict: equal keys and NaN never go before one another.
    const SpectralPeak a { 1.0f, 2.0f };
    const SpectralPeak nan { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    // std::sort needs a strict ordering; a predicate that answered true for equal keys, as one
    // built on >= would, makes its behaviour undefined.
    EXPECT_FALSE (ComparePeaksByMagnitude (a, a));
    EXPECT_FALSE (ComparePeaksByFrequency (a, a));
    EXPECT_FALSE (ComparePeaksByMagnitude (a, nan));
    EXPECT_FALSE (ComparePeaksByMagnitude (nan, a));
    EXPECT_FALSE (ComparePeaksByFrequency (a, nan));
    EXPECT_FALSE (ComparePeaksByFrequency (nan, a));
}
