/*
 * Turns the current notes into voices with lasting ids and publishes the frame. Notes are handled
 * first, because UpdateVoiceById takes one update per id and hop, and only they may start a voice;
 * candidates then refresh what is left. The voices live in workingFrame, so nothing done to the
 * returned outputFrame carries over into the next hop.
 */
#include "trackers/bass/Level1Analysis.h"

#include <algorithm>
#include <cmath>
#include <span>

void Level1Analysis::MeasureVoice (float f, float& pressure, float& brightness) const
{
    SkelmorFrame::Voice scratch;
    double sum = 0.0;
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        auto& harmonic = scratch.harmonics[k - 1];
        harmonic.frequency = (double) k * f;
        const int32_t b = Bin ((float) k * f);
        if (b >= 0 && b <= binCount - 1)
        {
            harmonic.level = harmonic.rawLevel = wideSpectrum[(size_t) b] / 100.0f;
            sum += harmonic.level;
        }
    }
    // Levels that add up to 0.01 give 0.1 * 140 = 14; harmonics outside the grid add nothing.
    pressure = (float) (std::sqrt (sum) * 140.0);
    brightness = VoiceBrightness (scratch);
}

SkelmorFrame::Voice* Level1Analysis::FindVoice (int32_t nid)
{
    for (int32_t v = 0; v < workingFrame.count; ++v)
        if (workingFrame.voices[v].nid == nid)
            return &workingFrame.voices[v];
    return nullptr;
}

int32_t Level1Analysis::MatchVoice (float q, float f) const
{
    const SkelmorFrame::Voice* nearest = nullptr;
    float distance = 48.0f;
    for (int32_t v = 0; v < workingFrame.count; ++v)
    {
        const auto& voice = workingFrame.voices[v];
        const float d = std::abs (voice.NewestPitch() - q);
        if (d < distance)
        {
            distance = d;
            nearest = &voice;
        }
    }
    if (nearest == nullptr)
        return 0;
    // The nearest voice still has to lie within 2 percent, about a third of a semitone; 0 means
    // none, which is why UpdateVoiceById ignores ids below 1.
    const auto frequency = (float) NoteFrequency (nearest->NewestPitch());
    return (double) Ratio (f, frequency) < 1.02 ? nearest->nid : 0;
}

void Level1Analysis::UpdateVoiceById (int32_t nid, float q, float pressure, float brightness)
{
    if (nid < 1 || std::find (updatedIds.begin(), updatedIds.end(), nid) != updatedIds.end())
        return;
    SkelmorFrame::Voice* voice = FindVoice (nid);
    if (voice == nullptr)
        return;
    UpdateVoice (*voice, q, q, pressure, brightness);
    updatedIds.push_back (nid);
}

void Level1Analysis::OutputVoices()
{
    updatedIds.clear();

    for (const float f : currentNotes)
    {
        const float q = Note (f);
        float pressure = 0.0f;
        float brightness = 0.0f;
        MeasureVoice (f, pressure, brightness);

        int32_t nid = workingFrame.count > 0 ? MatchVoice (q, f) : 0;
        if (nid == 0)
        {
            nid = NextNoteId.fetch_add (1);
            const auto key = (int32_t) std::floor (q + 0.5f);
            // The negated comparison refuses NaN as well as zero. The id is already drawn, so a
            // refused note leaves a gap in the numbering.
            const bool refused = workingFrame.count >= 8 || ! (pressure > 0.0f) || pressure > 10000.0f || key < 2
                                 || key > 127;
            if (refused)
                continue;
            auto& voice = workingFrame.voices[workingFrame.count++];
            // The voice starts on the whole key; the update below gives it the exact pitch and
            // enters its id in updatedIds.
            InitVoice (voice, nid, key, false, -1, (float) key, pressure, 0.5f);
            voice.age = 0;
        }
        UpdateVoiceById (nid, q, pressure, brightness);
    }

    // A candidate on a voice's pitch keeps it sounding, though it never starts one.
    for (const Candidate& candidate : candidates)
    {
        const float q = Note (candidate.frequency);
        const int32_t nid = MatchVoice (q, candidate.frequency);
        if (nid == 0)
            continue;
        float pressure = 0.0f;
        float brightness = 0.0f;
        MeasureVoice (candidate.frequency, pressure, brightness);
        UpdateVoiceById (nid, q, pressure, brightness);
    }

    // A voice touched by neither a note nor a candidate in this hop is not in this list.
    KeepListedVoices (workingFrame, std::span<const int32_t> (updatedIds.data(), (size_t) updatedIds.size()));

    outputFrame.count = workingFrame.count;
    std::copy (workingFrame.voices, workingFrame.voices + SkelmorFrame::voiceCapacity, outputFrame.voices);
    outputFrame.controllers = workingFrame.controllers;
    outputFrame.msPerStep = workingFrame.msPerStep;
    outputFrame.flags = 256;

    // Fills the oldest entry first so that no curve is overwritten before it has been copied.
    for (int32_t h = historyHops - 1; h > 0; --h)
        templateHistory[(size_t) h] = templateHistory[(size_t) h - 1];
    templateHistory[0] = wideTemplate;
}
