/*
 * Presents two stored choices, a root and a mode, as plug-in parameters on a 0 to 1 scale. The
 * atomics hold whole indices: GetParameter scales them to the host's range and SetParameter rounds
 * back. The binary state goes through that same pair, while the text state holds the indices
 * themselves. The two values are independent, so they can be set in either order.
 */
#include "modules/notes/ChordWheelProcessor.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr const char* rootNames[] = { "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#", "F" };
    constexpr const char* modeNames[] = { "Major", "Minor" };
}

std::string ChordWheelProcessor::GetParameterName (int parameter)
{
    return parameter == 0 ? "Root" : parameter == 1 ? "Mode" : "";
}

double ChordWheelProcessor::GetParameter (int parameter)
{
    // Twelve roots span eleven steps, so index 1 (G) is 1/11 and index 11 (F) is 1.
    if (parameter == 0)
        return Root() / 11.0;
    return parameter == 1 ? (double) Mode() : 0.0;
}

void ChordWheelProcessor::SetParameter (int parameter, double value)
{
    // Converting NaN or an infinity to an integer is undefined, so such a value leaves the
    // parameter as it was.
    if (! std::isfinite (value))
        return;
    // Rounds to the nearest root: 0.5 gives floor (5.5 + 0.5) = 6, which is F#.
    if (parameter == 0)
        root.store (std::clamp ((int32_t) std::floor (value * 11.0 + 0.5), 0, 11), std::memory_order_relaxed);
    else if (parameter == 1)
        mode.store (std::clamp ((int32_t) std::floor (value + 0.5), 0, 1), std::memory_order_relaxed);
}

void ChordWheelProcessor::GetParameterRange (int parameter, double& minimum, double& maximum, double& step,
                                             bool& discrete)
{
    minimum = 0.0;
    maximum = 1.0;
    discrete = true;
    if (parameter == 0)
        step = (double) (1.0f / 11.0f);
    else if (parameter == 1)
        step = 1.0;
}

bool ChordWheelProcessor::GetParameterChoices (int parameter, std::vector<ParameterChoice>& choices)
{
    // The values are the ones GetParameter reports, so a choice made here comes back as the same
    // index. Entries are appended; whatever the list held stays.
    if (parameter == 0)
        for (int i = 0; i < 12; ++i)
            choices.push_back ({ rootNames[i], i / 11.0 });
    else if (parameter == 1)
        for (int i = 0; i < 2; ++i)
            choices.push_back ({ modeNames[i], (double) i });
    return parameter == 0 || parameter == 1;
}

void ChordWheelProcessor::SetState (const void* data, int size)
{
    if (data == nullptr || size != 4 * parameterCount)
        return;
    float values[parameterCount];
    // Copied out because the incoming pointer need not be aligned for floats.
    std::memcpy (values, data, sizeof values);
    for (int i = 0; i < parameterCount; ++i)
        SetParameter (i, values[i]);
}

void ChordWheelProcessor::GetState (juce::MemoryBlock& block)
{
    float values[parameterCount];
    // The loss from double to float is far below half a step, so SetParameter rounds back to the
    // same index.
    for (int i = 0; i < parameterCount; ++i)
        values[i] = (float) GetParameter (i);
    block.append (values, sizeof values);
}

bool ChordWheelProcessor::SaveState (ByteBuffer& writer, FileTree*, bool)
{
    AppendIntLine (writer, "root : ", Root(), true);
    AppendIntLine (writer, "mode : ", Mode(), true);
    return true;
}

bool ChordWheelProcessor::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    root.store (std::clamp (ReadIntSetting (state.state, "root", Root()), 0, 11), std::memory_order_relaxed);
    mode.store (std::clamp (ReadIntSetting (state.state, "mode", Mode()), 0, 1), std::memory_order_relaxed);
    return true;
}

void ChordWheelProcessor::FillPluginDescription (juce::PluginDescription& out)
{
    out.name = GetName();
    out.descriptiveName = out.name;
    out.pluginFormatName = "MidiMachine";
    out.category = "MidiMachine";
    out.manufacturerName = "Quorvane";
    out.version = "1.0";
    // The identifier is the name, not a path to a file.
    out.fileOrIdentifier = out.name;
    out.lastFileModTime = juce::Time (2015, 1, 1, 1, 1, 0, 0, true);
    out.isInstrument = false;
    out.numInputChannels = 0;
    out.numOutputChannels = 0;
    out.hasSharedContainer = false;
}
