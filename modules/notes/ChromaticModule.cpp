/*
 * Snaps notes to semitones and carries the same correction to the audio of each string.
 * ProcessNotes runs the quantiser into a member frame, with an id map that lasts from block to
 * block. ProcessBlock works from a frame whose voices carry both the played and the corrected
 * pitch, since the difference is its shift.
 */
#include "modules/notes/ChromaticModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"

#include <algorithm>

namespace
{
    const SkelmorFrame noChromaticInput;
    // Switched off, no bend is large enough to restrike.
    constexpr int32_t freeBendRange = 96;
}

ChromaticModule::ChromaticModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

SkelmorFrame* ChromaticModule::ProcessNotes (SkelmorFrame* in)
{
    // A missing frame is treated as one without voices, so the quantiser runs and a frame is
    // returned in either case.
    const SkelmorFrame& input = in != nullptr ? *in : noChromaticInput;
    const bool on = GetParameterValue (0, true) > 0.5f;
    // SetMaxBendRange stores whatever it is given, so the limit of 0 to 4 is applied here.
    QuantizeVoicesToSemitones (input, output, on ? std::clamp (maxBendRange, 0, 4) : freeBendRange, idMap,
                               preserveStrike);
    return &output;
}

SkelmorFrame* ChromaticModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    if (frame != nullptr)
        for (int32_t v = 0; v < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++v)
        {
            const auto& voice = frame->voices[v];
            // A string played at 60.3 and held at 60 is shifted by -0.3.
            if (voice.string >= 0 && voice.string < 6 && voice.inputPitch > 0.0f)
                plane.stringShift[voice.string] += voice.NewestPitch() - voice.inputPitch;
        }
    plane.pending = true;
    return frame;
}

void ChromaticModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

PanelSize ChromaticModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

ChromaticProcessor::ChromaticProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : StringPitchModifier (motherApi, "Chromatic", hostId)
{
    auto* chromatic = new ChromaticModule (moduleApi);
    module = chromatic;
    // On by default, and set before the load so that a saved state can switch it off.
    moduleApi.SetParameterValue (0, 0, 1.0f);
    chromatic->LoadSavedState (state);
}
