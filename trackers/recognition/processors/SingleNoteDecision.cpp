/*
 * Chooses between continuing the voice closest in pitch and starting a new one. That voice's
 * newest pitch seeds a measurement, the period match sharpens it, and the result is checked
 * against the note's age and then against the voice's pitch history. A check that fails returns
 * the default outcome, which asks for a new voice; only the last return continues one. The frame
 * is read and not changed: the voice update pushes the returned pitch and ratio into the histories
 * that later decisions read.
 */
#include "trackers/recognition/processors/SingleNoteDecision.h"

#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/processors/ExplainedEnergyRatio.h"
#include "trackers/recognition/processors/UpdateTrackedVoices.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float kFarthestVoice = 48.0f;
    constexpr float kVoicePitchTolerance = 0.04f;
    constexpr float kFarthestMeasurement = 4.0f;
    constexpr float kAnyCellTolerance = 5000.0f;
    constexpr int32_t kRestrikeAgeCap = 10;
    constexpr float kSteady = 0.2f;
    constexpr float kContinuesWithin = 1.67f;
    constexpr float kNeighbourNoteBeyond = 0.8f;
    constexpr float kRatioDip = 0.8f;
    constexpr int32_t kFirstPlace = 2;
    constexpr int32_t kLastPlace = 7;
    constexpr int32_t kFirstPlaceNeedingDip = 5;

    // Ranges from -0.5 up to 0.5: 52.3 gives 0.3 and 52.7 gives -0.3.
    float OffsetFromSemitone (float pitch) noexcept
    {
        return pitch - std::floor (pitch + 0.5f);
    }

    // The ratio dipped between place c and now: the lowest of the ratios 1 to c - 1 places back is below 0.8 of
    // the larger of the current ratio and the ratio c places back.
    bool RatioDipped (const SkelmorFrame::Voice& voice, int32_t c, float explained) noexcept
    {
        float lowest = HistoryValue (voice.aux, voice.auxHead, 1);
        for (int32_t m = 2; m < c; ++m)
            lowest = std::min (lowest, HistoryValue (voice.aux, voice.auxHead, m));
        return lowest / std::max (explained, HistoryValue (voice.aux, voice.auxHead, c)) < kRatioDip;
    }
}

SingleNoteOutcome DecideSingleNote (const SkelmorFrame& frame, int32_t note, const uint8_t (&ages)[92],
                                    const SalienceAnalysis& analysis, int32_t sampleRate,
                                    std::span<const float> history) noexcept
{
    int32_t nearest = -1;
    float nearestDistance = kFarthestVoice;
    for (int32_t v = 0; v < frame.count; ++v)
    {
        const float distance = std::abs (static_cast<float> (note) - frame.voices[v].NewestPitch());
        if (distance < nearestDistance)
        {
            nearest = v;
            nearestDistance = distance;
        }
    }
    if (nearest < 0)
        return {};

    const auto& voice = frame.voices[nearest];
    const float current = voice.NewestPitch();
    const auto measured = MeasureNotePitch (analysis, current, kVoicePitchTolerance);
    // A p1 of 0 marks a failed measurement. A voice at 52 is then 52 semitones away from it, so
    // the history check below starts a new note.
    const float p1 = std::abs (measured.pitch - static_cast<float> (note)) > kFarthestMeasurement
                         ? 0.0f
                         : RefinePitchByPeriod (measured.pitch, history, sampleRate);
    const float q = p1 > 0.0f ? p1 : MeasureNotePitch (analysis, static_cast<float> (note), kAnyCellTolerance).pitch;
    const float explained = ExplainedEnergyRatio (analysis, NoteBit (static_cast<int32_t> (std::floor (q + 0.5f))));

    // The cap lets a long voice go on: at voice age 30 and note age 10 the test 10 > 10 fails and
    // the voice may continue, while note age 1 starts a new one.
    if (std::min (voice.age, kRestrikeAgeCap) > ages[note])
        return {};

    const auto past = [&] (int32_t c) { return HistoryValue (voice.pitch, voice.pitchHead, c); };
    const bool moving = std::abs (p1 - current) >= kSteady;
    const float offset = OffsetFromSemitone (p1);
    // With earlier pitches at 52.0, a steady 53.05 is 1.05 away at nearly the same offset and
    // counts as a fret change, while a steady 53.4 has an offset of 0.4 and continues. Place c + 1
    // is read too, so the loop looks up to 8 places back.
    for (int32_t c = kFirstPlace; c <= kLastPlace; ++c)
    {
        const float distance = std::abs (past (c) - p1);
        if (distance > kContinuesWithin)
            return {};
        if (moving)
            continue;
        // A steady earlier note about a semitone away, at the same offset from its semitone: a fret change.
        const bool fretChange = distance > kNeighbourNoteBeyond && std::abs (past (c) - past (c + 1)) < kSteady
                                && std::abs (OffsetFromSemitone (past (c)) - offset) < kSteady
                                && (c < kFirstPlaceNeedingDip || RatioDipped (voice, c, explained));
        if (fretChange)
            return {};
    }
    return { false, nearest, q, explained };
}
