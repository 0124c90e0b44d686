/*
 * Tells whether the component that has just appeared at an upper note lies on the note's pitch or
 * beside it. Each harmonic is demodulated at eight times; the three oldest windows give a steady
 * course, and what the five newest add to it is the departure. The phase that the departures gain
 * over two and three hops is compared with the gain each detuning would cause. The scores are
 * cached per note until another sample arrives, and RivalCheck turns them into a verdict.
 */
#include "tracker_engine/stages/rivalpitch/RivalPitchAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rivalpitch
{
    namespace
    {
        using confirmupper::UpperNoteWindows;

        // Index 0 is -200 cents, 20 is the note's own pitch and 40 is +200 cents.
        constexpr int32_t CentsOf (int32_t detuning) noexcept { return 10 * detuning - 200; }
    }

    RivalPitchAnalyser::RivalPitchAnalyser (int32_t rate) : windows (rate)
    {
        for (int32_t n = UpperNoteWindows::kFirstNote; n < UpperNoteWindows::kFirstNote + UpperNoteWindows::kNotes; ++n)
        {
            NoteTable& table = tables[static_cast<size_t> (n - UpperNoteWindows::kFirstNote)];
            for (int32_t h = 1; h <= UpperNoteWindows::kHarmonics; ++h)
            {
                const auto hi = static_cast<size_t> (h - 1);
                const double omega = windows.HarmonicStep (n, h);
                // Quarters count steps of 128 samples. This rotation takes out the phase that the
                // exact harmonic gains by then, so a component on pitch keeps a constant phase and
                // a detuned one drifts.
                for (size_t q = 0; q < kQuarters.size(); ++q)
                    table.hopRotation[q][hi] = std::polar (1.0f, static_cast<float> (-128.0 * kQuarters[q] * omega));
                for (int32_t d = 0; d < kDetunings; ++d)
                {
                    // The frequency offset relative to the harmonic: +100 cents gives 0.0595, so
                    // over s + 2 hops the extra phase is 0.0595 times the harmonic's own advance.
                    const double factor = std::exp2 (CentsOf (d) / 1200.0) - 1.0;
                    for (int32_t s = 0; s < 2; ++s)
                        table.detuneRotation[static_cast<size_t> (d)][hi][static_cast<size_t> (s)]
                            = std::polar (1.0f, static_cast<float> (factor * (s + 2) * 128.0 * omega));
                }
            }
        }
    }

    void RivalPitchAnalyser::Reset() noexcept
    {
        windows.Reset();
        // The cache must go too, or a sample count reached again after the reset could return a
        // result from the earlier signal.
        cache = {};
    }

    RivalPitchResult RivalPitchAnalyser::Analyse (int32_t note) noexcept
    {
        if (! UpperNoteWindows::Covers (note))
            return {};
        const uint64_t now = windows.SampleCount();
        // The oldest window is taken at now - 1536 (quarter -10), so a full window length must lie
        // before that point. As now is then above zero, the initial stamp 0 never matches it.
        if (now < static_cast<uint64_t> (windows.WindowLength (note) + 1536))
            return {};
        CacheEntry& entry = cache[static_cast<size_t> (note - UpperNoteWindows::kFirstNote)];
        if (entry.stamp != now)
            entry = { now, Compute (note) };
        return entry.result;
    }

    RivalPitchResult RivalPitchAnalyser::Compute (int32_t note) const noexcept
    {
        const NoteTable& table = tables[static_cast<size_t> (note - UpperNoteWindows::kFirstNote)];
        const uint64_t now = windows.SampleCount();
        const float meanSquare = windows.MeanSquare (note, now - 1536);

        std::array<UpperNoteWindows::Harmonics, kQuarters.size()> windowsAt {};
        // Quarter 2 falls on the newest sample and quarter -2 on 512 samples earlier.
        for (size_t q = 0; q < kQuarters.size(); ++q)
            windowsAt[q] = windows.Demodulate (note, static_cast<uint64_t> (static_cast<int64_t> (now) - 256 + 128 * kQuarters[q]));

        std::array<Complex, UpperNoteWindows::kHarmonics> acc2 {}, acc3 {};
        float weightSum = 0.0f, weightSquares = 0.0f;
        for (size_t hi = 0; hi < static_cast<size_t> (UpperNoteWindows::kHarmonics); ++hi)
        {
            std::array<Complex, kQuarters.size()> y {};
            for (size_t q = 0; q < kQuarters.size(); ++q)
                y[q] = windowsAt[q][hi] * table.hopRotation[q][hi];
            const auto course = confirmupper::FitSteadyCourse (y[0], y[1], y[2], meanSquare);
            // The fitted windows lie 256 samples apart but the newer ones 128, so the prediction
            // advances by the square root of the fitted step: root of the magnitude, half the
            // angle.
            const Complex halfStep = std::polar (std::sqrt (course.magnitude), 0.5f * course.angle);

            // The predicted course from two hops before the newest window on, hop by hop, and the departures from it.
            std::array<Complex, 5> departure {};
            // Two fitted steps are four quarters, from -6 to -2, which is where y[3] was taken.
            Complex predicted = course.base * course.step * course.step;
            for (size_t i = 0; i < 5; ++i)
            {
                if (i > 0)
                    predicted *= halfStep;
                departure[i] = y[3 + i] - predicted;
            }
            const auto pair = [&] (size_t first, size_t second, Complex& acc) {
                const float a = std::abs (departure[first]), b = std::abs (departure[second]);
                // The weaker departure sets the weight, so both must stand out from the noise; the
                // cap of 6 keeps one loud harmonic from deciding the result.
                const float w = std::min (6.0f, std::min (a, b) / course.noise);
                const float n = a * b + 9.313226e-10f;
                // Dividing by both magnitudes leaves a unit phasor holding only the phase gained
                // between the two departures. The small constant in n avoids a division by zero.
                acc += (w / n) * std::conj (departure[first]) * departure[second];
                return w;
            };
            // Departures at hops -2, -1, 0, 1, 2: pairs three hops apart and one pair two hops apart.
            const float w = pair (0, 3, acc3[hi]) + pair (1, 4, acc3[hi]) + pair (2, 4, acc2[hi]);
            weightSum += w;
            weightSquares += w * w;
        }

        RivalPitchResult result;
        float nearScore = -2.0f, farScore = -2.0f, bestScore = -2.0f;
        for (int32_t d = 0; d < kDetunings; ++d)
        {
            float s = 0.0f;
            for (size_t hi = 0; hi < static_cast<size_t> (UpperNoteWindows::kHarmonics); ++hi)
            {
                const auto& rotation = table.detuneRotation[static_cast<size_t> (d)][hi];
                // Each real part is the weight times the cosine of the gap between measured and
                // expected phase, so a perfect match adds the full weight.
                s += (acc2[hi] * std::conj (rotation[0])).real() + (acc3[hi] * std::conj (rotation[1])).real();
            }
            // The 0.2 pulls scores with little evidence toward zero: a perfect match scores 0.99
            // at a total weight of 18 but 0.5 at 0.2.
            s /= weightSum + 0.2f;
            const int32_t cents = CentsOf (d);
            // Detunings of 40 to 60 cents count for neither side, though they can still be the
            // best match.
            if (std::abs (cents) <= 30)
                nearScore = std::max (nearScore, s);
            if (std::abs (cents) >= 70)
                farScore = std::max (farScore, s);
            if (s > bestScore)
            {
                bestScore = s;
                result.bestCents = cents;
            }
        }
        result.nearScore = nearScore;
        result.margin = nearScore - farScore;
        // Five harmonics of weight 6 each give 900 / 180.1, about 5; a single one gives about 1.
        result.spread = weightSum * weightSum / (weightSquares + 0.1f);
        result.valid = weightSum > 0.0f ? 1 : 0;
        return result;
    }

    bool RivalCheck (int32_t kind, int32_t rate, const RivalPitchResult& result) noexcept
    {
        if (result.valid != 1)
            return false;
        const float limit = rate == 48000 ? 0.935468018f : 0.832353055f;
        // A near score of 0.8 with a margin of 0.1 makes 0.88: enough to keep the note at 44100
        // Hz, but below the limit at 48000 Hz, where the kind then decides.
        if (result.nearScore + 0.8f * result.margin >= limit)
            return false;
        switch (kind)
        {
            case 6: return true;
            case 5: return std::abs (result.bestCents) > 30;
            case 4: return std::abs (result.bestCents) >= 70;
            default: return false;
        }
    }
}
