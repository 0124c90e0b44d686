/*
 * Turns overlapping notes into legato lines in two stages. Steal keeps legatoFrame, where a
 * starting note replaces the quietest held note within a pitch range and a note that was replaced
 * can return when its replacer ends. Extend derives extendedFrame from it, letting ended notes
 * ring on for a set time unless a new note begins. Steal must run first in each block, since
 * Extend reads its result. Two relaxed flags tell the selectors whether each stage is currently
 * having an effect.
 */
#include "modules/notes/LegatoModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "modules/notes/NoteFilterModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
    const SkelmorFrame noLegatoInput;

    int32_t RoundedPitch (const SkelmorFrame::Voice& voice)
    {
        // Halves round upward, so 60.5 counts as 61 when Steal compares distances.
        return (int32_t) std::floor (voice.NewestPitch() + 0.5f);
    }

    // Appends a starting voice with 16 history entries at its key, at age 0 so that this block's update makes it 1.
    SkelmorFrame::Voice& AppendStartingVoice (SkelmorFrame& frame, int32_t nid, int32_t key, bool legato, int32_t string,
                                              float strike)
    {
        auto& voice = frame.voices[frame.count++];
        InitVoice (voice, nid, key, legato, string, (float) key, strike, 0.5f);
        voice.age = 0;
        return voice;
    }

    // Admits up to the same number of voices as AdmitHeldVoice, but a full frame refuses the note
    // instead of evicting one.
    bool MayStart (const SkelmorFrame& frame, int32_t key, int32_t string, float strike)
    {
        return frame.count <= SkelmorFrame::admissionLimit && IsAdmissibleVoice (key, string, strike);
    }
}

LegatoModule::LegatoModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    for (auto& texture : reelTextures)
        texture = api->CreateTexture (1);
}

// Removes a voice and, if restore is set, brings back the note it had replaced, provided the input
// still holds that note. The slot is freed before MayStart is asked, so a full frame has room for
// the returning note.
void LegatoModule::EndVoice (int32_t nid, const SkelmorFrame& input, bool restore)
{
    // Drops the records that would bring this voice back later.
    stolenVoices.erase_if ([nid] (const auto& entry) { return entry.value == nid; });
    RemoveHeldVoice (legatoFrame, nid);
    if (const int32_t* replaced = stolenVoices.find (nid); restore && replaced != nullptr)
        if (const auto* voice = FindHeldVoice (input, *replaced))
        {
            const float strike = std::max (voice->NewestPressure(), 1.0f);
            if (MayStart (legatoFrame, voice->key, voice->string, strike))
            {
                auto& back = AppendStartingVoice (legatoFrame, *replaced, voice->key, true, voice->string, strike);
                // A returning voice is appended after Steal's follow pass has finished, so its
                // first update has to happen here.
                UpdateVoice (back, voice->inputPitch, voice->NewestPitch(), strike, voice->NewestBrightness());
                std::copy (std::begin (voice->harmonics), std::end (voice->harmonics), std::begin (back.harmonics));
            }
        }
    // Erased last, because replaced points into this map.
    stolenVoices.erase (nid);
}

void LegatoModule::Steal (const SkelmorFrame& input)
{
    CopyFrameFields (legatoFrame, input);
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    const int32_t range = Stealing();
    // Voices appended by earlier passes of this loop are candidates too, so of two notes starting
    // in one block within range, the later can replace the earlier.
    for (int32_t i = 0; i < count; ++i)
    {
        const auto& voice = input.voices[i];
        if (voice.age != 1)
            continue;
        const SkelmorFrame::Voice* quietest = nullptr;
        for (int32_t h = 0; h < legatoFrame.count; ++h)
        {
            const auto& candidate = legatoFrame.voices[h];
            // With range 2, a held pitch of 60.4 rounds to 60 and is replaced by a note at 62, but
            // not by one at 63. The strict pressure comparison keeps the first of equally quiet
            // candidates.
            if (std::abs (RoundedPitch (candidate) - RoundedPitch (voice)) <= range
                && (quietest == nullptr
                    || std::max (candidate.NewestPressure(), 1.0f) < std::max (quietest->NewestPressure(), 1.0f)))
                quietest = &candidate;
        }
        // The id is copied out first, since EndVoice closes the gap and quietest may then point at
        // another voice. After that the pointer serves only as a flag.
        const int32_t replaced = quietest != nullptr ? quietest->nid : 0;
        if (quietest != nullptr)
            EndVoice (replaced, input, false);
        const float strike = std::max (voice.NewestPressure(), 1.0f);
        if (! MayStart (legatoFrame, voice.key, voice.string, strike))
            continue;
        AppendStartingVoice (legatoFrame, voice.nid, voice.key, true, voice.string, strike);
        // A stealer that never started is never ended, so only started ones are remembered.
        if (quietest != nullptr)
            stolenVoices.insert_or_assign (voice.nid, replaced);
    }

    // EndVoice can both remove and append voices, so the ended ids are gathered first and handled
    // after the loop.
    int32_t ended[SkelmorFrame::voiceCapacity];
    int32_t endedCount = 0;
    for (int32_t h = 0; h < legatoFrame.count; ++h)
    {
        auto& held = legatoFrame.voices[h];
        if (const auto* source = FindHeldVoice (input, held.nid))
        {
            // Notes appended above pass through here as well, which takes them from age 0 to 1 in
            // their first block.
            FollowVoice (held, *source, source->NewestPitch());
            ++held.age;
        }
        else
            ended[endedCount++] = held.nid;
    }
    for (int32_t i = 0; i < endedCount; ++i)
        EndVoice (ended[i], input, true);
    // Also true when the input holds a note that MayStart refused, since only the counts are
    // compared.
    stealingActive.store (legatoFrame.count < count, std::memory_order_relaxed);
}

void LegatoModule::Extend (const SkelmorFrame& input)
{
    CopyFrameFields (extendedFrame, legatoFrame);
    bool newNote = false;
    for (int32_t h = 0; h < legatoFrame.count; ++h)
    {
        const auto& voice = legatoFrame.voices[h];
        if (voice.age != 1)
            continue;
        newNote = true;
        // The extended copy starts on the key nearest the sounding pitch, which may differ from
        // the input key: a pitch of 61.6 starts on 62.
        const auto key = (int32_t) std::lround (voice.NewestPitch());
        if (voice.strike > 0.0f && MayStart (extendedFrame, key, voice.string, voice.strike))
            AppendStartingVoice (extendedFrame, voice.nid, key, voice.legato, voice.string, voice.strike);
    }
    // A new note cuts off the extended tails. Running backward means a removal shifts only voices
    // already visited.
    if (newNote)
        for (int32_t e = extendedFrame.count - 1; e >= 0; --e)
            if (FindHeldVoice (legatoFrame, extendedFrame.voices[e].nid) == nullptr)
                RemoveHeldVoice (extendedFrame, extendedFrame.voices[e].nid);

    // Indexed by position in extendedFrame, so nothing may reorder that frame until the compaction
    // at the end.
    bool alive[SkelmorFrame::voiceCapacity] {};
    for (int32_t e = 0; e < extendedFrame.count; ++e)
    {
        auto& voice = extendedFrame.voices[e];
        if (const auto* source = FindHeldVoice (legatoFrame, voice.nid))
        {
            UpdateVoice (voice, source->inputPitch, source->NewestPitch(),
                         std::clamp (source->NewestPressure(), 1.0f, 1000.0f), source->NewestBrightness());
            alive[e] = true;
        }
    }

    // Converts milliseconds into blocks, rounded: 100 ms at 8 ms per step is 12.5, so 13. The
    // floor of 0.1 rules out a division by zero.
    const auto blocks = (int32_t) std::floor ((float) Extending() / std::max (input.msPerStep, 0.1f) + 0.5f);
    FixedIdMap<int32_t, SkelmorFrame::voiceCapacity> counts;
    // A sounding voice gets the full count again, and an ended one counts down while at least 2
    // are left. With 3 blocks the tail stores 2, then 1, then ends, so it rings for two blocks
    // past the last live one; 0 or 1 gives no tail. Building a fresh map also forgets ids that
    // have gone.
    for (int32_t e = 0; e < extendedFrame.count; ++e)
    {
        const int32_t nid = extendedFrame.voices[e].nid;
        if (alive[e])
            counts.insert_or_assign (nid, blocks);
        else if (const int32_t* left = holdCounts.find (nid); ! newNote && left != nullptr && *left >= 2)
            counts.insert_or_assign (nid, *left - 1);
    }
    holdCounts = counts;

    for (int32_t e = 0; e < extendedFrame.count; ++e)
    {
        auto& voice = extendedFrame.voices[e];
        if (alive[e] || ! holdCounts.contains (voice.nid))
            continue;
        // The held note keeps the mean of its recent pitches, flat.
        const int32_t recent = std::clamp (voice.age, 1, SkelmorFrame::historyLength);
        float sum = 0.0f;
        for (int32_t k = 0; k < recent; ++k)
            sum += HistoryValue (voice.pitch, voice.pitchHead, k);
        const float steady = std::clamp (sum / (float) recent, 1.0f, 127.0f);
        UpdateVoice (voice, 0.0f, steady, std::clamp (voice.NewestPressure(), 1.0f, 1000.0f), voice.NewestBrightness());
        // Filling the whole ring makes later averages return the same pitch, so a long tail does
        // not drift. The sum has to be taken before this.
        std::fill (std::begin (voice.pitch), std::end (voice.pitch), steady);
        alive[e] = true;
    }
    // Packs the surviving voices to the front in order; kept never passes e, so no unread voice is
    // overwritten.
    int32_t kept = 0;
    for (int32_t e = 0; e < extendedFrame.count; ++e)
        if (alive[e])
            extendedFrame.voices[kept++] = extendedFrame.voices[e];
    extendedFrame.count = kept;
    extendingActive.store (legatoFrame.count < extendedFrame.count, std::memory_order_relaxed);
}

// Both stages run even when the switch is off, so the held notes are up to date the moment it is
// turned on. A null input is treated as an empty frame, which ends the held notes and lets the
// tails count down. When off, the input pointer goes back as it came, null included.
SkelmorFrame* LegatoModule::ProcessNotes (SkelmorFrame* in)
{
    const SkelmorFrame& input = in != nullptr ? *in : noLegatoInput;
    Steal (input);
    Extend (input);
    const bool on = audioSources != nullptr
                    && EvaluateModulationSource (&audioSources[enableParameter], api->GetSongPosition()) >= 0.5f;
    return on ? &extendedFrame : in;
}

bool LegatoModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", enableParameter);
    AppendIntLine (writer, "stealing : ", Stealing(), true);
    AppendIntLine (writer, "extending : ", Extending(), true);
    return true;
}

bool LegatoModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    for (int32_t i = 0; i < state.state->childCount; ++i)
    {
        const TextTreeNode* child = state.state->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "enable")
            ReadModuleParameter (*this, *child, enableParameter, ScalarSource (0.0f));
        else if (child->name == "stealing")
            SetStealing (ReadSingleInteger (*child));
        else if (child->name == "extending")
            SetExtending (ReadSingleInteger (*child));
    }
    return true;
}

std::string LegatoModule::RangeSelector::ItemText (int32_t item)
{
    if (steal)
    {
        if (item == 0)
            return "No note stealing";
        if (item == 1)
            return "Steal notes within 1 semitone";
        return "Steal notes within " + std::to_string (item) + " semitones";
    }
    // Item 0 and anything outside the table share this text, so the lookup below stays in bounds.
    if (item <= 0 || item >= (int32_t) std::size (extensionChoices))
        return "No note extension";
    return "Extend notes up to " + std::to_string (extensionChoices[item]) + "ms.";
}

void LegatoModule::RangeSelector::DoAction (int32_t item)
{
    if (steal)
        module.SetStealing (item);
    else if (item >= 0 && item < (int32_t) std::size (extensionChoices))
        module.SetExtending (extensionChoices[item]);
}

// An extension time that is not in the table shows as item 0, while the stored time stays as it
// is.
int32_t LegatoModule::RangeSelector::Current()
{
    if (steal)
        return module.Stealing();
    const auto* choice = std::find (std::begin (extensionChoices), std::end (extensionChoices), module.Extending());
    return choice != std::end (extensionChoices) ? (int32_t) (choice - std::begin (extensionChoices)) : 0;
}

// Returns 1 while the mouse is inside, or while this selector's stage is having an effect and the
// switch is on. The switch is read from sources, not from the audioSources used by ProcessNotes.
float LegatoModule::RangeSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    const bool working = (steal ? module.stealingActive : module.extendingActive).load (std::memory_order_relaxed);
    const bool on = module.sources != nullptr
                    && EvaluateModulationSource (&module.sources[enableParameter], module.api->GetSongPosition()) > 0.5f;
    return (working && on) || MouseInside (mouse, area) ? 1.0f : 0.0f;
}

void LegatoModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite rangeArea, timeArea;
    SubSprite (rangeArea, area, 0.03f, 0.22f, 0.94f, 0.11f);
    SubSprite (timeArea, area, 0.03f, 0.44f, 0.94f, 0.11f);
    PlaceSlotMachineSelector (legatoRangeSelector, &loop, rangeArea, reelTextures[0], mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (deferredMsSelector, &loop, timeArea, reelTextures[1], mouse, GetStyle(), -1);
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

LegatoProcessor::LegatoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Legato", hostId)
{
    auto* legato = new LegatoModule (moduleApi);
    module = legato;
    // The switch is off by default, and the defaults are stored before loading so that a saved
    // "enable" does not alter them.
    moduleApi.SetParameterValue (0, LegatoModule::enableParameter, 0.0f);
    moduleApi.SetParameterState (0, LegatoModule::enableParameter, 4);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    legato->LoadSavedState (state);
}
