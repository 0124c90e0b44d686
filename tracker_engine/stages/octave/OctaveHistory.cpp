/*
 * Tests whether a strong low candidate really sounds or is only its octave, using a quarter-rate
 * history of the pushed signal. A tone an octave up repeats after half the low note's period,
 * while the low note's odd harmonics change sign, so each period is split into a part that repeats
 * and a part that does not. MeasurePitch compares both parts now with two earlier moments, and
 * Examine does this for candidates that pass the score threshold. Samples must be pushed before a
 * hop is examined.
 */
#include "tracker_engine/stages/octave/OctaveHistory.h"

#include <algorithm>
#include <cmath>

namespace octave
{
    namespace
    {
        // Each half period is resampled to 32 points whatever the pitch, so segments can be
        // compared point by point.
        constexpr int32_t kSegment = 32;
        using Segment = std::array<float, kSegment>;

        float Dot (const Segment& a, const Segment& b) noexcept
        {
            float sum = 0.0f;
            for (int32_t j = 0; j < kSegment; ++j)
                sum += a[static_cast<size_t> (j)] * b[static_cast<size_t> (j)];
            return sum;
        }

        // The energy of the later segment that the earlier one explains.
        float Explained (const Segment& earlier, const Segment& later) noexcept
        {
            // This is the energy of the later segment's projection onto the earlier one. An
            // inverted repeat has a negative product and counts as 0.
            const float c = std::max (Dot (earlier, later), 0.0f);
            return c * c / (Dot (earlier, earlier) + 1e-12f);
        }

        // Index 2 is the newest period, so the weights favour its match with the one just before
        // it; they sum to 1.
        float Repeat (const std::array<Segment, 3>& v) noexcept
        {
            return 0.65f * Explained (v[1], v[2]) + 0.1f * Explained (v[0], v[1]) + 0.25f * Explained (v[0], v[2]);
        }
    }

    // 130 ms covers the deepest read: at pitch 39 a half period is about 6.4 ms, and the 73 ms
    // offset plus almost six of them reaches about 111 ms.
    OctaveHistory::OctaveHistory (int32_t rate) noexcept
        : rate4 (static_cast<float> (rate * 0.25)),
          historyNeeded (static_cast<int32_t> (0.13 * (rate * 0.25)))
    {
    }

    void OctaveHistory::Reset() noexcept
    {
        samples.fill (0.0f);
        writeIndex = decimationPhase = filled = 0;
    }

    void OctaveHistory::PushSample (float x) noexcept
    {
        const int32_t oldPhase = decimationPhase;
        decimationPhase = (decimationPhase + 1) % 4;
        if (oldPhase != 3)
            return;
        samples[static_cast<size_t> (writeIndex)] = x;
        samples[static_cast<size_t> (writeIndex + kRingLength)] = x;
        writeIndex = (writeIndex + 1) % kRingLength;
        filled = std::min (filled + 1, kRingLength);
    }

    float OctaveHistory::Delayed (float delay) const noexcept
    {
        // Stopping two short of the ring length keeps the older neighbour, one further back,
        // inside the ring. A delay of 2.25 mixes 0.75 of the sample two back with 0.25 of the one
        // three back.
        const auto whole = std::clamp (static_cast<int32_t> (delay), 0, kRingLength - 2);
        const float fraction = delay - static_cast<float> (whole);
        // The newest sample sits just before writeIndex; the doubled ring reads k back without wrapping.
        const size_t newest = static_cast<size_t> (writeIndex + kRingLength - 1);
        const float a = samples[newest - static_cast<size_t> (whole)];
        const float b = samples[newest - static_cast<size_t> (whole) - 1];
        return a + fraction * (b - a);
    }

    // Covers three consecutive periods, oldest first, ending offset samples before the newest. In
    // each, cur is the later half and prev the half before it, both in time order.
    HalfPeriodMeasure OctaveHistory::MeasureSegments (float h, float offset) const noexcept
    {
        std::array<Segment, 3> residual {};
        std::array<Segment, 3> common {};
        std::array<float, 3> energy {};
        std::array<float, 3> correlation {};
        for (int32_t i = 0; i < 3; ++i)
        {
            Segment cur {};
            Segment prev {};
            const float base = static_cast<float> (4 - 2 * i) * h + offset;
            for (int32_t j = 0; j < kSegment; ++j)
            {
                const float d = base + static_cast<float> (31 - j) * h / 32.0f;
                cur[static_cast<size_t> (j)] = Delayed (d);
                prev[static_cast<size_t> (j)] = Delayed (d + h);
            }
            const float scp = Dot (cur, prev);
            const float spp = Dot (prev, prev);
            const float scc = Dot (cur, cur);
            const auto k = static_cast<size_t> (i);
            energy[k] = spp + scc;
            correlation[k] = std::max (scp, 0.0f) / std::sqrt (spp * scc + 1e-20f);

            // Least-squares gain from prev to cur, pulled towards 1 by the energy terms so that
            // silence gives 1 rather than 0/0. The limits keep a decaying or swelling note from
            // being matched by an extreme gain.
            float g = (scp + 0.03f * energy[k] + 1e-12f) / (spp + 0.03f * energy[k] + 1e-12f);
            g = std::min (std::max (g, 0.24f), 4.0f);
            // The scale makes this a rotation: residual and common together keep the energy of cur
            // and prev. Equal halves give g = 1, a zero residual and a common part of 1.41 times
            // cur; opposite halves hit the 0.24 limit and leave about 73 percent of the energy in
            // the residual.
            const float scale = 1.0f / std::sqrt (g * g + 1.0f);
            for (size_t j = 0; j < kSegment; ++j)
            {
                residual[k][j] = scale * (cur[j] - g * prev[j]);
                common[k][j] = scale * (g * cur[j] + prev[j]);
            }
        }

        HalfPeriodMeasure m;
        m.residualRepeat = Repeat (residual);
        m.commonRepeat = Repeat (common);
        m.energy = 0.9f * energy[2] + 0.1f * energy[1];
        m.residualShare
            = m.residualRepeat / (0.1f * Dot (residual[1], residual[1]) + 0.9f * Dot (residual[2], residual[2]) + 1e-12f);
        m.halfPeriodCorrelation = 0.7f * correlation[2] + 0.3f * correlation[1];
        return m;
    }

    OctaveFeaturePair OctaveHistory::MeasurePitch (float pitch) const noexcept
    {
        // The range is slightly wider than the candidates' 40 to 64, so a fractional pitch near
        // either end still passes. NaN fails it too.
        if (! (pitch >= 39.0f && pitch <= 65.0f) || filled < historyNeeded)
            return {};
        // 880 is twice 440, so h is half a period: at 44100 Hz, pitch 57 gives 11025 / 440 = 25.06
        // samples.
        const float h = rate4 / (880.0f * std::exp2 ((pitch - 69.0f) / 12.0f));
        const auto now = MeasureSegments (h, 0.0f);
        const auto earlier = MeasureSegments (h, 0.039f * rate4);
        const auto earliest = MeasureSegments (h, 0.073f * rate4);

        // A small part of the past energy goes into both reference levels, so a past without one
        // of the parts cannot make its rise unbounded.
        const float energies = 0.023f * (earlier.energy + earliest.energy) + 1e-10f;
        const float residualLevel = 0.6f * earlier.residualRepeat + 0.4f * earliest.residualRepeat + energies;
        const float commonLevel = 0.6f * earlier.commonRepeat + 0.4f * earliest.commonRepeat + energies;

        OctaveFeaturePair pair;
        // Support grows with how consistently the non-repeating part recurs, how far it rose and
        // its share of the energy. A level equal to its reference adds 0.34 * ln 2 = 0.24 in the
        // middle term, a tenfold one about 0.82.
        pair.support = 0.6f * now.residualShare + 0.34f * std::log1p (now.residualRepeat / residualLevel)
                       + std::log1p (30.0f * now.residualRepeat / (now.energy + 1e-12f));
        pair.opposition = 0.4f * now.halfPeriodCorrelation
                          + 0.9f * std::log1p (6.0f * now.commonRepeat / (now.energy + 1e-12f))
                          + 0.28f * std::log1p (now.commonRepeat / commonLevel);
        return pair;
    }

    OctaveCandidateReport OctaveHistory::Examine (const OctaveCandidateList& list, const TrackerFrame& frame) const noexcept
    {
        OctaveCandidateReport report;
        report.list = list;
        const int32_t notes = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        for (int32_t i = 0; i < std::clamp (list.count, 0, TrackerFrame::kMaximumNotes); ++i)
        {
            const auto& candidate = list.candidates[static_cast<size_t> (i)];
            // Weaker candidates, and those with a NaN score, keep default features; entry i of
            // features still belongs to entry i of the list.
            if (! (candidate.score >= kStrongScore))
                continue;
            // The rounded note is only a fallback when no frame note has the key. The exact pitch
            // matters because 0.3 semitones changes the half period by about 1.7 percent, which
            // adds up over the periods compared.
            float pitch = static_cast<float> (candidate.lower);
            for (int32_t n = 0; n < notes; ++n)
                if (frame.notes[n].key == candidate.key)
                    pitch = frame.notes[n].pitch;
            report.features[static_cast<size_t> (i)] = MeasurePitch (pitch);
        }
        return report;
    }

    OctaveCandidateReport AnalyseOctaveCandidates (OctaveEvidence& evidence, OctaveHistory& history, bool keepHistory,
                                                   const TrackerFrame& frame) noexcept
    {
        // Scoring runs even without history, because it also advances the evidence's hop state and
        // note ages.
        const auto list = evidence.ScoreCandidates (frame);
        if (! keepHistory)
        {
            OctaveCandidateReport report;
            report.list = list;
            return report;
        }
        return history.Examine (list, frame);
    }
}
