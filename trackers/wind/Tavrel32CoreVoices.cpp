/*
 * Turns pitch tracks into the voices of the frame and spreads their keys over six strings.
 * WriteVoices ties each track to a voice through trackVoiceIds, where 0 means none, and starts,
 * updates, restarts or removes that voice by what it finds at the track's harmonics. Each start
 * calls AssignStrings, which sorts the distinct keys and lets Place search for the cheapest
 * ascending placement.
 */
#include "trackers/wind/Tavrel32Core.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t openStrings[6] = { 40, 45, 50, 55, 59, 64 };
    constexpr int32_t stringCount = 6;

    int32_t StringCost (int32_t key, int32_t open)
    {
        // A key below the open string costs as if it were six steps further away: key 47 costs 4
        // on string 45, 49 on 40 and 81 on 50.
        const int32_t d = key >= open ? key - open : key - open - 6;
        return d * d;
    }

    // Tries every placement of keys[index..] on strings above the previous key's, the highest strings first, and
    // keeps a placement only when it is strictly cheaper.
    void Place (const int32_t* keys, int32_t keyCount, int32_t index, int32_t cost, int32_t* strings, int32_t* best,
                int32_t& bestCost)
    {
        if (index == keyCount)
        {
            if (bestCost < 0 || cost < bestCost)
            {
                bestCost = cost;
                std::copy (strings, strings + keyCount, best);
            }
            return;
        }
        const int32_t lowest = index == 0 ? 0 : strings[index - 1] + 1;
        // Leaves one string for each key still to come: the first of two keys can go no higher
        // than string 4.
        const int32_t highest = stringCount - (keyCount - index);
        for (int32_t s = highest; s >= lowest; --s)
        {
            strings[index] = s;
            Place (keys, keyCount, index + 1, cost + StringCost (keys[index], openStrings[s]), strings, best, bestCost);
        }
    }
}

void Tavrel32Core::AssignStrings (SkelmorFrame& target)
{
    const int32_t count = std::clamp (target.count, 0, SkelmorFrame::voiceCapacity);
    int32_t keys[SkelmorFrame::voiceCapacity];
    int32_t keyCount = 0;
    for (int32_t i = 0; i < count; ++i)
        keys[keyCount++] = target.voices[i].key;
    std::sort (keys, keys + keyCount);
    keyCount = (int32_t) (std::unique (keys, keys + keyCount) - keys);

    int32_t strings[stringCount] {};
    int32_t placed = std::min (keyCount, stringCount);
    // With six or more distinct keys the lowest six take the strings in order; voices on higher
    // keys keep the string they had.
    if (keyCount >= stringCount)
        for (int32_t s = 0; s < stringCount; ++s)
            strings[s] = s;
    else
    {
        int32_t trial[stringCount] {};
        int32_t bestCost = -1;
        Place (keys, keyCount, 0, 0, trial, strings, bestCost);
    }

    for (int32_t i = 0; i < count; ++i)
        for (int32_t p = 0; p < placed; ++p)
            if (target.voices[i].key == keys[p])
                target.voices[i].string = strings[p];
}

void Tavrel32Core::WriteVoices()
{
    const double k = fftSize / sampleRate;
    for (int32_t i = 0; i < trackCount; ++i)
    {
        const PitchTrack& track = tracks[(size_t) i];
        const float f = track.pitchFrequency;
        // Weight 0 sums the peaks alone; a sum of 0.25 gives a strike of 100.
        float pressure = track.salience > 0.0f ? HarmonicContrast (shortSpectrum.data(), (float) (k * f), 0.0f).linear : 0.0f;
        if (track.weak)
            pressure = 0.0f;
        const int32_t id = trackVoiceIds[(size_t) i];
        if (id == 0 && pressure == 0.0f)
            continue;

        const float pitch = Pitch (f);
        const float strike = std::sqrt (pressure) * 200.0f;
        if (id != 0 && pressure == 0.0f)
        {
            trackVoiceIds[(size_t) i] = 0;
            RemoveVoice (id);
            continue;
        }

        if (id == 0)
        {
            // The id is taken before the checks, so a refused onset leaves a gap in the numbering.
            const int32_t nid = NextNoteId.fetch_add (1);
            const float rounded = std::floor (pitch + 0.5f);
            // A count equal to admissionLimit still admits a voice, so the limit must stay below
            // voiceCapacity.
            if (! (strike <= 10000.0f && strike > 0.0f) || ! (rounded >= 2.0f && rounded <= 127.0f)
                || frame.count > SkelmorFrame::admissionLimit)
                continue;
            const auto key = (int32_t) rounded;
            SkelmorFrame::Voice& voice = frame.voices[frame.count++];
            // The voice starts on the rounded key; the update further down passes the measured
            // pitch in the same pass.
            InitVoice (voice, nid, key, false, -1, (float) key, strike, 0.5f);
            voice.age = 0;
            trackVoiceIds[(size_t) i] = nid;
            AssignStrings (frame);
        }

        SkelmorFrame::Voice* voice = FindVoice (trackVoiceIds[(size_t) i]);
        if (voice == nullptr)
            continue;
        for (int32_t h = 1; h <= harmonicCount; ++h)
        {
            SkelmorFrame::Harmonic& harmonic = voice->harmonics[h - 1];
            harmonic.frequency = h * (double) f;
            harmonic.level = track.harmonicAmplitudes[h];
            harmonic.rawLevel = Interpolated (mediumSpectrum.data(), (float) (h * (double) f * k));
        }
        if (track.frames == 1 && voice->age > 1)
        {
            RestartVoice (*voice, nullptr, pitch, strike);
            // The nid is read back so that the track keeps finding this voice should the restart
            // have changed it.
            trackVoiceIds[(size_t) i] = voice->nid;
        }
        else
            UpdateVoice (*voice, pitch, pitch, strike, VoiceBrightness (*voice));
    }
}
