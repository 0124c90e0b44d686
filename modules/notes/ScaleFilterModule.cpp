/*
 * Splits incoming notes into a passing and a dropped frame according to a root and a scale, and
 * returns the passing one. The split is made anew for each block from the current pitch, while
 * both frames keep their held notes between blocks. The reels and saved settings write the root
 * and mode that Passes reads, and the counts taken after the split light the reels.
 */
#include "modules/notes/ScaleFilterModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "modules/notes/HeldVoices.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Indexed by semitones above the root: the first row is the major scale, the second the
    // natural minor.
    constexpr bool scaleDegrees[2][12] = {
        { true, false, true, false, true, true, false, true, false, true, false, true },
        { true, false, true, true, false, true, false, true, true, false, true, false },
    };
}

ScaleFilterModule::ScaleFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    for (auto& texture : reelTextures)
        texture = api->CreateTexture (1);
    FinishConstruction (saved);
}

void ScaleFilterModule::SetRoot (int32_t pitchClass)
{
    // The second remainder handles negative input: -1 becomes 11, and 14 becomes 2.
    root.store ((pitchClass % 12 + 12) % 12, std::memory_order_relaxed);
}

bool ScaleFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    const int32_t scale = Mode();
    if (scale == chromatic)
        return true;
    // Other modes drop the note here, before scale - 1 could index outside the two rows.
    if (scale != major && scale != minor)
        return false;
    const auto pitchClass = (int32_t) (std::lround (voice.NewestPitch()) % 12 + 12) % 12;
    // In major with root 2, pitch 61 has pitch class 1 and lies (1 - 2 + 12) % 12 = 11 semitones
    // above the root, so it passes.
    return scaleDegrees[scale - 1][(pitchClass - Root() + 12) % 12];
}

SkelmorFrame* ScaleFilterModule::ProcessNotes (SkelmorFrame* in)
{
    if (AudioValue (enableParameter) <= 0.0f)
    {
        // Emptying both frames while the filter is off keeps old notes from reappearing when it is
        // switched on again.
        droppedFrame.count = 0;
        passingFrame.count = 0;
        return in;
    }
    static const SkelmorFrame noScaleInput;
    const SkelmorFrame& input = in != nullptr ? *in : noScaleInput;
    CopyFrameFields (droppedFrame, input);
    CopyFrameFields (passingFrame, input);
    // Held notes are brought up to date before the input is sorted, so the lookup below works on
    // the current frames.
    FollowHeldVoices (droppedFrame, input);
    FollowHeldVoices (passingFrame, input);
    for (int32_t i = 0; i < std::clamp (input.count, 0, SkelmorFrame::voiceCapacity); ++i)
    {
        const auto& voice = input.voices[i];
        SkelmorFrame& target = Passes (voice) ? passingFrame : droppedFrame;
        // A note is also admitted past its first block, for example when it bends into the scale
        // or the filter is switched on under it. Nothing here removes it from the frame it was in
        // before, so a passing note bent off the scale is not cut.
        if (voice.age == 1 || FindHeldVoice (target, voice.nid) == nullptr)
            AdmitHeldVoice (target, voice);
    }
    droppedCount.store (droppedFrame.count, std::memory_order_relaxed);
    passingCount.store (passingFrame.count, std::memory_order_relaxed);
    return &passingFrame;
}

void ScaleFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    AppendIntLine (writer, "root : ", Root(), true);
    AppendIntLine (writer, "mode : ", Mode(), true);
}

void ScaleFilterModule::LoadRuleSetting (const TextTreeNode& node)
{
    // These names must match the ones SaveRuleSettings writes; nodes with other names are ignored.
    if (node.name == "root")
        SetRoot (ReadSingleInteger (node));
    else if (node.name == "mode")
        SetMode (ReadSingleInteger (node));
}

std::string ScaleFilterModule::ScaleSelector::ItemText (int32_t item)
{
    static constexpr const char* modes[] = { "CHROMATIC", "MAJOR", "MINOR" };
    if (rootItems)
        return NoteName (item);
    // The range check turns an item outside the three modes into an empty label instead of reading
    // past the array.
    return item >= 0 && item < 3 ? modes[item] : "";
}

void ScaleFilterModule::ScaleSelector::DoAction (int32_t item)
{
    if (rootItems)
        module.SetRoot (item);
    else
        module.SetMode (item);
}

float ScaleFilterModule::ScaleSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    // The condition groups as (passing or hovered) ? 1 : 0, so both reels light while notes pass,
    // even with the pointer elsewhere.
    return module.PassingCount() > 0 || MouseInside (mouse, area) ? 1.0f : 0.0f;
}

void ScaleFilterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite rootArea, modeArea;
    SubSprite (rootArea, area, 0.05f, 0.22f, 0.9f, 0.10f);
    SubSprite (modeArea, area, 0.05f, 0.33f, 0.9f, 0.10f);
    PlaceSlotMachineSelector (rootSelector, &loop, rootArea, reelTextures[0], mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (keySelector, &loop, modeArea, reelTextures[1], mouse, GetStyle(), -1);
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

ScaleFilterProcessor::ScaleFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Scale Filter", hostId)
{
    module = new ScaleFilterModule (moduleApi, state);
}
