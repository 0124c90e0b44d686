/*
 * Gives a rack node its own slot API and a flat state format: the parameters as 4-byte floats,
 * then the NUL-terminated program name. GetState writes that layout and SetState reads it back
 * through the virtual parameter calls, so both must see the same parameter count.
 */
#include "modules/framework/ScriptedProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>

ScriptedProcessor::ScriptedProcessor (ModuleAPI& motherApi, const juce::String& processorName,
                                      const juce::String& processorDescription, PluginHostID hostId)
    : Effect (processorName, processorDescription), ownApi (motherApi.CreateSlotAPI (hostId)), moduleApi (*ownApi)
{
}

ScriptedProcessor::~ScriptedProcessor()
{
    library.reset();
}

void ScriptedProcessor::GetParameterLayout (int columns, std::vector<int>& layout)
{
    // Starts at 1, so six columns append five entries and one column or fewer appends none.
    for (int i = 1; i < columns; ++i)
        layout.push_back (-2);
}

std::string ScriptedProcessor::GetParameterName (int parameter)
{
    if (parameter < 0 || parameter >= GetNumParameters())
        return {};
    return parameterNames[static_cast<size_t> (parameter)];
}

void ScriptedProcessor::SetState (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const int count = GetNumParameters();
    // Only whole floats count: with 3 parameters, 10 bytes set the first two and leave the third
    // as it is.
    const int values = std::min (count, size / 4);
    for (int i = 0; i < values; ++i)
    {
        float value;
        // Copied bytewise because the state data need not be aligned for a float.
        std::memcpy (&value, bytes + 4 * i, sizeof value);
        SetParameter (i, value);
    }

    // With 3 parameters the name starts at byte 12. Without a NUL it runs to the end of the data;
    // a state that stops at the floats keeps the current name.
    if (size > 4 * count)
    {
        const char* text = bytes + 4 * count;
        const auto* end = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (size - 4 * count)));
        currentProgramName.assign (text, end != nullptr ? end : bytes + size);
    }
}

void ScriptedProcessor::GetState (juce::MemoryBlock& block)
{
    for (int i = 0; i < GetNumParameters(); ++i)
    {
        const auto value = static_cast<float> (GetParameter (i));
        block.append (&value, sizeof value);
    }
    block.append (currentProgramName.c_str(), currentProgramName.size() + 1);
}

bool ScriptedProcessor::GetColour (int, float& r, float& g, float& b)
{
    r = g = b = 0.5f;
    return true;
}

void ScriptedProcessor::FillPluginDescription (juce::PluginDescription& out)
{
    Effect::FillPluginDescription (out);
    out.pluginFormatName = "NHX";
    out.category = "NHX";
    if (libraryPath.isNotEmpty())
        out.fileOrIdentifier = libraryPath;
}
