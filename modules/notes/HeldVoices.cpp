/*
 * Keeps a module's private list of sounding voices in step with its input frame. AdmitHeldVoice
 * takes in a starting voice, evicting the weakest when the frame is full, and FollowHeldVoices
 * then refreshes the held voices by id and drops those that have left the input. Held voices lie
 * packed at the front of the array, so a removal shifts the later ones and makes pointers to them
 * stale.
 */
#include "modules/notes/HeldVoices.h"

#include <algorithm>

namespace
{
    constexpr int32_t heldLimit = SkelmorFrame::admissionLimit + 1;

    // Needs at least one held voice, as voices[0] is read unchecked. Pressures below 1 count as 1,
    // so of 0.2 and 0.9 the earlier voice goes, not the lower one.
    void EvictWeakest (SkelmorFrame& held)
    {
        int32_t weakest = 0;
        float lowest = std::max (held.voices[0].NewestPressure(), 1.0f);
        for (int32_t i = 1; i < held.count; ++i)
            if (const float p = std::max (held.voices[i].NewestPressure(), 1.0f); p < lowest)
            {
                lowest = p;
                weakest = i;
            }
        RemoveHeldVoice (held, held.voices[weakest].nid);
    }
}

const SkelmorFrame::Voice* FindHeldVoice (const SkelmorFrame& frame, int32_t nid)
{
    // The count is clamped so that a bad one in the frame cannot lead the search outside the
    // array.
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count; ++i)
        if (frame.voices[i].nid == nid)
            return &frame.voices[i];
    return nullptr;
}

// Pushes one entry onto each history per call, so it should run once per voice and block.
void FollowVoice (SkelmorFrame::Voice& held, const SkelmorFrame::Voice& input, float pitch)
{
    held.inputPitch = input.inputPitch;
    PushHistory (held.pitch, held.pitchHead, std::clamp (pitch, 1.0f, 127.0f));
    PushHistory (held.pressure, held.pressureHead, std::clamp (input.NewestPressure(), 1.0f, 1000.0f));
    PushHistory (held.brightness, held.brightnessHead, input.NewestBrightness());
    std::copy (std::begin (input.harmonics), std::end (input.harmonics), std::begin (held.harmonics));
}

void CopyFrameFields (SkelmorFrame& held, const SkelmorFrame& input)
{
    if (&held == &input)
        return;
    // The voices and their count are left alone; callers manage those themselves.
    held.controllers = input.controllers;
    held.program = input.program;
    held.flags = input.flags;
    held.msPerStep = input.msPerStep;
    held.playHead = input.playHead;
}

bool RemoveHeldVoice (SkelmorFrame& held, int32_t nid)
{
    for (int32_t i = 0; i < held.count; ++i)
        if (held.voices[i].nid == nid)
        {
            // Shifting toward the front is valid for overlapping ranges with std::move: removing B
            // from A B C D leaves A C D in order.
            std::move (held.voices + i + 1, held.voices + held.count, held.voices + i);
            --held.count;
            return true;
        }
    return false;
}

// Removal waits until the loop is over, because closing a gap inside it would shift the next voice
// into the current index and skip it.
void FollowHeldVoices (SkelmorFrame& held, const SkelmorFrame& input)
{
    // At most voiceCapacity ids vanish in one block, so they fit on the stack.
    int32_t vanished[SkelmorFrame::voiceCapacity];
    int32_t vanishedCount = 0;
    for (int32_t i = 0; i < held.count; ++i)
    {
        auto& voice = held.voices[i];
        if (const auto* source = FindHeldVoice (input, voice.nid))
        {
            FollowVoice (voice, *source, source->NewestPitch());
            ++voice.age;
        }
        else
            vanished[vanishedCount++] = voice.nid;
    }
    for (int32_t i = 0; i < vanishedCount; ++i)
        RemoveHeldVoice (held, vanished[i]);
}

bool IsAdmissibleVoice (int32_t key, int32_t string, float strike)
{
    // Written as conditions that must hold, so a NaN strike fails both comparisons and is refused.
    return key >= 2 && key <= 127 && string >= -1 && string <= 5 && strike > 0.0f && strike <= 10000.0f;
}

SkelmorFrame::Voice& AppendHeldVoice (SkelmorFrame& held, const SkelmorFrame::Voice& voice, int32_t key, float strike)
{
    // There is no bounds check here; the caller must have made room. The reference goes stale once
    // an earlier voice is removed.
    auto& copy = held.voices[held.count++];
    InitVoice (copy, voice.nid, key, voice.legato, voice.string, (float) key, strike, 0.5f);
    return copy;
}

bool AdmitHeldVoice (SkelmorFrame& held, const SkelmorFrame::Voice& voice)
{
    // A pressure that is not a number stays one and fails the test.
    const float strike = std::max (voice.NewestPressure(), 1.0f);
    // Tested before any eviction, so a refused voice costs no held one.
    if (! IsAdmissibleVoice (voice.key, voice.string, strike))
        return false;
    while (held.count >= heldLimit)
        EvictWeakest (held);
    FollowVoice (AppendHeldVoice (held, voice, voice.key, strike), voice, voice.NewestPitch());
    return true;
}

const SkelmorFrame::Voice* LoudestVoice (const SkelmorFrame& frame)
{
    const SkelmorFrame::Voice* loudest = nullptr;
    float level = 0.0f;
    // The strict comparison keeps the first of equals, and the null test accepts the first voice
    // whatever its level.
    for (int32_t i = 0; i < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++i)
        if (const float p = std::max (frame.voices[i].NewestPressure(), 1.0f); loudest == nullptr || p > level)
        {
            loudest = &frame.voices[i];
            level = p;
        }
    return loudest;
}
