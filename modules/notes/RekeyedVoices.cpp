/*
 * Turns an input frame into an output frame whose notes carry retuned keys and ids of their own.
 * Process keeps a fixed order: it updates or marks the held notes, removes the marked ones,
 * restarts those whose key changed and then admits new input notes. The map from output id to
 * input id ties these steps together, since it tells which input a held note follows and which
 * inputs are already taken.
 */
#include "modules/notes/RekeyedVoices.h"

#include "modules/notes/HeldVoices.h"

#include <algorithm>

namespace
{
    const SkelmorFrame noRekeyedInput;

    bool StartsOn (int32_t key, int32_t lowestKey, int32_t string, float strike)
    {
        return key >= lowestKey && key <= 127 && string >= -1 && string <= 5 && strike > 0.0f && strike <= 10000.0f;
    }
}

void RekeyedVoices::Update (SkelmorFrame::Voice& voice, const SkelmorFrame::Voice& input, KeyMap& map)
{
    FollowVoice (voice, input, map.RetunedPitch (input.NewestPitch()));
    ++voice.age;
}

bool RekeyedVoices::Follows (int32_t inputNid) const
{
    return std::any_of (voiceSources.begin(), voiceSources.end(), [inputNid] (const auto& e) { return e.value == inputNid; });
}

void RekeyedVoices::Start (const SkelmorFrame::Voice& input, int32_t key, float strike, KeyMap& map)
{
    // The id is used up even when the note is refused.
    const int32_t nid = NextNoteId.fetch_add (1);
    // Nothing has been added to the output or the map yet, so a refused note leaves no trace
    // besides its used id.
    if (! StartsOn (key, map.LowestKey(), input.string, strike))
        return;
    auto& voice = output.voices[output.count++];
    InitVoice (voice, nid, key, input.legato, input.string, (float) key, strike, 0.5f);
    voiceSources.insert_or_assign (nid, input.nid);
    Update (voice, input, map);
    // Update has just raised the age, so it is set to the 1 of a note in its first block.
    voice.age = 1;
}

SkelmorFrame* RekeyedVoices::Process (const SkelmorFrame* in, KeyMap& map)
{
    const SkelmorFrame& input = in != nullptr ? *in : noRekeyedInput;
    CopyFrameFields (output, input);

    // Removals and restarts are collected first, so that the loop below does not change the array
    // it is walking.
    int32_t removed[SkelmorFrame::voiceCapacity];
    int32_t removedCount = 0;
    int32_t restarts[SkelmorFrame::voiceCapacity];
    int32_t restartCount = 0;
    for (int32_t v = 0; v < output.count; ++v)
    {
        auto& voice = output.voices[v];
        const auto* source = voiceSources.find (voice.nid);
        const auto* followed = source != nullptr ? FindHeldVoice (input, *source) : nullptr;
        if (followed == nullptr || ! map.Plays (*followed))
            removed[removedCount++] = voice.nid;
        else if (map.RetunedKey (*followed) == voice.key)
            Update (voice, *followed, map);
        else
        {
            removed[removedCount++] = voice.nid;
            restarts[restartCount++] = followed->nid;
        }
    }
    for (int32_t i = 0; i < removedCount; ++i)
    {
        RemoveHeldVoice (output, removed[i]);
        voiceSources.erase (removed[i]);
    }

    // Restarts run before new notes, so that Follows finds them in the map and the last loop does
    // not start them a second time. They strike with the current pressure, raised to at least 1
    // because Start refuses a strike of zero.
    for (int32_t i = 0; i < restartCount && output.count <= SkelmorFrame::admissionLimit; ++i)
        if (const auto* followed = FindHeldVoice (input, restarts[i]))
            Start (*followed, map.RetunedKey (*followed), std::max (followed->NewestPressure(), 1.0f), map);

    for (int32_t i = 0; i < std::clamp (input.count, 0, SkelmorFrame::voiceCapacity)
                        && output.count <= SkelmorFrame::admissionLimit; ++i)
    {
        const auto& voice = input.voices[i];
        // With a latest start age of 9, a note of age 9 may still start and one of age 10 may not,
        // so switching a degree on does not revive notes held for longer.
        if (voice.age < 1 || voice.age > map.LatestStartAge() || Follows (voice.nid) || ! map.Plays (voice))
            continue;
        Start (voice, map.RetunedKey (voice), voice.strike, map);
    }
    return &output;
}
