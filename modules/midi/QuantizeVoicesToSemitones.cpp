/*
 * Mirrors voices in four passes: new incoming voices get an own voice, mapped ones are followed or
 * struck again, own voices without a source are removed, and map entries of ended voices are
 * erased. The map is the only link between the two frames' ids. Both it and the output frame carry
 * state from one call to the next, so the caller must keep them together.
 */
#include "modules/midi/QuantizeVoicesToSemitones.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t ownVoiceLimit = 8;
    constexpr int32_t quantisedSeededHistory = 16;

    // A pitch that is not finite becomes 0, which is below the lowest key that AddOwnVoice
    // accepts.
    float RoundToSemitone (float x) { return std::isfinite (x) ? std::round (x) : 0.0f; }

    // Slot 0 stays zero, slots 1 to 16 hold the value and the head stands on the last of them, so
    // a new voice begins with a flat history instead of a jump from zero.
    void SeedQuantisedRing (float (&ring)[SkelmorFrame::historyLength], int32_t& head, float value)
    {
        std::fill (std::begin (ring), std::end (ring), 0.0f);
        std::fill (ring + 1, ring + 1 + quantisedSeededHistory, value);
        head = quantisedSeededHistory;
    }

    // Answers the new voice, or null when it is refused; the id is consumed either way.
    SkelmorFrame::Voice* AddOwnVoice (SkelmorFrame& out, const SkelmorFrame::Voice& incoming, float key, float strike)
    {
        const int32_t id = NextNoteId.fetch_add (1);
        // The strike test is a negated range, so that NaN is refused as well.
        if (incoming.string < -1 || incoming.string > 5 || ! (strike > 0.0f && strike <= 10000.0f) || key < 2.0f
            || key > 127.0f || out.count >= ownVoiceLimit)
            return nullptr;

        auto& voice = out.voices[out.count++];
        voice = SkelmorFrame::Voice {};
        voice.string = incoming.string;
        voice.nid = id;
        // Callers pass a pitch that is already rounded, so the cast loses nothing.
        voice.key = (int32_t) key;
        voice.legato = incoming.legato;
        voice.strike = strike;
        SeedQuantisedRing (voice.pitch, voice.pitchHead, key);
        SeedQuantisedRing (voice.pressure, voice.pressureHead, strike);
        SeedQuantisedRing (voice.brightness, voice.brightnessHead, 0.5f);
        SeedQuantisedRing (voice.aux, voice.auxHead, 0.0f);
        // The follow step that comes next makes it 1.
        voice.age = 0;
        return &voice;
    }

    SkelmorFrame::Voice* FindVoice (SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // Appends one step of the incoming voice to the own one. An incoming pitch of 60.4 is stored
    // as 60 with threshold 0 but as 60.4 with any other threshold; the key does not change here.
    void Follow (const SkelmorFrame::Voice& from, SkelmorFrame::Voice& to, int32_t threshold)
    {
        const float x = from.NewestPitch();
        const float pitch = threshold == 0 ? RoundToSemitone (x) : (std::isfinite (x) ? x : 1.0f);
        to.inputPitch = from.inputPitch;
        PushHistory (to.pitch, to.pitchHead, std::clamp (pitch, 1.0f, 127.0f));
        const float pressure = from.NewestPressure();
        PushHistory (to.pressure, to.pressureHead, std::isfinite (pressure) ? std::clamp (pressure, 1.0f, 1000.0f) : 1.0f);
        PushHistory (to.brightness, to.brightnessHead, from.NewestBrightness());
        ++to.age;
        std::copy (std::begin (from.harmonics), std::end (from.harmonics), std::begin (to.harmonics));
    }
}

void QuantizeVoicesToSemitones (const SkelmorFrame& in, SkelmorFrame& out, int32_t threshold,
                                QuantiserIdMap& idMap, bool useStrike)
{
    if (&in != &out)
    {
        out.controllers = in.controllers;
        out.msPerStep = in.msPerStep;
        out.flags = in.flags;
    }
    // The count is left from the previous call, because the own voices persist; it is brought into
    // range before anything is indexed with it.
    out.count = std::clamp (out.count, 0, ownVoiceLimit);
    const int32_t inCount = std::clamp (in.count, 0, SkelmorFrame::voiceCapacity);

    for (int32_t i = 0; i < inCount; ++i)
    {
        const auto& v = in.voices[i];
        // Only a voice of age 1 gets an own voice. One that is refused stays unmapped, and the
        // next pass skips it.
        if (v.age != 1)
            continue;
        if (const auto* own = AddOwnVoice (out, v, RoundToSemitone (v.NewestPitch()), v.strike))
            idMap.insert_or_assign (v.nid, own->nid);
    }

    for (int32_t i = 0; i < inCount; ++i)
    {
        const auto& v = in.voices[i];
        auto* mapped = idMap.find (v.nid);
        if (mapped == nullptr)
            continue;
        auto* w = FindVoice (out, *mapped);
        if (w == nullptr)
            continue;

        const float x = v.NewestPitch();
        const float p = RoundToSemitone (x);
        // With key 60 and threshold 1, a pitch of 61.4 rounds to 61 and stays, while 61.6 rounds
        // to 62 and is struck again. The test on the raw pitch fails for NaN, which would
        // otherwise count as a move to 0.
        if (std::abs (p - (float) w->key) > (float) threshold && std::abs (x - (float) w->key) > (float) threshold)
        {
            const float strike = useStrike ? v.strike : std::max (1.0f, v.NewestPressure());
            // Pointing the map at the new voice leaves the old one without a source, so the
            // removal below ends it. If the new voice is refused, the old one goes on following.
            if (auto* restruck = AddOwnVoice (out, v, p, strike))
            {
                *mapped = restruck->nid;
                w = restruck;
            }
        }
        // Also runs for a voice added in this call, which brings its age to 1.
        Follow (v, *w, threshold);
    }

    auto isImage = [&] (int32_t ownId)
    {
        for (int32_t i = 0; i < inCount; ++i)
            if (const auto* mapped = idMap.find (in.voices[i].nid); mapped != nullptr && *mapped == ownId)
                return true;
        return false;
    };
    // Keeps the order of the remaining voices.
    auto* end = std::remove_if (out.voices, out.voices + out.count,
                                [&] (const SkelmorFrame::Voice& voice) { return ! isImage (voice.nid); });
    out.count = (int32_t) (end - out.voices);

    // Limits the map to ids that are still incoming, so ended voices do not use up its room.
    idMap.erase_if ([&] (const auto& entry)
    {
        for (int32_t i = 0; i < inCount; ++i)
            if (in.voices[i].nid == entry.id)
                return false;
        return true;
    });
}
