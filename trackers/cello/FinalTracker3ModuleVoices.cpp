/*
 * Turns chosen notes into sounding voices in two stages linked by voice ids. UpdateVoices works on
 * workingFrame: a chosen note continues, restarts or fails to sustain the voice it matches, or may
 * add a voice under a fresh id, and the frame is then thinned to the allowed number. ConfirmVoices
 * carries the result to outputFrame by id, so it sees the current notes only after UpdateVoices
 * has run. Both clear channel.keptIds on entry and use it as their list of survivors, so nothing
 * in it passes from one to the other.
 */
#include "trackers/cello/FinalTracker3Module.h"

#include "trackers/highway/DFTModule.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float highestVoiceHz = 3000.0f;

    float Ratio (float a, float b)
    {
        return std::max (a, b) / std::min (a, b);
    }

    float RoundedNote (float pitch)
    {
        return std::floor (pitch + 0.5f);
    }

    float Pressure (const SkelmorFrame::Voice& voice)
    {
        return std::max (voice.NewestPressure(), 1.0f);
    }

    // Compacts the frame in place and keeps the order of the survivors: ids 5, 7, 9 without 7
    // become 5, 9 with a count of 2. Entries past the new count keep stale data, so count alone
    // decides what is valid.
    template <typename Keep>
    void KeepVoices (SkelmorFrame& frame, Keep&& keep)
    {
        int32_t kept = 0;
        for (int32_t i = 0; i < frame.count; ++i)
            if (keep (frame.voices[i]))
            {
                if (kept != i)
                    frame.voices[kept] = frame.voices[i];
                ++kept;
            }
        frame.count = kept;
    }

    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // Copies one step of a detected voice into an output voice with the same id. Pressure is held
    // to at least 1 here, although UpdateVoices can store values down to 0; inputPitch is passed
    // on unclamped.
    void Follow (SkelmorFrame::Voice& voice, const SkelmorFrame::Voice& detected)
    {
        voice.inputPitch = detected.inputPitch;
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (detected.NewestPitch(), 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead, std::clamp (detected.NewestPressure(), 1.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, detected.NewestBrightness());
        ++voice.age;
        std::copy (std::begin (detected.harmonics), std::end (detected.harmonics), std::begin (voice.harmonics));
    }
}

void FinalTracker3Module::UpdateVoices (const NoteSet& chosen, const float* shortSpectrum, const float* medium)
{
    SkelmorFrame& frame = workingFrame;
    auto& kept = channel.keptIds;
    kept.clear();
    const double floorDb = spectrum->gateLevelDb;
    // Amplitude 1 dB above the gate level: a floor of -61 dB gives 0.001. For a floor of -101 dB
    // or less it is 0, and then any positive harmonic counts as audible.
    const double heard = floorDb + 1.0 > -100.0 ? std::pow (10.0, (floorDb + 1.0) / 20.0) : 0.0;
    const double binsPerHz = 4096.0 / sampleRate;

    for (const float x : chosen)
    {
        const float f = NoteToFrequency (x);
        if (f > highestVoiceHz)
            continue;
        const float p = FrequencyToNote (f);
        const float target = RoundedNote (x);

        SkelmorFrame::Voice* voice = nullptr;
        for (int32_t i = 0; i < frame.count && voice == nullptr; ++i)
        {
            const float pv = frame.voices[i].NewestPitch();
            // Either test is enough: a ratio under 1.04 is about 0.68 of a semitone, and the
            // rounded note catches larger drifts inside one key. A voice at 60.4 is therefore
            // matched by a note at 61.0.
            if (Ratio (f, NoteToFrequency (pv)) < 1.04f || RoundedNote (pv) == target)
                voice = &frame.voices[i];
        }

        SkelmorFrame::Harmonic table[SkelmorFrame::harmonicCount];
        if (voice != nullptr)
        {
            const float level = MeasureHarmonics (medium, table, f, binsPerHz, 1.0);
            const bool audible = std::any_of (std::begin (table), std::end (table),
                                              [heard] (const auto& h) { return h.rawLevel > heard; });
            const float earlier = HistoryValue (voice->pressure, voice->pressureHead, 8);
            // The voice lives on only with an audible harmonic and at least half its earlier
            // pressure: after 40 it needs 20, and never less than 0.5. Because the test is
            // negated, a NaN level also counts as a dropout. Skipping the push to kept is what
            // removes the voice further down.
            if (! (audible && level >= 0.5f * std::max (earlier, 1.0f)))
            {
                // A dropout: the note may come back only as a new one.
                ScoreMap& newest = channel.history[2];
                // Runs backwards so that a removal does not disturb the indices still to be
                // visited.
                for (int32_t i = newest.size() - 1; i >= 0; --i)
                    if (std::any_of (newest[i].notes.begin(), newest[i].notes.end(), [x] (float n) { return std::abs (n - x) < 0.5f; }))
                        newest.Remove (i);
                continue;
            }
            const float pv = voice->NewestPitch();
            // Once the rounded notes differ, the match came from the ratio test, so a restart
            // happens only between 1.03 and 1.04. From 60.4 to 61.0 the ratio is about 1.035 and
            // the voice restarts; from 60.45 to 60.55 the key changes too, but the voice just
            // glides on.
            if (std::abs (RoundedNote (pv) - target) == 1.0f && Ratio (f, NoteToFrequency (pv)) > 1.03f)
                RestartVoice (*voice, table, p, level);
            else
            {
                // VoiceBrightness is given only the voice, so the new harmonics have to be in
                // place before it is called.
                std::copy (std::begin (table), std::end (table), std::begin (voice->harmonics));
                const float brightness = VoiceBrightness (*voice);
                voice->inputPitch = p;
                PushHistory (voice->pitch, voice->pitchHead, std::clamp (p, 1.0f, 127.0f));
                PushHistory (voice->pressure, voice->pressureHead, std::clamp (level, 0.0f, 1000.0f));
                PushHistory (voice->brightness, voice->brightnessHead, brightness);
                ++voice->age;
            }
            // The id is read after a possible RestartVoice, so the one kept is the one the voice
            // now carries.
            kept.push_back (voice->nid);
            continue;
        }

        const float level = MeasureHarmonics (shortSpectrum, table, f, binsPerHz, 1.0);
        if (! (level > 1.0f))
            continue;
        // The id is taken before the remaining checks, so a rejected note leaves a gap in the
        // numbering.
        const int32_t nid = NextNoteId.fetch_add (1);
        const auto key = static_cast<int32_t> (RoundedNote (p));
        if (frame.count >= 8 || key < 2 || key > 127 || level > 10000.0f)
            continue;
        auto& added = frame.voices[frame.count++];
        InitVoice (added, nid, key, false, -1, static_cast<float> (key), level, 0.5f);
        added.age = 0;
        UpdateVoiceWithHarmonics (added, table, p, level);
        kept.push_back (nid);
    }

    KeepVoices (frame, [&kept] (const SkelmorFrame::Voice& v) { return std::find (kept.begin(), kept.end(), v.nid) != kept.end(); });
    const int32_t room = monophonic ? 1 : maxVoices;
    while (frame.count > room)
    {
        // Drops one voice per pass, the one with the lowest pressure. Pressures under 1 count as
        // 1, and on a tie the earlier voice goes.
        int32_t weakest = 0;
        for (int32_t i = 1; i < frame.count; ++i)
            if (Pressure (frame.voices[i]) < Pressure (frame.voices[weakest]))
                weakest = i;
        const int32_t nid = frame.voices[weakest].nid;
        KeepVoices (frame, [nid] (const SkelmorFrame::Voice& v) { return v.nid != nid; });
    }
}

void FinalTracker3Module::ConfirmVoices (const float* medium)
{
    SkelmorFrame& output = outputFrame;
    const SkelmorFrame& detected = workingFrame;
    auto& seen = channel.keptIds;
    seen.clear();
    for (int32_t i = 0; i < output.count; ++i)
        if (const auto* source = FindVoice (detected, output.voices[i].nid))
        {
            Follow (output.voices[i], *source);
            seen.push_back (source->nid);
        }
    KeepVoices (output, [&seen] (const SkelmorFrame::Voice& v) { return std::find (seen.begin(), seen.end(), v.nid) != seen.end(); });

    const int32_t n = detected.count;
    // The gate holds back new voices only; those already in the output have been followed above
    // whatever its state.
    const bool gateOpen = indicator.load (std::memory_order_relaxed) >= gateLevel;
    for (int32_t i = 0; i < n; ++i)
    {
        const auto& voice = detected.voices[i];
        if (FindVoice (output, voice.nid) != nullptr)
            continue;
        // With exactly two detected voices, a new one must prove it is more than a by-product of
        // the other. If nothing sounds yet, the stronger starts first. It then needs over half the
        // other's exclusive harmonic energy, so 3 against 5 passes, and an age of at least 2. The
        // index 1 - i relies on n being 2.
        if (n == 2)
        {
            const auto& other = detected.voices[1 - i];
            if (output.count == 0 && Pressure (other) > Pressure (voice))
                continue;
            const double fa = NoteToFrequency (voice.NewestPitch());
            const double fb = NoteToFrequency (other.NewestPitch());
            const double own = ExclusiveHarmonicEnergy (medium, fa, fb, sampleRate);
            const double others = ExclusiveHarmonicEnergy (medium, fb, fa, sampleRate);
            if (! (own > 0.5 * others && voice.age >= 2))
                continue;
        }
        const float strike = Pressure (voice);
        if (! gateOpen || voice.key < 2 || voice.key > 127 || voice.string < -1 || voice.string > 5 || strike > 10000.0f
            || output.count >= 8)
            continue;
        auto& started = output.voices[output.count++];
        InitVoice (started, voice.nid, voice.key, false, voice.string, static_cast<float> (voice.key), strike, 0.5f);
        // Follow adds one to the age, so a voice leaves its first pass with an age of 1.
        started.age = 0;
        Follow (started, voice);
    }
}
