/*
 * Carries the voices of a frame from one hop to the next. Voices are first marked as held, with a
 * freshly measured pitch, or left unmarked; unmarked ones are then removed, held ones get their
 * histories and harmonic frequencies, and new or restruck notes are appended. Only after that do
 * ages advance, strings get reassigned and levels follow, because the level rules depend on the
 * new age. Pitch comes from the salience cells and can be sharpened by matching the input history
 * against a delayed copy of itself.
 */
#include "trackers/recognition/processors/UpdateTrackedVoices.h"

#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/processors/AssignStrings.h"
#include "trackers/recognition/processors/SingleNoteDecision.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t kCells = SalienceAnalysis::kNoteCount;
    constexpr float kHeldNoteTolerance = 0.04f;
    constexpr int32_t kVoiceRestrikeAgeCap = 10;
    constexpr float kGeneralPathFourthValue = -5.0f;
    constexpr float kNewVoicePressure = 100.0f;
    constexpr float kNewVoiceBrightness = 0.5f;
    constexpr int32_t kLevelsOnlyFallFromAge = 6;
    constexpr float kLevelFloorFactor = 0.9f;
    constexpr float kPressurePerLevel = 10.0f;
    constexpr int32_t kPeriodTerms = 512;
    constexpr int32_t kPeriodLanes = 8;
    constexpr float kNoPeriodMatch = 100000.0f;

    bool InCells (int32_t cell) noexcept { return cell >= 0 && cell < kCells; }

    // Maps 440 Hz to 69: 440 / 6.875 is 64, whose log2 is 6, and 12 * 6 - 3 = 69.
    float PitchOfFrequency (double frequency) noexcept
    {
        return static_cast<float> (12.0 * std::log2 (frequency / 6.875) - 3.0);
    }

    // The clamp comes before the cast because converting a float beyond the range of int32_t is
    // undefined; the logarithm of a zero frequency, for one, is minus infinity.
    int32_t NearestKey (float pitch) noexcept
    {
        return static_cast<int32_t> (std::floor (std::clamp (pitch, -1000.0f, 1000.0f) + 0.5f));
    }

    // A view into the transform's own buffer, not a copy, so it holds only while that buffer stays
    // unchanged.
    std::span<const float> InputHistory (const GuitarSpectrumProcessor& spectrumProcessor) noexcept
    {
        const auto& history = spectrumProcessor.stft->history();
        return { history.data(), history.count() };
    }

    // Closes the gap and keeps the order, so index names the following voice afterwards.
    void RemoveVoice (SkelmorFrame& frame, int32_t index) noexcept
    {
        std::move (frame.voices + index + 1, frame.voices + frame.count, frame.voices + index);
        --frame.count;
    }

    // Levels copy the measurement at age 1, can only rise until age 5, and from age 6 can only
    // fall, by at most a tenth per hop: a level of 1.0 measured at 0.5 becomes 0.9, and measured
    // at 2.0 it stays 1.0. Partial 0 is not used, so harmonic h reads partial h + 1. In monophonic
    // mode the key comes from the sounding pitch, since a bent voice is continued under the key it
    // started with.
    void UpdateLevelsAndPressure (SkelmorFrame::Voice& voice, const float (&partials)[92][12], int32_t monophonic)
    {
        const int32_t k = monophonic != 0 ? NearestKey (voice.NewestPitch()) : voice.key;
        if (k < kNoteMaskLowestNote || k > kNoteMaskHighestNote)
            return;
        float sum = 0.0f;
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
        {
            float& level = voice.harmonics[h].level;
            const float measured = partials[k][h + 1];
            if (voice.age <= 1)
                level = measured;
            else if (voice.age < kLevelsOnlyFallFromAge)
                level = std::max (level, measured);
            else
                level = std::max (kLevelFloorFactor * level, std::min (level, measured));
            sum += level;
        }
        const float pressure = kPressurePerLevel * sum;
        PushHistory (voice.pressure, voice.pressureHead, pressure);
        if (voice.age == 1)
            voice.strike = pressure;
    }
}

PitchMeasurement MeasureNotePitch (const SalienceAnalysis& analysis, float pitch, float tolerance) noexcept
{
    const float nominal = PitchToFrequency (pitch);
    const int32_t k = NearestKey (pitch);
    float candidate = 0.0f;
    float best = 0.0f;
    bool first = true;
    // The order matters: the note's own cell comes first, and neighbours must then beat its
    // salience.
    for (const int32_t cell : { k, k + 1, k - 1 })
    {
        const bool own = first;
        // Cleared before the checks, so a neighbour does not inherit the own cell's privilege when
        // that cell is out of range or out of tolerance.
        first = false;
        if (! InCells (cell))
            continue;
        const float frequency = analysis.fundamentalBin[cell] * analysis.binWidthHz;
        // The tolerance is relative: 0.04 is about 0.7 semitones. Written as a negation, the test
        // also skips a cell whose ratio is not a number.
        if (! (std::abs (1.0f - frequency / nominal) < tolerance))
            continue;
        // The note's own cell is taken whatever its salience; a neighbour only when stronger.
        if (own || analysis.salience[cell] > best)
        {
            candidate = frequency;
            best = analysis.salience[cell];
        }
    }
    if (candidate == 0.0f)
        return {};
    if (candidate < 1.0f)
        return { 0.0f, best };
    return { PitchOfFrequency (candidate), best };
}

float RefinePitchByPeriod (float pitch, std::span<const float> history, int32_t sampleRate) noexcept
{
    const auto n = static_cast<int32_t> (history.size());
    if (n < kPeriodTerms)
        return pitch;
    const float period = static_cast<float> (sampleRate) / PitchToFrequency (pitch);
    if (! std::isfinite (period) || ! (period > 0.0f))
        return pitch;
    // Spanning several periods makes one sample of lag a finer step in pitch. At 44100 Hz, a 110
    // Hz note has a period of 400.9 samples; with 4096 samples of history that gives 2048 / 408.9,
    // so 5 periods, a centre of 2005 and a reach of 40. The 1.0e6 limit keeps the cast in range
    // for tiny periods.
    const auto periods = static_cast<int32_t> (std::min (1.0e6f, (static_cast<float> (n) * 0.5f) / (period * 1.02f)));
    if (periods == 0)
        return pitch;

    const float span = period * static_cast<float> (periods);
    const auto centre = static_cast<int32_t> (std::floor (span + 0.5f));
    const auto reach = static_cast<int32_t> (std::floor (0.02f * span + 0.5f));
    // The compared stretch and its lagged copy must both lie inside the history.
    const int32_t firstLag = std::max (1, centre - reach);
    // At lag n - 512 the oldest sample read is history[0]; one lag more would read before the
    // buffer.
    const int32_t lastLag = std::min (centre + reach, n - kPeriodTerms);
    const float* newest = history.data() + n - 1;
    // Silence matches itself at every lag; the first lag would win and invent a pitch.
    if (std::all_of (newest - (kPeriodTerms - 1), newest + 1, [] (float x) { return x == 0.0f; }))
        return pitch;

    int32_t chosen = 0;
    float bound = kNoPeriodMatch;
    // The strict comparison keeps the shortest lag among equals, which relies on lags being
    // offered in ascending order.
    const auto consider = [&] (float distance, int32_t lag) {
        if (distance < bound)
        {
            bound = distance;
            chosen = lag;
        }
    };
    int32_t lag = firstLag;
    // Neighbouring lags side by side, each summed in the same order as on its own, so that the sums vectorise.
    for (; lag + kPeriodLanes - 1 <= lastLag; lag += kPeriodLanes)
    {
        float distance[kPeriodLanes] {};
        for (int32_t m = 0; m < kPeriodTerms; ++m)
            for (int32_t j = 0; j < kPeriodLanes; ++j)
            {
                const float difference = newest[-m] - newest[-m - lag - j];
                distance[j] += difference * difference;
            }
        for (int32_t j = 0; j < kPeriodLanes; ++j)
            consider (distance[j], lag + j);
    }
    // Takes the lags left over from the blocks of eight: lags 1965 to 2045 are 81, so ten blocks
    // and one single lag.
    for (; lag <= lastLag; ++lag)
    {
        float distance = 0.0f;
        for (int32_t m = 0; m < kPeriodTerms; ++m)
        {
            const float difference = newest[-m] - newest[-m - lag];
            distance += difference * difference;
        }
        consider (distance, lag);
    }
    // Without a usable lag (a signal too loud for the bound, or a history too short for the lags) the pitch stays.
    if (chosen == 0)
        return pitch;

    // The lag covers several periods, so it is divided back to one: lag 2010 over 5 periods is 402
    // samples, or 109.7 Hz at 44100.
    const float frequency = static_cast<float> (sampleRate) / (static_cast<float> (chosen) / static_cast<float> (periods));
    return frequency < 1.0f ? 0.0f : PitchOfFrequency (frequency);
}

void UpdateTrackedVoices (SkelmorFrame& frame, NoteMask noteMask, const uint8_t (&ages)[92], int32_t monophonic,
                          int32_t followPitch, double binWidthHz, const SalienceAnalysis& analysis,
                          const float (&partials)[92][12], int32_t sampleRate,
                          const GuitarSpectrumProcessor& spectrumProcessor) noexcept
{
    frame.count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    const int32_t entryCount = frame.count;
    const auto history = InputHistory (spectrumProcessor);

    bool held[kCells] = {};
    float heldPitch[kCells] = {};
    NoteMask newNotes = 0;
    bool restruck[kCells] = {};
    // Stays in place unless a single note continues a voice, and goes into the aux history, where
    // the single-note decision later looks for dips in the ratio.
    float fourthValue = kGeneralPathFourthValue;

    const auto hold = [&] (int32_t key, float pitch) {
        if (InCells (key))
        {
            held[key] = true;
            heldPitch[key] = pitch;
        }
    };

    const int32_t noteCount = CountBits64 (noteMask);
    // An empty mask holds nothing here, so every voice ends below. Two or more notes take the
    // general path even in monophonic mode.
    if (monophonic > 0 && noteCount <= 1)
    {
        if (noteCount == 1)
        {
            const int32_t note = kNoteMaskLowestNote + std::countr_zero (noteMask);
            const auto outcome = DecideSingleNote (frame, note, ages, analysis, sampleRate, history);
            if (outcome.startNote)
            {
                newNotes = noteMask;
            }
            else
            {
                // Held under the voice's own key, not the recognised note: a voice on 52 bent to
                // 53 remains the voice of key 52.
                hold (frame.voices[outcome.voice].key, outcome.pitch);
                fourthValue = outcome.explained;
            }
        }
    }
    else
    {
        for (int32_t v = 0; v < frame.count; ++v)
        {
            const int32_t key = frame.voices[v].key;
            if (! HasNote (noteMask, key))
                continue;
            float pitch = MeasureNotePitch (analysis, static_cast<float> (key), kHeldNoteTolerance).pitch;
            // Several notes sounding together have no common short period to match, so the
            // refinement is kept for a frame that entered with one voice.
            if (entryCount == 1)
                pitch = RefinePitchByPeriod (pitch, history, sampleRate);
            hold (key, pitch);
        }
        for (int32_t key = kNoteMaskLowestNote; key <= kNoteMaskHighestNote; ++key)
            if (HasNote (noteMask, key) && ! held[key])
                newNotes |= NoteBit (key);
        for (int32_t v = 0; v < frame.count; ++v)
        {
            const auto& voice = frame.voices[v];
            const int32_t k = followPitch > 0 ? NearestKey (voice.NewestPitch()) : voice.key;
            // A note the best hypothesis holds as younger than the voice is struck again when it is a fresh attack,
            // or when it began a restrike span after the voice did. Otherwise it is the same pluck, admitted a few
            // hops later by the hypothesis now best, and restarting the voice would cut the note.
            const int32_t noteAge = ages[k];
            // Voice ages are still those of the previous hop. A voice of age 20 against a note of
            // age 5 is 15 hops older and restarts; at voice age 12 the gap of 7 leaves it running.
            const bool freshAttack = noteAge == 1 && voice.age > 1;
            const bool laterPluck = noteAge < kVoiceRestrikeAgeCap && voice.age - noteAge >= kVoiceRestrikeAgeCap;
            if (HasNote (noteMask, k) && (freshAttack || laterPluck) && InCells (voice.key))
                restruck[voice.key] = true;
        }
    }

    bool changed = false;
    // The index stays put after a removal, because the next voice has moved into that place.
    for (int32_t v = 0; v < frame.count;)
    {
        const int32_t key = frame.voices[v].key;
        if (InCells (key) && held[key])
        {
            ++v;
            continue;
        }
        RemoveVoice (frame, v);
        changed = true;
    }

    for (int32_t v = 0; v < frame.count; ++v)
    {
        auto& voice = frame.voices[v];
        // Needs the removal pass before it: only held voices remain, so each key is a valid index
        // and has a pitch. Voices added below miss this pass and start with the pitch given to
        // InitVoice.
        PushHistory (voice.pitch, voice.pitchHead, heldPitch[voice.key]);
        PushHistory (voice.aux, voice.auxHead, fourthValue);

        const int32_t k = NearestKey (voice.NewestPitch());
        int32_t strongest = -1;
        for (const int32_t cell : { k, k + 1, k - 1 })
            if (InCells (cell) && (strongest < 0 || analysis.salience[cell] > analysis.salience[strongest]))
                strongest = cell;
        if (strongest < 0)
            continue;
        const auto fundamental = static_cast<float> (analysis.fundamentalBin[strongest] * binWidthHz);
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            voice.harmonics[h].frequency = fundamental * static_cast<float> (h + 1);
    }

    for (int32_t key = kNoteMaskLowestNote; key <= kNoteMaskHighestNote; ++key)
    {
        if (! HasNote (newNotes, key) && ! restruck[key])
            continue;
        // The voice may already be gone: with followPitch its sounding pitch can match the mask
        // while its own key does not, and then it was not held.
        if (restruck[key])
        {
            const auto* first = std::find_if (frame.voices, frame.voices + frame.count,
                                              [key] (const SkelmorFrame::Voice& voice) { return voice.key == key; });
            if (first != frame.voices + frame.count)
                RemoveVoice (frame, static_cast<int32_t> (first - frame.voices));
        }
        const int32_t id = NextNoteId.fetch_add (1);
        // The count is tested before it grows, so a frame can reach admissionLimit + 1 voices. An
        // id is used up even when the note finds no room.
        if (frame.count <= SkelmorFrame::admissionLimit)
        {
            auto& voice = frame.voices[frame.count++];
            InitVoice (voice, id, key, false, -1, static_cast<float> (key), kNewVoicePressure, kNewVoiceBrightness);
            // The loop below raises this to 1, the age at which levels are copied and the strike
            // is set.
            voice.age = 0;
        }
        changed = true;
    }

    for (int32_t v = 0; v < frame.count; ++v)
        ++frame.voices[v].age;

    if (changed)
        AssignStrings (frame);

    for (int32_t v = 0; v < frame.count; ++v)
        UpdateLevelsAndPressure (frame.voices[v], partials, monophonic);
}
