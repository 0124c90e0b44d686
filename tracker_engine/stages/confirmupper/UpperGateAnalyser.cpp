/*
 * Scores how well a departure from a note's steady partials, seen when a candidate appeared,
 * persists until now. The constructor tabulates the phase rotations; Score checks the range, the
 * wait and the history and keeps one result per note and wait; Compute demodulates six windows,
 * predicts each harmonic's course from the three oldest and correlates the early departure with
 * the present one.
 */
#include "tracker_engine/stages/confirmupper/UpperGateAnalyser.h"

#include <algorithm>
#include <cmath>

namespace confirmupper
{
    namespace
    {
        constexpr std::array<int32_t, 3> kWaits { 1, 2, 4 };
        constexpr std::array<int32_t, 5> kDetuneCents { -32, -16, 0, 16, 32 };
    }

    UpperGateAnalyser::UpperGateAnalyser (int32_t rate) : windows (rate)
    {
        for (int32_t n = UpperNoteWindows::kFirstNote; n < UpperNoteWindows::kFirstNote + UpperNoteWindows::kNotes; ++n)
        {
            NoteTable& table = tables[static_cast<size_t> (n - UpperNoteWindows::kFirstNote)];
            for (int32_t h = 1; h <= UpperNoteWindows::kHarmonics; ++h)
            {
                const auto hi = static_cast<size_t> (h - 1);
                const double omega = windows.HarmonicStep (n, h);
                // Window phases are measured at the window's end, so a steady partial turns by 128
                // * omega per hop, and this factor turns it back. The table runs from -10 to 4
                // hops, which covers the longest wait.
                for (int32_t q = 0; q < kQuarters; ++q)
                    table.hopRotation[static_cast<size_t> (q)][hi]
                        = std::polar (1.0f, static_cast<float> (-128.0 * (q + kFirstQuarter) * omega));
                for (size_t s = 0; s < kWaits.size(); ++s)
                    for (size_t d = 0; d < kDetuneCents.size(); ++d)
                    {
                        // The relative frequency offset: 16 cents give about 0.0093, and the
                        // rotation is the extra phase this builds up over the wait.
                        const double factor = std::exp2 (kDetuneCents[d] / 1200.0) - 1.0;
                        table.detuneRotation[s][d][hi]
                            = std::polar (1.0f, static_cast<float> (kWaits[s] * 128.0 * omega * factor));
                    }
            }
        }
    }

    void UpperGateAnalyser::Reset() noexcept
    {
        windows.Reset();
        // The sample count restarts, so old stamps could otherwise match new counts.
        cache = {};
    }

    float UpperGateAnalyser::Score (int32_t note, int32_t hops) noexcept
    {
        const auto wait = std::find (kWaits.begin(), kWaits.end(), hops);
        if (! UpperNoteWindows::Covers (note) || wait == kWaits.end())
            return 0.0f;
        const uint64_t now = windows.SampleCount();
        // The oldest window ends 1280 samples before the appearance and needs its whole length
        // before that. This also keeps the unsigned subtractions in Compute from wrapping.
        if (now < static_cast<uint64_t> (128 * hops + windows.WindowLength (note) + 1280))
            return 0.0f;
        const auto waitIndex = static_cast<int32_t> (wait - kWaits.begin());
        CacheEntry& entry = cache[static_cast<size_t> (note - UpperNoteWindows::kFirstNote)][static_cast<size_t> (waitIndex)];
        // An unused entry has stamp 0, which cannot equal now after the check above.
        if (entry.stamp != now)
            entry = { now, Compute (note, hops, waitIndex) };
        return entry.score;
    }

    float UpperGateAnalyser::Compute (int32_t note, int32_t hops, int32_t waitIndex) const noexcept
    {
        const NoteTable& table = tables[static_cast<size_t> (note - UpperNoteWindows::kFirstNote)];
        const uint64_t now = windows.SampleCount();
        const uint64_t appeared = now - static_cast<uint64_t> (128 * hops);
        const float meanSquare = windows.MeanSquare (note, appeared - 1280);
        // The windows at hops -10, -8, -6, -2 and 0 from the candidate's appearance, and now; each harmonic's
        // steady phase advance removed.
        const std::array<int32_t, 6> quarters { -10, -8, -6, -2, 0, hops };
        std::array<UpperNoteWindows::Harmonics, 6> x {};
        for (size_t w = 0; w < quarters.size(); ++w)
        {
            const int32_t q = quarters[w];
            x[w] = windows.Demodulate (note, static_cast<uint64_t> (static_cast<int64_t> (appeared) + 128 * q));
            for (size_t hi = 0; hi < x[w].size(); ++hi)
                x[w][hi] *= table.hopRotation[static_cast<size_t> (q - kFirstQuarter)][hi];
        }

        std::array<float, kDetunings> accumulated {};
        float weightSum = 0.1f;
        // One step of the fitted course is two hops, counted from the window at -6. A wait of 1
        // hop gives 3.5 steps and one of 4 gives 5; the windows at -2 and 0 lie 2 and 3 steps on.
        const float steps = static_cast<float> (hops + 6) / 2.0f;
        for (int32_t h = 1; h <= UpperNoteWindows::kHarmonics; ++h)
        {
            const auto hi = static_cast<size_t> (h - 1);
            const Complex x0 = x[0][hi], x1 = x[1][hi], x2 = x[2][hi], x3 = x[3][hi], x4 = x[4][hi], xf = x[5][hi];
            const SteadyCourse course = FitSteadyCourse (x0, x1, x2, meanSquare);
            const float m = course.magnitude, a = course.angle;
            const Complex p3 = course.base * (m * m) * std::polar (1.0f, 2.0f * a);
            const Complex p4 = course.base * (m * m * m) * std::polar (1.0f, 3.0f * a);
            const Complex pf = course.base * std::pow (m, steps) * std::polar (1.0f, steps * a);
            const Complex before = 0.77f * (x4 - p4) + 0.23f * (x3 - p3);
            const Complex after = xf - pf;
            // r1 tells how much of the departure is left and r2 how far it stood above the noise.
            // A departure of 4 times the noise that keeps its size gives r2 = 4 and r1 = min(1, 4
            // / 2.5) = 1. The cap of 8 keeps one strong harmonic from outweighing the others
            // without limit.
            const float r1 = std::min (1.0f, std::abs (after) / (0.5f * std::abs (before) + 0.5f * course.noise));
            const float r2 = std::min (8.0f, std::abs (before) / course.noise);
            const Complex z = std::conj (before) * after;
            const float norm = std::abs (before) * std::abs (after) + 9.313226e-10f;
            // Divided by norm, the real part is the cosine of the phase error, and opposed phases
            // count as 0. The sums are kept per detuning, so all harmonics have to agree on the
            // same one.
            for (size_t d = 0; d < kDetunings; ++d)
                accumulated[d] += std::max (0.0f, (z * std::conj (table.detuneRotation[static_cast<size_t> (waitIndex)][d][hi])).real())
                                  * r1 * r2 / norm;
            weightSum += r2;
        }
        // The initial 0.1 avoids a division by zero and holds weak evidence down: five perfectly
        // coherent harmonics with r2 = 0.02 reach 0.1 / 0.2 = 0.5, with r2 = 8 nearly 1.
        return *std::max_element (accumulated.begin(), accumulated.end()) / weightSum;
    }
}
