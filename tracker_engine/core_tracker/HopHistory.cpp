/*
 * Keeps per-hop results in a ring and turns them into the 64 inputs of the admission network.
 * Append must run before BuildFeatures in a hop, because the newest record is taken as the present
 * and the lags count back from it. Features are measured against the newest monophonic pitch and
 * the level floor, and most are squeezed into a fixed range. Slots are addressed relative to
 * index, which stands on the oldest record.
 */
#include "tracker_engine/core_tracker/HopHistory.h"

#include <algorithm>
#include <cmath>

namespace
{
    // NaN fails both comparisons and is passed through.
    float Bounded (float x) noexcept { return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x; }

    float Flag (bool b) noexcept { return b ? 1.0f : 0.0f; }

    // A note's entry in a record, or -1 outside notes 40 to 88.
    int32_t EntryOf (int32_t note) noexcept
    {
        const int32_t entry = note - HopRecord::kLowestNote;
        return entry >= 0 && entry < HopRecord::kNotes ? entry : -1;
    }
}

HopHistory::HopHistory (const GuitarTrackerConfig& completed)
    : configuration (completed), levelFloor (std::pow (10.0f, completed.levelFloorDb / 20.0f))
{
}

void HopHistory::Clear() noexcept
{
    records.fill ({});
    index = 0;
}

void HopHistory::Append (const MonophonicPitchEstimate& mono,
                         const std::array<NoteScore, LearnedAdmissionScorer::kTableNotes>& scores,
                         const CoreFrame& frame) noexcept
{
    auto& r = records[static_cast<size_t> (index)];
    r.monoResult = mono;
    r.frameCount = frame.count;
    // Zeroed first so that a hop with fewer notes keeps no pitches from the record it overwrites.
    r.framePitch.fill (0.0f);
    for (int32_t k = 0; k < std::min (frame.count, CoreFrame::kMaximumNotes); ++k)
        r.framePitch[static_cast<size_t> (k)] = frame.notes[k].pitch;
    for (size_t j = 0; j < static_cast<size_t> (HopRecord::kNotes); ++j)
    {
        // The score table is indexed by MIDI note, the record from note 40: entry 0 is scores[40].
        const auto& score = scores[j + HopRecord::kLowestNote];
        r.noteScore[j] = score.score;
        r.noteSecondScore[j] = score.secondScore;
        r.noteReleased[j] = score.released & 1;
    }
    index = (index + 1) % kRecords;
}

std::array<int32_t, 4> HopHistory::LagHops() const noexcept
{
    std::array<int32_t, 4> hops {};
    const double seconds[] { 0.005, 0.01, 0.02, 0.04 };
    for (size_t g = 0; g < 4; ++g)
    {
        // At 48000 Hz and hops of 128 the lags come to 2, 4, 8 and 15 hops. The upper bound keeps
        // a lag from reaching round the ring to the newest record.
        const auto k = static_cast<int32_t> (std::round (seconds[g] * configuration.sampleRate / configuration.hopSize));
        hops[g] = k < 2 ? 1 : std::min (k, kRecords - 1);
    }
    return hops;
}

AdmissionFeatures& HopHistory::BuildFeatures (AdmissionFeatures& x) const noexcept
{
    // Adding 128 modulo 129 steps back one slot, 127 two slots, without a negative operand.
    const auto& N = records[static_cast<size_t> ((index + 128) % kRecords)];
    const auto& B = records[static_cast<size_t> ((index + 127) % kRecords)];
    const auto& mono = N.monoResult;
    const float P = mono.pitch;
    const float F = levelFloor;
    const float rounded = std::round (P);
    // The negated test sends NaN to 40 as well, so n stays within 40..88 and i is a valid entry.
    const int32_t n = ! (rounded >= 41.0f) ? 40 : rounded > 88.0f ? 88 : static_cast<int32_t> (rounded);
    const auto i = static_cast<size_t> (n - HopRecord::kLowestNote);

    x[0] = Bounded ((P - 64.0f) / 24.0f);
    x[1] = Bounded (2.0f * (P - static_cast<float> (n)));
    x[2] = mono.clarity;
    x[3] = mono.peak;
    x[4] = mono.harmonicity;
    // The lower bound of a ten-thousandth of the floor avoids the logarithm of zero and lands
    // exactly on -1: four decades times 0.25. A level equal to the floor gives 0.
    x[5] = Bounded (0.25f * std::log10 (std::max (0.0001f * F, mono.windowLevel) / F));
    x[6] = Bounded (0.25f * std::log10 (std::max (0.0001f * F, mono.hopLevel) / F));
    x[7] = Flag (mono.voiced);
    x[8] = N.noteScore[i];
    x[9] = N.noteSecondScore[i];
    x[10] = N.noteReleased[i];
    x[11] = static_cast<float> (N.frameCount) / 6.0f;
    // Starting at 12 caps the distance at an octave, so a hop without notes gives x[12] = 1 and
    // x[13] = 0.
    float nearest = 12.0f;
    for (int32_t k = 0; k < std::min (N.frameCount, 6); ++k)
        nearest = std::min (nearest, std::abs (N.framePitch[static_cast<size_t> (k)] - P));
    x[12] = nearest / 12.0f;
    x[13] = Flag (nearest < 0.65f);
    x[14] = B.monoResult.voiced ? Bounded ((P - B.monoResult.pitch) / 12.0f) : 0.0f;
    x[15] = Bounded (0.5f * std::log10 (std::max (0.01f * F, mono.windowLevel) / std::max (0.01f * F, mono.hopLevel)));

    const int32_t offsets[] { -24, -19, -12, -7, -2, -1, 1, 2, 7, 12, 19, 24 };
    for (size_t o = 0; o < 12; ++o)
    {
        // Neighbours outside notes 40 to 88 read as score 0: for n = 40 all six downward offsets
        // do.
        const int32_t entry = EntryOf (n + offsets[o]);
        x[16 + o] = entry >= 0 ? N.noteScore[static_cast<size_t> (entry)] : 0.0f;
    }
    float farthest = 0.0f;
    float sum = 0.0f;
    int32_t aboveHalf = 0;
    int32_t aboveNine = 0;
    for (int32_t j = 0; j < HopRecord::kNotes; ++j)
    {
        const float score = N.noteScore[static_cast<size_t> (j)];
        // The note itself and its neighbours up to two semitones away are left out, so this is the
        // strongest rival score.
        if (std::abs (HopRecord::kLowestNote + j - n) > 2)
            farthest = std::max (farthest, score);
        sum += score;
        aboveHalf += score > 0.5f ? 1 : 0;
        aboveNine += score > 0.9f ? 1 : 0;
    }
    x[28] = farthest;
    x[29] = std::min (1.0f, sum / 6.0f);
    x[30] = std::min (1.0f, static_cast<float> (aboveHalf) / 6.0f);
    x[31] = std::min (1.0f, static_cast<float> (aboveNine) / 6.0f);

    const auto lags = LagHops();
    for (size_t g = 0; g < 4; ++g)
    {
        // A lag is at most 128, so the sum before the modulo cannot go negative.
        const auto& L = records[static_cast<size_t> ((index + 128 - lags[g]) % kRecords)];
        const auto& old = L.monoResult;
        float* group = x.data() + 32 + 8 * g;
        group[0] = Flag (old.voiced);
        group[1] = old.clarity;
        group[2] = old.voiced ? Bounded ((P - old.pitch) / 12.0f) : 0.0f;
        // Half the log ratio of the two window levels: ten times louder than then gives 0.5. Both
        // levels are raised to a hundredth of the floor first, so silence on both sides gives 0.
        group[3] = Bounded (0.5f * std::log10 (std::max (0.01f * F, mono.windowLevel) / std::max (0.01f * F, old.windowLevel)));
        group[4] = L.noteScore[i];
        group[5] = L.noteSecondScore[i];
        group[6] = old.harmonicity;
        group[7] = Flag (old.voiced && std::abs (P - old.pitch) < 0.35f);
    }
    return x;
}
