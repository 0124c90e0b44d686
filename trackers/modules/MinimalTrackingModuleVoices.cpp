/*
 * Turns the four best keys into a winning hypothesis of one or two notes and carries the frame's
 * voices along with it. FormHypotheses values the candidates, ChooseHypothesis adds credit from
 * earlier hops and sets bestPitch and secondPitch, and UpdateVoices moves, drops or starts voices
 * from those two pitches. The stored hypotheses and the frame are the memory between hops, so the
 * three steps run once per hop in that order.
 */
#include "trackers/modules/MinimalTrackingModule.h"

#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t pairSteps = 11;
    constexpr float heldPitchRange = 0.2f;
    constexpr int32_t youngAge = 9;
    constexpr float strongestStart = 10000.0f;

    // Halves go up, as in the sweep's rounding, so the key of bestPitch finds the chainCount entry
    // of the candidate behind it. The clamp keeps the integer conversion in range.
    int32_t FlooredKey (float pitch)
    {
        return static_cast<int32_t> (std::floor (std::clamp (pitch, -1000.0f, 1000.0f) + 0.5f));
    }

    // Halves away from zero.
    int32_t NearestKey (float pitch)
    {
        return static_cast<int32_t> (std::lround (std::clamp (pitch, -1000.0f, 1000.0f)));
    }

    bool RefusedInterval (int32_t semitones)
    {
        return semitones == 0 || semitones == 7 || semitones == 12 || semitones == 19 || semitones == 24;
    }
}

float MinimalTrackingModule::Hypothesis::Sum() const
{
    float sum = 0.0f;
    for (int32_t i = 0; i < length; ++i)
        sum += pitches[i];
    return sum;
}

// Counts close pairs: {60, 64} against {60.4, 63.8} gives 2 and matches, while {60} against {60,
// 64} gives 1 and fails on the second length.
bool MinimalTrackingModule::Hypothesis::Matches (const Hypothesis& other) const
{
    int32_t close = 0;
    for (int32_t i = 0; i < length; ++i)
        for (int32_t j = 0; j < other.length; ++j)
            if (std::abs (pitches[i] - other.pitches[j]) < 1.0f)
                ++close;
    return close == length && close == other.length;
}

void MinimalTrackingModule::HypothesisMap::Insert (const Hypothesis& hypothesis)
{
    const float sum = hypothesis.Sum();
    int32_t at = 0;
    while (at < entries.size() && entries[at].Sum() < sum)
        ++at;
    if (at < entries.size() && entries[at].Sum() == sum)
    {
        entries[at].value = hypothesis.value;
        return;
    }
    if (! entries.push_back (hypothesis))
        return;
    // The new entry was appended at the end; the rotation moves it to its place in the order
    // without a second buffer.
    std::rotate (entries.begin() + at, entries.end() - 1, entries.end());
}

void MinimalTrackingModule::FormHypotheses (const TopFour& top, HypothesisMap& working)
{
    working.clear();
    // At most three single notes, then the six pairs of the four places. Unfilled places have
    // frequency 0, for which ScoreNotePair returns 0.
    for (int32_t i = 0; i < 3; ++i)
        if (top[i].score > 0.0f)
            working.Insert ({ 1, { TrackerPitch (top[i].frequency), 0.0f }, top[i].score });
    if (maxNotes < 2)
        return;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = i + 1; j < 4; ++j)
            if (const float value = ScoreNotePair (top[i].frequency, top[j].frequency); value > 0.0f)
                working.Insert ({ 2, { TrackerPitch (top[i].frequency), TrackerPitch (top[j].frequency) }, value });
}

float MinimalTrackingModule::ScoreNotePair (float fa, float fb)
{
    if (! (fa > 0.0f) || ! (fb > 0.0f))
        return 0.0f;

    float score = 0.0f;
    if (pairRatioRule == 1)
    {
        const float lo = std::min (fa, fb);
        const float hi = std::max (fa, fb);
        if (hi / lo < 1.05f)
            return 0.0f;
        float hL = 0.0f;
        float hH = 0.0f;
        for (int32_t step = 0; step < pairSteps; ++step)
        {
            const float nL = hL + lo;
            const float nH = hH + hi;
            float taken;
            if (nH > nL)
                taken = hL = nL;
            else
                taken = hH = nH;
            score += NormalisedLevel (SpectrumMagnitudeAt (taken)) - NormalisedLevel (SpectrumMagnitudeAt ((hL + hH) / 2.0f));
        }
        return score;
    }

    // Rounding to whole semitones comes first, so 6.6 semitones count as a fifth and are refused.
    const auto semitones = static_cast<int32_t> (std::floor (std::abs (TrackerPitch (fa) - TrackerPitch (fb)) + 0.5f));
    if (RefusedInterval (semitones))
        return 0.0f;
    float hA = 0.0f;
    float hB = 0.0f;
    float previous = 0.0f;
    // Walks both harmonic series in ascending order. For 400 and 500 Hz it takes 400, 500, 800,
    // 1000, 1200, 1500, 1600, 2000, 2000, 2400 and 2500; the repeated 2000 is its own midpoint and
    // adds nothing.
    for (int32_t step = 0; step < pairSteps; ++step)
    {
        const float nA = hA + fa;
        const float nB = hB + fb;
        float taken;
        if (nB > nA)
            taken = hA = nA;
        else
            taken = hB = nB;
        score += NormalisedLevel (SpectrumMagnitudeAt (taken)) - NormalisedLevel (SpectrumMagnitudeAt ((previous + taken) / 2.0f));
        previous = taken;
    }
    return score;
}

void MinimalTrackingModule::ChooseHypothesis (HypothesisMap& working)
{
    // The map is empty only before the first choice or after ClearTracking, as the empty list is
    // stored below. Values then fall far below 0, nothing wins or is kept, and a note can start on
    // the second hop at the earliest.
    const bool firstHop = hypotheses.empty();
    for (auto& h : working)
    {
        if (firstHop)
        {
            h.value -= 1000.0f;
            continue;
        }
        float bonus = -1000.0f;
        for (const auto& stored : hypotheses)
            if (stored.value > bonus)
                bonus = h.Matches (stored) ? stored.value : 0.0f;
        h.value += bonus;
    }

    const Hypothesis* best = nullptr;
    for (const auto& h : working)
        if (h.value > 0.0f && (best == nullptr || h.value > best->value))
            best = &h;
    bestPitch = best != nullptr ? best->pitches[0] : 0.0f;
    secondPitch = best != nullptr && best->length == 2 ? best->pitches[1] : 0.0f;

    // The decay bounds what persistence is worth: a lone hypothesis scoring 6 per hop at a decay
    // of 0.5 goes 6, 9, 10.5 and on towards 12.
    for (auto& h : working)
        h.value *= hypothesisDecay;
    hypotheses.clear();
    // Its value of 0 lifts the bonus from -1000 to at least 0 on the next hop, even when nothing
    // else was kept.
    hypotheses.Insert ({});
    for (const auto& h : working)
        if (h.value > 0.0f)
            hypotheses.Insert (h);
}

float MinimalTrackingModule::MeasureNoteHarmonics (float f, SkelmorFrame::Harmonic (*out)[harmonicCount])
{
    float sum = 0.0f;
    for (int32_t k = 1; k <= harmonicCount; ++k)
    {
        const float frequency = static_cast<float> (k) * f;
        const float level = SpectrumMagnitudeAt (frequency) * dynamicsGain;
        if (out != nullptr)
            (*out)[k - 1] = { frequency, level, level };
        sum += level;
    }
    return 200.0f * std::sqrt (std::max (sum, 0.0f));
}

void MinimalTrackingModule::UpdateVoices (const SkelmorFrame* host)
{
    if (host != nullptr)
        frame.msPerStep = host->msPerStep;

    const float u = bestPitch;
    const float w = secondPitch;
    const int32_t bestKey = FlooredKey (u);
    const int32_t secondKey = FlooredKey (w);
    const bool weakBest = chainCount[std::clamp (bestKey, 0, keyCount - 1)] <= 1;
    bool continuedAtBest = false;
    SkelmorFrame::Harmonic table[harmonicCount];

    // Voices that go on are moved down over those that end, which keeps their order.
    int32_t kept = 0;
    for (int32_t v = 0; v < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++v)
    {
        auto& voice = frame.voices[v];
        const float c = voice.NewestPitch();
        const float fc = TrackerFrequency (c);
        const int32_t nearest = NearestKey (c);
        // Asks whether the harmonics support the voice's own pitch better than one about 0.7
        // semitone higher.
        const bool peak = MeasureNoteHarmonics (fc, nullptr) > MeasureNoteHarmonics (1.04f * fc, nullptr);
        const bool young = voice.age <= youngAge;

        float pitch;
        float inputPitch;
        float strength;
        if (jitterRemoval != 0 && weakBest && (std::abs (c - u) < heldPitchRange || (nearest == bestKey && peak)))
        {
            pitch = c;
            inputPitch = voice.inputPitch;
            strength = MeasureNoteHarmonics (fc, &table);
            continuedAtBest = true;
        }
        else if (std::abs (c - u) < heldPitchRange || ((peak || young) && nearest == bestKey))
        {
            pitch = inputPitch = u;
            strength = MeasureNoteHarmonics (TrackerFrequency (u), &table);
            continuedAtBest = true;
        }
        else if (std::abs (c - w) < heldPitchRange || ((peak || young) && nearest == secondKey))
        {
            pitch = inputPitch = w;
            strength = MeasureNoteHarmonics (TrackerFrequency (w), &table);
        }
        else
        {
            // Neither pitch continues this voice, so it is not kept and ends here.
            continue;
        }

        UpdateVoice (voice, inputPitch, pitch, strength, HarmonicTableBrightness (table));
        std::copy (std::begin (table), std::end (table), std::begin (voice.harmonics));
        if (kept != v)
            frame.voices[kept] = voice;
        ++kept;
    }
    frame.count = kept;

    // Only bestPitch can start a voice; secondPitch can just continue one.
    if (continuedAtBest || ! (u > 0.0f))
        return;
    // The id is taken before the checks below, so a refused start leaves a gap in the numbering.
    const int32_t nid = NextNoteId.fetch_add (1);
    const float strength = MeasureNoteHarmonics (TrackerFrequency (u), &table);
    if (! (strength > 0.0f && strength <= strongestStart) || bestKey < 2 || bestKey > 127
        || frame.count > SkelmorFrame::admissionLimit)
        return;
    auto& voice = frame.voices[frame.count++];
    InitVoice (voice, nid, bestKey, false, -1, static_cast<float> (bestKey), strength, 0.5f);
    UpdateVoice (voice, u, u, std::min (strength, 1000.0f), HarmonicTableBrightness (table));
    std::copy (std::begin (table), std::end (table), std::begin (voice.harmonics));
    // Set last, so a new voice leaves its first hop with age 1 whatever the calls above did to it.
    voice.age = 1;
}
