/*
 * Reduces the incoming notes to at most one, the lowest in bass mode or the highest in melody
 * mode, on the permitted side of a split key. The held frame keeps that note between calls: each
 * call first lets it follow the closest incoming pitch or end, and then looks for a note to take
 * its place. The split key is chosen on the panel and saved with the enabled parameter. Two
 * processors host the same module, one for each mode.
 */
#include "modules/notes/BassFilterModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "modules/notes/HeldVoices.h"
#include "modules/notes/NoteFilterModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    const SkelmorFrame noBassInput;

    // The kept note's pitch: whole semitones, halves away from zero, within 1..127.
    float SemitonePitch (float pitch)
    {
        return (float) std::clamp (std::lround (pitch), 1L, 127L);
    }
}

BassFilterModule::BassFilterModule (ModuleAPI& moduleApi, Mode filterMode, const LoadData& saved)
    : SkelmorModule (moduleApi), mode (filterMode)
{
    reelTexture = api->CreateTexture (1);
    if (sources != nullptr)
        StoreModulationValue (sources[enableParameter], 1.0f);
    api->SetParameterState (api->GetHostId(), enableParameter, 3);
    // Called while the parameter still has its initial value of 1, before LoadSavedState can
    // change it.
    api->StoreParameterDefaults (api->GetHostId());
    LoadSavedState (saved);
}

std::string BassFilterModule::HighestBassPitchSelector::ItemText (int32_t item)
{
    // Item 0 is key 28, so item 12 is key 40.
    return PitchName (item + 28);
}

// The comparison is strict: in bass mode with 40 held, a 38 lies beyond it and another 40 does
// not. With nothing held, the edge starts at the far end of the range.
bool BassFilterModule::Beyond (const SkelmorFrame::Voice& voice) const
{
    float edge = mode == bass ? 127.0f : 0.0f;
    for (int32_t i = 0; i < held.count; ++i)
        edge = mode == bass ? std::min (edge, held.voices[i].NewestPitch()) : std::max (edge, held.voices[i].NewestPitch());
    return mode == bass ? voice.NewestPitch() < edge : voice.NewestPitch() > edge;
}

SkelmorFrame* BassFilterModule::ProcessNotes (SkelmorFrame* in)
{
    const SkelmorFrame& input = in != nullptr ? *in : noBassInput;
    const bool on = audioSources != nullptr
                    && EvaluateModulationSource (&audioSources[enableParameter], api->GetSongPosition()) > 0.0f;
    CopyFrameFields (held, input);
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);

    // Ended voices are collected first and removed afterwards, so that held does not change while
    // it is being walked.
    int32_t ended[SkelmorFrame::voiceCapacity];
    int32_t endedCount = 0;
    for (int32_t h = 0; h < held.count; ++h)
    {
        auto& voice = held.voices[h];
        const float d = voice.NewestPitch();
        const SkelmorFrame::Voice* nearest = nullptr;
        float best = 48.0f;
        for (int32_t i = 0; i < count; ++i)
            if (const float distance = std::abs (input.voices[i].NewestPitch() - d); distance < best)
            {
                best = distance;
                nearest = &input.voices[i];
            }
        // Voices are matched by pitch, not by id. A held 40 follows an older voice at 42, but ends
        // if the closest one is at 44. It also ends if the closest voice has just begun, so a
        // repeated note is struck anew and not merged into the old one.
        if (nearest != nullptr && nearest->age >= 2 && best < 3.5f)
        {
            FollowVoice (voice, *nearest, SemitonePitch (nearest->NewestPitch()));
            ++voice.age;
        }
        else
            ended[endedCount++] = voice.nid;
    }
    for (int32_t i = 0; i < endedCount; ++i)
        RemoveHeldVoice (held, ended[i]);

    // Switching off only stops new notes from being taken; a held note has been followed above and
    // runs on until it ends.
    if (count > 0 && on)
    {
        const int32_t split = SplitKey();
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& voice = input.voices[i];
            // The split key itself is allowed in both modes.
            if (mode == bass ? voice.key > split : voice.key < split)
                continue;
            // With nothing held, a voice of any age may be taken, so a note already sounding is
            // picked up. After that only a beginning note beyond the held one replaces it. If 45,
            // 40 and 43 begin together in bass mode, 45 is taken, 40 replaces it and 43 is passed
            // over.
            if (held.count > 0 && (voice.age != 1 || ! Beyond (voice)))
                continue;
            // The old note goes before the new one is checked, so a note refused below leaves
            // nothing held.
            held.count = 0;
            // One id per taken note, whether or not it is then held.
            const int32_t nid = NextNoteId.fetch_add (1);
            const long key = std::lround (voice.NewestPitch());
            const float strike = std::max (voice.NewestPressure(), 1.0f);
            // The negated comparison also refuses a NaN strike, which std::max lets through in
            // this argument order.
            if (key < 2 || key > 127 || voice.string < -1 || voice.string > 5 || ! (strike <= 10000.0f))
                continue;
            auto& kept = held.voices[held.count++];
            // The voice is set up at its rounded key and then given a first follow step, so it
            // already carries the current input when this call returns.
            InitVoice (kept, nid, (int32_t) key, voice.legato, voice.string, (float) key, strike, 0.5f);
            FollowVoice (kept, voice, SemitonePitch (voice.NewestPitch()));
        }
    }
    // Render reads only this number and no other data along with it, so relaxed order is enough.
    heldCount.store (held.count, std::memory_order_relaxed);
    return &held;
}

bool BassFilterModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enabled", enableParameter);
    AppendIntLine (writer, "to : ", SplitKey(), true);
    return true;
}

bool BassFilterModule::LoadState (const LoadData& state)
{
    // False means that there was no saved state, and the current values stay untouched.
    if (state.state == nullptr)
        return false;
    for (int32_t i = 0; i < state.state->childCount; ++i)
    {
        const TextTreeNode* child = state.state->children[i];
        if (child == nullptr)
            continue;
        // Entries are found by name, so their order does not matter, and a missing one leaves its
        // value as it was.
        if (child->name == "enabled")
            ReadModuleParameter (*this, *child, enableParameter, ModulationSource {});
        else if (child->name == "to")
            SetSplitKey (ReadSingleInteger (*child));
    }
    return true;
}

void BassFilterModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture == nullptr)
        return;
    const Style* style = GetStyle();
    // Without a style the default text level applies. The clamp keeps the grey within one byte:
    // 0.5 gives 127, used for red, green and blue alike.
    const float level = std::clamp (style != nullptr ? style->textLevel : Style {}.textLevel, 0.0f, 1.0f);
    const auto g = (uint32_t) (level * 255.0f);
    headerTexture->DrawTextIn (mode == bass ? "HIGHEST BASS PITCH" : "LOWEST MELODY PITCH",
                               0xff000000u | g << 16 | g << 8 | g, 0.0f, 0.67f, 1.0f, 0.25f);
}

void BassFilterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite reel, toggle;
    SubSprite (reel, area, 0.05f, 0.22f, 0.9f, 0.11f);
    SubSprite (toggle, area, 0.0f, 0.705f, 1.0f, 0.29f);
    // Uses the same split selector in both modes; only the header text drawn above it differs.
    PlaceSlotMachineSelector (splitSelector, &loop, reel, reelTexture, mouse, GetStyle(), -1);
    PlaceToggle (*this, toggle, parameterTextures[enableParameter], enableParameter,
                 heldCount.load (std::memory_order_relaxed) > 0 ? 1.0f : 0.0f, ' ', mouse);
    RegisterParameterArea (*this, 0, enableParameter, toggle);
}

// Differs from the melody processor only in its title and the mode it passes on.
BassFilterProcessor::BassFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Auto Bassist", hostId)
{
    module = new BassFilterModule (moduleApi, BassFilterModule::bass, state);
}

MelodyFilterProcessor::MelodyFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Auto Melody", hostId)
{
    module = new BassFilterModule (moduleApi, BassFilterModule::melody, state);
}
