/*
 * Transposes notes by an offset that a pedal parameter sweeps between two whole-semitone limits.
 * Offset computes the value, ProcessNotes adds it to copied voices, and ProcessBlock adds it to
 * the shift field of eight-channel audio instead. The limits are relaxed atomics, written by the
 * selectors or by loading and read on the processing side. The processor at the end creates the
 * module and gives the pedal its middle position as default.
 */
#include "modules/notes/HalvekWhammyModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "modules/notes/NoteFilterModule.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>

HalvekWhammyModule::HalvekWhammyModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    for (auto& texture : reelTextures)
        texture = api->CreateTexture (1);
}

void HalvekWhammyModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

// With FROM never above 0 and TO never below it, the lower limit cannot pass the upper one. The
// atomic is a lone value that orders no other data, so relaxed access is enough.
void HalvekWhammyModule::SetFrom (int32_t semitones)
{
    from.store (std::clamp (semitones, -12, 0), std::memory_order_relaxed);
}

void HalvekWhammyModule::SetTo (int32_t semitones)
{
    to.store (std::clamp (semitones, 0, 12), std::memory_order_relaxed);
}

// Interpolates linearly from FROM to TO. With -12 and 12, a pedal at 0.75 gives -12 + 0.75 * 24 =
// 6 semitones. Without sources the pedal counts as 0.5.
double HalvekWhammyModule::Offset()
{
    const float v = audioSources != nullptr
                        ? EvaluateModulationSource (&audioSources[pedalParameter],
                                                    (float) PublishedBeatClock (api->GetBlockCounterAddress()))
                        : 0.5f;
    // Read once, so a change from another thread cannot put two different lower limits into one
    // result.
    const int32_t low = From();
    return low + (double) v * (To() - low);
}

// Keys and pitches stay inside the MIDI range: an unclamped offset would hand out keys below 0 or above 127.
SkelmorFrame* HalvekWhammyModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    const auto x = (float) Offset();
    // Rounds halves upward: 2.5 becomes 3 and -2.5 becomes -2.
    const auto k = (int32_t) std::floor (x + 0.5f);
    // Working on a copy keeps the sender's frame free of the offset, which would otherwise pile up
    // if that frame came round again. A frame that already is the output needs no copy and is
    // changed in place.
    if (in != &output)
    {
        CopyFrameFields (output, *in);
        output.count = std::clamp (in->count, 0, SkelmorFrame::voiceCapacity);
        std::copy (std::begin (in->voices), std::end (in->voices), std::begin (output.voices));
    }
    for (int32_t i = 0; i < output.count; ++i)
    {
        auto& voice = output.voices[i];
        for (float& entry : voice.pitch)
            entry = std::clamp (entry + x, 1.0f, 127.0f);
        // The key moves only in a voice's first block, while the pitch entries above move in each
        // block. The lower bound of 2 is also the lowest key IsAdmissibleVoice accepts.
        if (voice.age == 1)
            voice.key = std::clamp (voice.key + k, 2, 127);
    }
    return &output;
}

SkelmorFrame* HalvekWhammyModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    // Adding instead of assigning keeps a shift that is already in the plane.
    plane.shift += (float) Offset();
    plane.pending = true;
    return frame;
}

void HalvekWhammyModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == pedalParameter)
        DrawParameterKnob (index, texture, highlight, "WHAMMY", false);
}

bool HalvekWhammyModule::SaveSettings (ByteBuffer& writer)
{
    AppendIntLine (writer, "from : ", From(), true);
    AppendIntLine (writer, "to : ", To(), true);
    WriteModuleParameter (*this, writer, "whammy", pedalParameter);
    return true;
}

bool HalvekWhammyModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    const TextTreeNode& node = *state.state;
    // Children may come in any order and unknown names are skipped. The setters clamp, so a saved
    // "to" of 20 loads as 12.
    for (int32_t c = 0; c < node.childCount; ++c)
    {
        const TextTreeNode* child = node.children[c];
        if (child == nullptr)
            continue;
        if (child->name == "from")
            SetFrom (ReadSingleInteger (*child));
        else if (child->name == "to")
            SetTo (ReadSingleInteger (*child));
        else if (child->name == "whammy")
            ReadModuleParameter (*this, *child, pedalParameter, ScalarSource (0.5f));
    }
    return true;
}

void HalvekWhammyModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite fromArea, toArea;
    SubSprite (fromArea, area, 0.0f, 0.21f, 1.0f, 0.11f);
    SubSprite (toArea, area, 0.0f, 0.32f, 1.0f, 0.11f);
    PlaceSlotMachineSelector (fromSelector, &loop, fromArea, reelTextures[0], mouse, GetStyle(), -1);
    PlaceSlotMachineSelector (toSelector, &loop, toArea, reelTextures[1], mouse, GetStyle(), -1);
    PlaceKnob (*this, area, mouse, pedalParameter, 0.0f, 0.5f, 1.0f, 0.3f, 0.0f);
}

// Items are distances from 0, so heel item 7 reads "FROM -7" and toe item 7 reads "TO +7". Zero
// has its own text to avoid a signed 0.
std::string HalvekWhammyModule::RangeSelector::ItemText (int32_t item)
{
    if (item < 0 || item > 12)
        return "?";
    if (heel)
        return item == 0 ? "FROM 0" : "FROM -" + std::to_string (item);
    return item == 0 ? "TO 0" : "TO +" + std::to_string (item);
}

void HalvekWhammyModule::RangeSelector::DoAction (int32_t item)
{
    if (heel)
        module.SetFrom (-item);
    else
        module.SetTo (item);
}

// Must stay the inverse of DoAction: heel item 7 stores -7, and this turns it back into 7.
int32_t HalvekWhammyModule::RangeSelector::Current()
{
    return heel ? -module.From() : module.To();
}

HalvekWhammyProcessor::HalvekWhammyProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Whammy", hostId)
{
    auto* whammy = new HalvekWhammyModule (moduleApi);
    module = whammy;
    // The middle position is stored as the default before the saved state is loaded, so a saved
    // pedal value does not replace the default.
    moduleApi.SetParameterValue (0, HalvekWhammyModule::pedalParameter, 0.5f);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    whammy->LoadSavedState (state);
    // Set after loading, so the pedal leaves this constructor in state 3 whatever the saved state
    // held.
    moduleApi.SetParameterState (0, HalvekWhammyModule::pedalParameter, 3);
}

ProcessorCapabilities HalvekWhammyProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.pitchClass = 2;
    return capabilities;
}
