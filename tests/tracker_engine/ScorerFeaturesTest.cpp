/*
 * Checks the feature arrays built from spectra and sample rings against signals whose answers can
 * be worked out by hand: silence, ramps, pure sines, impulses and clicks. The spectrum tests call
 * Rebuild first and then read one pitch's window through Features, except where a test fills the
 * state's fields itself to control what the window copies. The ring tests place samples relative
 * to a write index and check how far back each measurement looks. The last test passes snapshots
 * to a history and checks which earlier ones it still finds by age. Expected values are tied to
 * fixed positions in the output arrays, so a change of layout breaks these tests.
 */
#include "tracker_engine/scorer/LogSpectrumState.h"
#include "tracker_engine/scorer/PeriodicitySnapshot.h"
#include "tracker_engine/scorer/RepeatHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    constexpr double kRate = 44100.0;

    std::vector<float> Features (LogSpectrumState& state, int32_t pitch)
    {
        // The fill of 99 makes an entry that HarmonicWindowFeatures leaves unwritten fail the
        // checks for 0 or 1.
        std::vector<float> out (LogSpectrumState::kHarmonicFeatures, 99.0f);
        state.HarmonicWindowFeatures (pitch, out.data());
        return out;
    }

    std::vector<float> Sine (int32_t length, double hz, double amplitude)
    {
        // The samples run from index 0 with phase 0, so as a ring this is in time order only when
        // the write index is 0; the seam between last and first sample is not continuous.
        std::vector<float> ring (static_cast<size_t> (length));
        for (int32_t n = 0; n < length; ++n)
            ring[static_cast<size_t> (n)] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * n / kRate));
        return ring;
    }
}

TEST (ScorerFeaturesTest, AnAllZeroSpectrumGivesNeutralFeatures)
{
    std::vector<float> magnitudes (1025, 0.0f);
    // Starting the cache at 5 proves that Rebuild overwrites it: an untouched cache would fail the
    // zero check on entry 7.
    std::vector<double> cache (1025, 5.0);
    LogSpectrumState state;
    state.Rebuild (magnitudes.data(), 1025, 2048, 1408, cache.data(), kRate, 0.0f);
    EXPECT_EQ (state.peakMagnitude, 0.0f);
    // With a peak of 0 the norm still has a positive value.
    EXPECT_FLOAT_EQ (state.norm, 3e-5f);
    EXPECT_EQ (state.scale, 0.0f);
    EXPECT_EQ (state.peakFeature, -1.0f);
    EXPECT_EQ (state.levelFeature, -1.0f);
    EXPECT_EQ (cache[7], 0.0);
    for (int32_t j = 0; j < LogSpectrumState::kGridBins; ++j)
    {
        ASSERT_EQ (state.logSpectrum[static_cast<size_t> (j)], 0.0f);
        ASSERT_EQ (state.rootSpectrum[static_cast<size_t> (j)], 0.0f);
    }
    const auto out = Features (state, 60);
    // From 294 on there are 48 entries, three for each of 16 harmonics; silence must leave them at
    // exactly 0.
    for (int32_t i = 294; i < 342; ++i)
        ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f) << i;
    // Entry 293 agrees with the durationFeature the sine test expects for the same 1408-sample
    // window, so it does not depend on the signal's level.
    EXPECT_NEAR (out[293], -0.502, 0.002);
}

TEST (ScorerFeaturesTest, TheGridWindowSpansTwoOctavesBelowToFourAbove)
{
    LogSpectrumState state;
    // Each grid bin holds its own index, so a window entry tells directly which bin it was copied
    // from.
    for (int32_t j = 0; j < LogSpectrumState::kGridBins; ++j)
        state.logSpectrum[static_cast<size_t> (j)] = static_cast<float> (j);
    std::vector<float> magnitudes (64, 0.0f);
    std::vector<double> cache (64);
    // The fields are set by hand because Rebuild would replace the ramp in logSpectrum. The
    // vectors must outlive the state's use, as it only holds pointers to them.
    state.magnitudes = magnitudes.data();
    state.refinedFrequencies = cache.data();
    state.binCount = 64;
    state.binHz = 10.0;
    struct Case
    {
        int32_t pitch, first, last;
    };
    // The first bin is 2 * pitch - 48, and the last lies 144 above it. Pitch 40 gives 32 to 176;
    // pitch 20 would start at -8 and is held at 0; pitch 150 would end at 396 and is held at 320.
    // Pitches -60 and 250 lie wholly off the grid, so the window is one edge bin repeated.
    for (const auto c : { Case { 40, 32, 176 }, Case { 88, 128, 272 }, Case { 20, 0, 136 }, Case { 150, 252, 320 },
                          Case { -60, 0, 0 }, Case { 250, 320, 320 } })
    {
        const auto out = Features (state, c.pitch);
        EXPECT_EQ (out[0], static_cast<float> (c.first)) << c.pitch;
        EXPECT_EQ (out[144], static_cast<float> (c.last)) << c.pitch;
        // Half-semitone bins from two octaves below, the grid's edge bins repeated off the grid.
        for (int32_t i = 0; i < 145; ++i)
            EXPECT_EQ (out[static_cast<size_t> (i)], static_cast<float> (std::clamp (2 * c.pitch - 48 + i, 0, 320)))
                << c.pitch << " at " << i;
        // Centred on pitch 64: pitch 40 gives -24 / 36, about -0.67, and pitch 88 the same with a
        // plus sign.
        EXPECT_FLOAT_EQ (out[290], (c.pitch - 64) / 36.0f);
    }
}

TEST (ScorerFeaturesTest, HarmonicPeakSearchWindow)
{
    struct Case
    {
        const char* name;
        std::vector<float> magnitudes;
        double t;
        int32_t expected;
    };
    // Twelve rising values, so the highest bin the search may reach wins and reveals the window's
    // upper end.
    const std::vector<float> ramp { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    // The window is v - u to v + u, clipped at both ends. For "high edge", 9 to 11 is clipped to 9
    // because 12 - 3 = 9. For "empty", four bins leave a lower limit of 2 above an upper limit of
    // 1, so the answer is -1. The zeros of "wide" all tie, so its result is the window's first
    // bin, 96.
    const Case cases[] {
        // v = 5, u = 1: bins 4..6, highest last.
        { "ramp", ramp, 5.0, 6 },
        // The window never reaches below bin 2 or above binCount - 3.
        { "low edge", { 9, 9, 1, 2, 0, 0, 0, 0 }, 1.0, 2 },
        { "high edge", ramp, 10.0, 9 },
        { "empty", { 1, 2, 3, 4 }, 2.0, -1 },
        { "tie goes low", { 0, 0, 0, 5, 5, 5, 0, 0, 0, 0 }, 4.0, 3 },
        // u = ceil(0.035 t) = 4 at t = 100.
        { "wide", std::vector<float> (110, 0.0f), 100.0, 96 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HarmonicPeakBin (c.magnitudes.data(), static_cast<int32_t> (c.magnitudes.size()), c.t), c.expected) << c.name;

    // Bin 104 is the last one inside the window 96 to 104, so it must win although bin 105 just
    // outside is higher.
    std::vector<float> wide (110, 0.0f);
    wide[104] = 1.0f;
    wide[105] = 2.0f;
    EXPECT_EQ (HarmonicPeakBin (wide.data(), 110, 100.0), 104);
}

TEST (ScorerFeaturesTest, ASineShowsOnItsOwnPitchOnly)
{
    // The short window's transform of a 0.5 sine at 440 Hz, scaled as the scorer scales it.
    const int32_t length = 1408, size = 2048, bins = size / 2 + 1;
    const auto ring = Sine (length, 440.0, 0.5);
    std::vector<float> magnitudes (bins);
    for (int32_t k = 0; k < bins; ++k)
    {
        std::complex<double> sum;
        for (int32_t n = 0; n < length; ++n)
        {
            // A Hann window of period length; it divides by length, not length - 1.
            const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / length);
            // The exponent uses size while the sum stops at length, which amounts to padding the
            // windowed samples with zeros up to 2048.
            sum += w * ring[static_cast<size_t> (n)] * std::polar (1.0, -2.0 * std::numbers::pi * k * n / size);
        }
        // The window's mean of one half and the sine's split into two frequencies leave a quarter
        // of amplitude times length. For 0.5 that is 176, and 4 / length turns it back into 0.5.
        magnitudes[static_cast<size_t> (k)] = static_cast<float> (std::abs (sum) * 4.0 / length);
    }
    std::vector<double> cache (bins);
    HarmonicBandIndex table;
    table.Build (40, 88, bins, kRate / size);
    // The same expectations run with and without the table, so either way of finding harmonic
    // peaks has to meet them.
    for (const bool withTable : { false, true })
    {
        SCOPED_TRACE (withTable);
        LogSpectrumState state;
        state.peakTable = withTable ? &table : nullptr;
        state.Rebuild (magnitudes.data(), bins, size, length, cache.data(), kRate, 0.5f);
        // The tolerance is needed because 440 Hz falls at bin 20.43, between two bins, so no bin
        // reaches the full 0.5.
        EXPECT_NEAR (state.peakMagnitude, 0.5f, 0.03f);
        EXPECT_NEAR (state.durationFeature, -0.50f, 0.01f);

        const auto on = Features (state, 69);
        // The first harmonic's three entries: near 0 for a sine exactly on the pitch, near 1 for
        // the spectrum's highest peak, and exactly 1 where the harmonic is found.
        EXPECT_NEAR (on[294], 0.0f, 0.05f);
        EXPECT_NEAR (on[295], 1.0f, 0.01f);
        EXPECT_EQ (on[296], 1.0f);
        // The grid bin of MIDI 69 holds the peak.
        EXPECT_NEAR (on[48], 1.0f, 0.05f);
        // The root spectrum's window follows the 145 log entries. In both, offset 48 is the
        // pitch's own grid bin, 2 * 69 = 138.
        EXPECT_NEAR (on[145 + 48], 1.0f, 0.05f);

        // Pitch 70 expects its fundamental at 466 Hz, about 1.2 bins above the sine. The sine's
        // main lobe still covers the bins there, so the zeros show that such a flank is not taken
        // for a harmonic.
        const auto above = Features (state, 70);
        EXPECT_EQ (above[294], 0.0f);
        EXPECT_EQ (above[295], 0.0f);
        EXPECT_EQ (above[296], 0.0f);
        // The sine is A4: as the second harmonic of A3 it sits an octave up.
        const auto below = Features (state, 57);
        // Entry 299 is 294 + 3 + 2, the third entry of harmonic 2.
        EXPECT_EQ (below[299], 1.0f);
    }
}

TEST (ScorerFeaturesTest, ThePeakTableAnswersAsTheScanAndIsEvaluatedOncePerRebuild)
{
    const int32_t bins = 4097;
    // A fixed seed keeps the noise the same on each run. Noise puts peaks throughout the spectrum,
    // so a wrong choice by the table is likely to show.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> level (0.0f, 1.0f);
    std::vector<float> magnitudes (bins);
    for (auto& m : magnitudes)
        m = level (random);
    std::vector<double> cache (bins);
    HarmonicBandIndex table;
    table.Build (40, 88, bins, kRate / 8192);

    LogSpectrumState scanned, tabled;
    tabled.peakTable = &table;
    scanned.Rebuild (magnitudes.data(), bins, 8192, 2816, cache.data(), kRate, 0.1f);
    // A cache of its own keeps the tabled state from reading frequencies that the scanned state
    // refined.
    std::vector<double> tableCache (bins);
    tabled.Rebuild (magnitudes.data(), bins, 8192, 2816, tableCache.data(), kRate, 0.1f);
    // Rebuild alone does not evaluate the table; the first request for features does.
    EXPECT_FALSE (table.filled);
    for (int32_t pitch = 40; pitch <= 88; ++pitch)
    {
        ASSERT_EQ (Features (scanned, pitch), Features (tabled, pitch)) << pitch;
        ASSERT_TRUE (table.filled);
        // A marker written after the first evaluation: a second evaluation for a later pitch would
        // overwrite it. Pitches 41 to 88 must still match the scan with the marker in place.
        if (pitch == 40)
            table.tree[1] = 12345;
    }
    // Outside the table's range the scan answers.
    EXPECT_EQ (Features (scanned, 30), Features (tabled, 30));
    EXPECT_EQ (table.tree[1], 12345u);

    // New magnitudes must mark the table as unfilled, or the next request would be answered from
    // the old spectrum.
    tabled.Rebuild (magnitudes.data(), bins, 8192, 2816, tableCache.data(), kRate, 0.1f);
    EXPECT_FALSE (table.filled);
}

TEST (ScorerFeaturesTest, PhaseChangeOfTheFirstHarmonics)
{
    const int32_t size = 2048, bins = 1025, length = 1408;
    // Pitch 69 harmonic 1 lies at bin 20.43; magnitude 0.4 there.
    const int32_t a = 20;
    // Undoes the scaling by 4 / length: the complex spectra are unscaled, so magnitude 0.4
    // corresponds to 0.4 * 1408 / 4 = 140.8.
    const double unscaled = 0.4 * length / 4.0;
    std::vector<float> magnitudes (bins, 0.0f);
    magnitudes[a] = 0.4f;
    const double norm = 0.001 * 0.4;
    const double reference = 0.4 + norm;
    const double theta = 0.7;
    struct Case
    {
        const char* name;
        std::complex<double> current, previous, before;
        float phase, change;
    };
    // A spectrum value given as a share of the full level and an angle.
    const auto p = [&] (double gain, double angle) { return std::polar (unscaled * gain, angle); };
    const auto full = static_cast<float> (std::sqrt (0.4 / reference));
    const auto half = static_cast<float> (std::sqrt (0.2 / reference));
    // Phase is judged against a steady advance: angles 0 and theta predict 2 * theta. A deviation
    // of pi gives the full value and pi / 2 gives sqrt (0.5) of it, as the sine of half the
    // deviation does. The level change is the difference as a share of the larger level, times the
    // root of that larger level over the reference: from 0.5 to 1 gives half of full, and from 0
    // to 0.5 gives half itself, about 0.71.
    const Case cases[] {
        { "steady", p (1, 2 * theta), p (1, theta), p (1, 0), 0.0f, 0.0f },
        { "phase flip", p (1, 2 * theta + std::numbers::pi), p (1, theta), p (1, 0), full, 0.0f },
        { "quarter turn", p (1, 2 * theta + std::numbers::pi / 2), p (1, theta), p (1, 0), static_cast<float> (full * std::sqrt (0.5)), 0.0f },
        { "doubled", p (1, 2 * theta), p (0.5, theta), p (0.5, 0), 0.0f, full * 0.5f },
        { "halved", p (0.5, 2 * theta), p (1, theta), p (1, 0), 0.0f, -full * 0.5f },
        // A silent spectrum before: no phase measure, the level change alone.
        { "new", p (0.5, 0), {}, {}, 0.0f, half },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::complex<double>> current (bins), previous (bins), before (bins);
        current[a] = c.current;
        previous[a] = c.previous;
        before[a] = c.before;
        PhaseChangeInput input { current.data(), previous.data(), before.data(), magnitudes.data(), bins, size, length, kRate, 0.4f, 1.0f };
        // Left uninitialised, so BuildPhaseChangeFeatures has to write all eight entries, also for
        // harmonics without a peak.
        float out[8];
        BuildPhaseChangeFeatures (input, 69, out);
        EXPECT_NEAR (out[0], c.phase, 1e-5);
        EXPECT_NEAR (out[1], c.change, 1e-5);
        // Harmonics 2 to 4 find no peak above the floor of an otherwise empty spectrum.
        for (int i = 2; i < 8; ++i)
            EXPECT_EQ (out[i], 0.0f) << i;
    }
}

TEST (ScorerFeaturesTest, PeriodicitySnapshotOfASine)
{
    const int32_t length = 2816;
    const auto ring = Sine (length, PitchFrequency (57.0), 0.3);
    const float phase[8] { 1, 2, 3, 4, 5, 6, 7, 8 };
    SnapshotContext context { 57, 4410, kRate, 0.75f, 0.5f, 0.01f, 0.001f, phase };
    // A write index of 0 means the newest sample is the ring's last element, which matches the
    // order in which Sine fills it.
    const auto s = MeasurePeriodicitySnapshot ({ ring.data(), length }, 0, 57.2, context);
    ASSERT_TRUE (s.valid);
    // The measured pitch counts here, not the key's 57: (57.2 - 64) / 24 = -6.8 / 24.
    EXPECT_FLOAT_EQ (s.values[0], -6.8f / 24.0f);
    EXPECT_EQ (s.values[1], 0.75f);
    EXPECT_EQ (s.values[2], 0.5f);
    EXPECT_FLOAT_EQ (s.values[3], 0.25f);
    EXPECT_FLOAT_EQ (s.values[4], 0.5f);
    EXPECT_NEAR (s.values[5], 0.4f, 1e-5f);
    EXPECT_EQ (s.values[24], 1.0f);
    EXPECT_EQ (s.values[31], 8.0f);
    // Measured 0.2 semitone sharp: the lags miss the period by about 1.2 %, so the sine still nearly repeats.
    for (int lag = 0; lag < 2; ++lag)
        for (int w = 0; w < 3; ++w)
        {
            // Entries 6 to 23 hold two lags of three windows with three values each. The second
            // value is the correlation with the delayed signal.
            const float* v = s.values.data() + 6 + 9 * lag + 3 * w;
            EXPECT_NEAR (v[0], 0.0f, 0.01f);
            EXPECT_GT (v[1], 0.95f);
            EXPECT_LT (v[2], 0.03f);
        }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.7 semitone beyond either end of 40 to 88 is already rejected. NaN compares false with any
    // bound, so a check written only as "below or above" would let it through.
    for (const double x : { 39.3, 88.7, static_cast<double> (nan) })
    {
        const auto invalid = MeasurePeriodicitySnapshot ({ ring.data(), length }, 0, x, context);
        EXPECT_FALSE (invalid.valid);
        for (const float v : invalid.values)
            ASSERT_EQ (v, 0.0f);
    }
    // Two periods of pitch 40 and the longest window do not fit a ring of 1600.
    EXPECT_FALSE (MeasurePeriodicitySnapshot ({ ring.data(), 1600 }, 0, 40.0, context).valid);
    // Two periods of pitch 40 are 1070.3 samples; with the 530 of the longest window that is just
    // over 1600, so 1600 fails narrowly and 1700 fits.
    EXPECT_TRUE (MeasurePeriodicitySnapshot ({ ring.data(), 1700 }, 0, 40.0, context).valid);
}

TEST (ScorerFeaturesTest, PeriodicityWindowsEndAt133And265And530Samples)
{
    // One impulse at window w's oldest sample: windows w and longer see signal, shorter ones none. Pitch 40's
    // period is longer than the longest window, so the delayed signal never reaches the impulse.
    const int32_t length = 2816, end = 1000;
    // Distances back from the newest sample, which is at 0, so each is the window's length less
    // one.
    const int32_t oldest[3] { 132, 264, 529 };
    // The phase pointer is null, and the snapshot must still be valid.
    SnapshotContext context { 40, 0, kRate, 0, 0, 0.01f, 0.001f, nullptr };
    for (int32_t k = 0; k < 3; ++k)
    {
        std::vector<float> ring (length, 0.0f);
        ring[static_cast<size_t> (end - 1 - oldest[k])] = 1.0f;
        const auto s = MeasurePeriodicitySnapshot ({ ring.data(), length }, end, 40.0, context);
        ASSERT_TRUE (s.valid);
        // Signal against silence one period earlier reads as 1. For k = 1 the 133-sample window
        // gives 0 and the two longer ones give 1.
        for (int32_t w = 0; w < 3; ++w)
            EXPECT_EQ (s.values[static_cast<size_t> (6 + 3 * w)], w >= k ? 1.0f : 0.0f) << k << " " << w;
    }
}

TEST (ScorerFeaturesTest, AttackPeriodicityLooksBack0And353And706Samples)
{
    const int32_t length = 2816;
    // The ramp gives neighbouring entries different values, so a shifted copy would show. Entries
    // 497 to 500 are then set to values that pass the gates tested below.
    std::vector<float> source (505, 0.0f);
    for (int i = 0; i < 505; ++i)
        source[static_cast<size_t> (i)] = 0.001f * i;
    source[497] = 0.6f;
    source[498] = 1.0f;
    source[499] = 0.9f;
    source[500] = 0.0f;
    const int32_t writeIndex = 2000;
    // A tone continuous from the oldest sample (at writeIndex) to the newest.
    std::vector<float> sine (length);
    for (int32_t m = 0; m < length; ++m)
        sine[static_cast<size_t> ((writeIndex - 1 - m + length) % length)]
            = static_cast<float> (0.2 * std::sin (-2.0 * std::numbers::pi * PitchFrequency (40.0) * m / kRate));
    // 505 copied entries and three snapshots of 18 values, two lags by three windows by three. The
    // fill of 7 exposes entries left unwritten.
    std::vector<float> out (559, 7.0f);

    // The oldest snapshot ends 706 samples back and reaches 1601 further, 2307 in total, which is
    // within 2816.
    BuildAttackPeriodicity (out.data(), source.data(), { sine.data(), length }, writeIndex, 40, kRate, 0.001f);
    for (int i = 0; i < 505; ++i)
        ASSERT_EQ (out[static_cast<size_t> (i)], source[static_cast<size_t> (i)]);
    // Pitch 40 reaches 1601 samples back, so all three fit a ring of 2816 and a pure tone correlates everywhere.
    for (int k = 0; k < 3; ++k)
        EXPECT_GT (out[static_cast<size_t> (505 + 18 * k + 1)], 0.99f) << k;

    // A click at the newest sample of the 353-sample snapshot's window, then at its 133rd: only that snapshot's
    // shortest window sees it both times.
    for (const int32_t back : { 353, 353 + 132 })
    {
        auto ring = sine;
        // The click is ten times the tone's amplitude, enough to spoil the correlation of a
        // 133-sample window.
        ring[static_cast<size_t> (writeIndex - 1 - back)] += 2.0f;
        BuildAttackPeriodicity (out.data(), source.data(), { ring.data(), length }, writeIndex, 40, kRate, 0.001f);
        EXPECT_LT (out[505 + 18 + 1], 0.8f) << back;
        // The 706-sample snapshot starts farther back than either click and must not change.
        EXPECT_GT (out[505 + 36 + 1], 0.99f) << back;
    }

    struct Gate
    {
        int index;
        float value;
    };
    // One entry at a time moves past its gate while the other three keep passing values. Entries
    // 497, 498 and 499 fail when too low, entry 500 when too high.
    for (const auto gate : { Gate { 498, 0.4f }, Gate { 499, 0.7f }, Gate { 500, 0.06f }, Gate { 497, 0.5f } })
    {
        auto failing = source;
        failing[static_cast<size_t> (gate.index)] = gate.value;
        BuildAttackPeriodicity (out.data(), failing.data(), { sine.data(), length }, writeIndex, 40, kRate, 0.001f);
        // Earlier calls left correlations near 1 in out, so the zeros must be written and not
        // merely skipped.
        for (int i = 505; i < 559; ++i)
            ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f) << gate.index;
    }
}

TEST (ScorerFeaturesTest, RepeatHistoryFindsSnapshotsByAge)
{
    RepeatHistory history;
    PeriodicitySnapshot snapshot;
    snapshot.valid = true;
    std::vector<float> out (RepeatHistory::kInputs);
    // Four snapshots of 32 values come first, and the four flags telling which were found start at
    // 128.
    const auto flags = [&] { return std::vector<float> (out.begin() + 128, out.end()); };

    snapshot.values[0] = 1.0f;
    history.Update (out.data(), snapshot, 5, 1000, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 0, 0, 0 }));
    EXPECT_EQ (out[0], 1.0f);

    // 221 samples back with 221 samples of tolerance: the entry at 1000 still serves at 1442, no longer at 1443.
    snapshot.values[0] = 2.0f;
    // Update stores the snapshot it is given, so both times are tried from the same earlier state.
    // At 1442 the target is 1221, exactly 221 from the entry; at 1443 the distance is 222.
    RepeatHistory copy = history;
    history.Update (out.data(), snapshot, 5, 1442, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 1, 0, 0 }));
    EXPECT_EQ (out[0], 2.0f);
    EXPECT_EQ (out[32], 1.0f);
    copy.Update (out.data(), snapshot, 5, 1443, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 0, 0, 0 }));

    // An invalid entry is found but not used.
    RepeatHistory invalid;
    PeriodicitySnapshot none;
    invalid.Update (out.data(), none, 5, 1000, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 0, 0, 0, 0 }));
    // The target 1079 lies only 79 samples from the entry at 1000, so its age would do and only
    // its validity keeps the second flag at 0.
    invalid.Update (out.data(), snapshot, 5, 1300, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 0, 0, 0 }));

    // One snapshot per hop for long enough fills all four; a new key starts over.
    for (uint64_t now = 2000; now <= 4000; now += 128)
        history.Update (out.data(), snapshot, 5, now, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 1, 1, 1 }));
    // Entries of key 5 must not serve key 6. After the change only the snapshot just passed is
    // stored, hence a write index of 1.
    history.Update (out.data(), snapshot, 6, 4128, kRate);
    EXPECT_EQ (flags(), (std::vector<float> { 1, 0, 0, 0 }));
    EXPECT_EQ (history.key, 6u);
    EXPECT_EQ (history.writeIndex, 1);
}
