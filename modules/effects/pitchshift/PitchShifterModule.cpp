/*
 * Shifts the pitch of mono blocks by up to an octave either way. Process turns the knob or cable
 * value into semitones, smooths that from block to block and hands samples and shift to the block
 * shifter, which keeps its own state and is set up by Prepare. The face, the settings and the
 * audio path all work on the one pitch parameter.
 */
#include "modules/effects/pitchshift/PitchShifterModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>

PitchShifterModule::PitchShifterModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void PitchShifterModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    shifter.Prepare (sampleRate);
}

float PitchShifterModule::TargetShift (float value)
{
    // Maps 0 to -12, 0.5 to 0 and 1 to +12 semitones. Values outside 0 to 1, which a modulation
    // source may deliver, are held at the ends.
    return value < 0.0f ? -12.0f : (float) (24.0 * (double) std::min (value, 1.0f) - 12.0);
}

SkelmorFrame* PitchShifterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // A block longer than the shifter's block size is passed on unshifted, and the smoothing does
    // not advance for it.
    if (audio == nullptr || audio->count > BlockPitchShifter::blockSize)
        return frame;
    const float value = audioSources != nullptr
                            ? EvaluateModulationSource (&audioSources[pitchParameter], api->GetSongPosition())
                            : defaultPitch;
    // Each accepted block closes 5 percent of the remaining distance, so a jump from 0 to +12
    // semitones gives 0.6, then 1.17. The glide time therefore depends on how often blocks arrive.
    smoothedShift = (float) (0.95 * (double) smoothedShift + 0.05 * (double) TargetShift (value));

    auto* mono = audio->GetMono();
    ShiftPitchBlock (shifter, mono->samples, audio->count, smoothedShift);
    // Both calls get the same sample buffer, so the input has to be handed over before Take is
    // given it. Take is asked for a full block or nothing.
    if (audio->count == BlockPitchShifter::blockSize)
        shifter.Take (mono->samples, BlockPitchShifter::blockSize);
    return frame;
}

bool PitchShifterModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "pitch", pitchParameter);
    return true;
}

bool PitchShifterModule::LoadState (const LoadData& data)
{
    if (const auto* node = data.state)
        for (int32_t i = 0; i < node->childCount; ++i)
            if (const auto* child = node->children[i]; child != nullptr && child->name == "pitch")
                ReadModuleParameter (*this, *child, pitchParameter, ModulationSource {});
    return true;
}

std::string PitchShifterModule::PitchText (float value)
{
    // The same scale as TargetShift, rounded to a whole semitone: 0.75 reads "6" and 0.25 reads
    // "-6", with no plus sign or unit.
    return std::to_string (std::lround ((float) (24.0 * (double) value - 12.0)));
}

void PitchShifterModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index != pitchParameter || texture == nullptr || sources == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    if (sources[pitchParameter].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), "PITCH");
        return;
    }
    const float value = EvaluateModulationSource (&sources[pitchParameter], api->GetSongPosition());
    texture->DrawParameterKnob (highlight, GetStyle(), "PITCH", PitchText (value).c_str(), 25, value);
}

void PitchShifterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // The face evaluates the source afresh, so the knob shows the requested pitch and not the
    // smoothed shift.
    const float value = sources != nullptr ? EvaluateModulationSource (&sources[pitchParameter], api->GetSongPosition())
                                           : defaultPitch;
    PlaceKnob (*this, area, mouse, pitchParameter, 0.0f, 0.25f, 1.0f, 0.28f, value);
}

//==============================================================================
PitchShifterProcessor::PitchShifterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Pitch Shifter", hostId)
{
    auto* shifter = new PitchShifterModule (moduleApi);
    module = shifter;
    moduleApi.SetParameterValue (0, PitchShifterModule::pitchParameter, PitchShifterModule::defaultPitch);
    moduleApi.SetParameterState (0, PitchShifterModule::pitchParameter, 3);
    // Has to come before LoadState, or the saved pitch would already be in place of the default
    // when this runs.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        shifter->LoadState (state);
}
