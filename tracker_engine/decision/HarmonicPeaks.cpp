/*
 * Picks up to three harmonics of a note that stand clear of the other notes, then tells how they
 * changed by another position. FindHarmonicPeaks ranks them at a reference position, and
 * EstimateRowMotion measures the same harmonics again and fits one gain and one phase shift to
 * them. Both read bins through MeasureHarmonicBin, which writes the bank's caches, so the bank is
 * shared mutable state. The peaks carry the reference values, so both steps need the same bank and
 * a reference position equal to from.
 */
#include "tracker_engine/decision/HarmonicPeaks.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        constexpr int kShiftSteps = HarmonicKernelBank::kDetuneSteps;
        constexpr float kShiftStep = 0.052f;

        bool IsBankNote (int note) noexcept
        {
            return note >= HarmonicKernelBank::kFirstNote && note < HarmonicKernelBank::kNotes;
        }
    }

    std::complex<float> MeasureHarmonicBin (HarmonicKernelBank& bank, int note, int harmonic, uint64_t position,
                                            const InputRing& ring) noexcept
    {
        // Neither index is checked here: note must be below 79 and harmonic below 11.
        auto& slot = bank.notes[static_cast<size_t> (note)][static_cast<size_t> (harmonic)];
        auto& entry = slot.cache[static_cast<size_t> ((position / 4) % HarmonicKernelBank::kCacheEntries)];
        // Positions 1000, 1001 and 1236 all fall in entry 14, so the full position has to match as
        // well as the generation.
        if (entry.position == position && entry.generation == bank.cacheGeneration)
            return entry.value;
        if (position < 4 * static_cast<uint64_t> (bank.taps) + 4)
            return {};
        const auto value = ApplyDecimatedKernel (slot.kernel.data(), slot.kernel.size(), ring.samples.data(), ring.kMask, position);
        entry = { position, bank.cacheGeneration, value };
        return value;
    }

    HarmonicPeaks FindHarmonicPeaks (HarmonicKernelBank& bank, int row, const std::array<int32_t, 4>& keys,
                                     uint64_t position, const InputRing& ring) noexcept
    {
        HarmonicPeaks peaks;
        peaks.note = row;
        if (row < HarmonicKernelBank::kFirstNote || row > 78)
            return peaks;
        const float rowHz = bank.noteHz[static_cast<size_t> (row)];
        const float ceiling = 0.105f * static_cast<float> (bank.sampleRate);
        for (int k = 1; k <= HarmonicKernelBank::kMaximumHarmonic; ++k)
        {
            const float f = static_cast<float> (k) * rowHz;
            if (! (f <= ceiling))
                break;
            // Without a neighbour this stays at 10000, which passes the distance test and gives
            // full weight.
            float distance = 10000.0f;
            for (const int32_t key : keys)
            {
                // The row may be among the keys; counted as its own neighbour it would put every
                // harmonic at distance 0.
                if (key == row || ! IsBankNote (key))
                    continue;
                const float keyHz = bank.noteHz[static_cast<size_t> (key)];
                // The nearest harmonic of the neighbour, never its zeroth: for f = 100 and keyHz =
                // 300 the ratio rounds to 0, is raised to 1, and the distance is 200 Hz.
                const float multiple = std::max (std::round (f / keyHz), 1.0f);
                distance = std::min (distance, std::abs (f - multiple * keyHz));
            }
            if (distance < 58.0f)
                continue;
            const auto value = MeasureHarmonicBin (bank, row, k, position, ring);
            // Past the 58 Hz cut the weight rises from about 0.26 to 1 at 93 Hz. The square root
            // below favours low harmonics: harmonic 4 needs twice the magnitude of harmonic 1 for
            // the same score.
            const float weight = Clamp ((distance - 46.0f) / 47.0f, 0.15f, 1.0f);
            const float score = weight * Magnitude (value) / std::sqrt (static_cast<float> (k));
            // Written as a negated comparison so that a NaN score is dropped too.
            if (! (score >= 0.00014f))
                continue;
            auto& entries = peaks.entries;
            size_t place = 0;
            // Insertion into a descending list: with scores 5, 2 and 1 held, a 3 takes place 1,
            // the 2 moves down and the 1 falls out. On a tie the lower harmonic, found first,
            // stays ahead.
            while (place < entries.size() && entries[place].harmonic != 0 && ! (score > entries[place].score))
                ++place;
            if (place == entries.size())
                continue;
            for (size_t i = entries.size() - 1; i > place; --i)
                entries[i] = entries[i - 1];
            entries[place] = { k, value, score };
        }
        return peaks;
    }

    RowMotion EstimateRowMotion (HarmonicKernelBank& bank, const HarmonicPeaks& peaks, uint64_t from, uint64_t to,
                                 const InputRing& ring) noexcept
    {
        RowMotion motion;
        if (peaks.entries[0].harmonic == 0)
            return motion;
        if (to == from)
        {
            motion.match = 1.0f;
            return motion;
        }

        const float rowHz = bank.noteHz[static_cast<size_t> (peaks.note)];
        // The signed step lets to lie before from: the elapsed time turns negative instead of
        // close to 2^64.
        const double elapsed = static_cast<double> (static_cast<int64_t> (to - from));
        float logSum = 0.0f;
        float scoreSum = 0.0f;
        float confidenceSum = 0.0f;
        std::array<std::complex<float>, 3> turns {};
        std::array<float, 3> confidences {};
        for (size_t j = 0; j < peaks.entries.size(); ++j)
        {
            const auto& entry = peaks.entries[j];
            if (entry.harmonic == 0)
                continue;
            const auto now = MeasureHarmonicBin (bank, peaks.note, entry.harmonic, to, ring);
            const float level = Magnitude (now);
            const float before = Magnitude (entry.value);
            // A bin that has faded below 0.00025 counts in proportion: at 0.000125 its confidence
            // is half its score.
            confidences[j] = std::min (level / 0.00025f, 1.0f) * entry.score;
            // The phase the harmonic turns through at its nominal frequency, negated, so that
            // change keeps only the deviation from steady rotation.
            const auto nominal = static_cast<float> (-2.0 * 3.14159265358979323846 * rowHz * entry.harmonic * elapsed
                                                     / bank.sampleRate);
            const auto change = now * std::conj (entry.value) * std::complex<float> (std::cos (nominal), std::sin (nominal));
            turns[j] = change / std::max (Magnitude (change), 1e-14f);
            // The small offset keeps the logarithm finite for silent bins, and the clamp holds one
            // harmonic's gain between about 0.018 and 3.86. The score-weighted mean of the logs
            // makes the final gain a geometric mean.
            logSum += entry.score * Clamp (std::log ((level + 0.00004f) / (before + 0.00004f)), -4.0f, 1.35f);
            scoreSum += entry.score;
            confidenceSum += confidences[j];
        }
        motion.gain = std::exp (logSum / std::max (scoreSum, 1e-8f));
        // With hardly any level left the phases mean nothing, so only the gain is reported and
        // match stays 0.
        if (! (confidenceSum >= 1e-8f))
            return motion;

        std::array<float, kShiftSteps> objective {};
        // Tries 65 shifts from -1.664 to +1.664 rad per harmonic number. Column g turns harmonic h
        // back by h times x, so each real part is the cosine of the phase error left.
        for (int g = 0; g < kShiftSteps; ++g)
        {
            const float x = static_cast<float> (g - HarmonicKernelBank::kUnturnedStep) * kShiftStep;
            float sum = 0.0f;
            for (size_t j = 0; j < peaks.entries.size(); ++j)
            {
                const int harmonic = peaks.entries[j].harmonic;
                if (harmonic == 0)
                    continue;
                sum += confidences[j]
                       * (turns[j] * bank.detuneRotations[static_cast<size_t> (harmonic)][static_cast<size_t> (g)]).real();
            }
            // The quadratic penalty prefers small shifts when several fit alike; at either end of
            // the range it costs about 0.14.
            objective[static_cast<size_t> (g)] = sum / confidenceSum - 0.05f * x * x;
        }
        const auto best = static_cast<int> (std::max_element (objective.begin(), objective.end()) - objective.begin());
        float refinement = 0.0f;
        // A parabola through the best step and its neighbours gives the fraction of a step, so an
        // edge step gets none. Values 0.80, 0.90 and 0.88 have curvature 0.12 and move the peak by
        // a third of a step.
        if (best >= 1 && best <= kShiftSteps - 2)
        {
            const float left = objective[static_cast<size_t> (best - 1)];
            const float middle = objective[static_cast<size_t> (best)];
            const float right = objective[static_cast<size_t> (best + 1)];
            const float curvature = 2.0f * middle - left - right;
            if (curvature > 1e-6f)
                refinement = Clamp (0.5f * (right - left) / curvature, -0.5f, 0.5f);
        }
        motion.shift = (static_cast<float> (best - HarmonicKernelBank::kUnturnedStep) + refinement) * kShiftStep;
        motion.match = Clamp (objective[static_cast<size_t> (best)], 0.0f, 1.0f) * confidenceSum / scoreSum;
        return motion;
    }
}
