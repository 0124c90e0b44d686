/*
 * Stores a synth's two names and describes it to the host as a built-in stereo instrument without
 * audio inputs.
 */
#include "modules/synths/ported/Synth.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ctime>

Synth::Synth (const juce::String& processorName, const juce::String& processorDescriptiveName)
    : name (processorName), descriptiveName (processorDescriptiveName)
{
}

void Synth::FillPluginDescription (juce::PluginDescription& out)
{
    std::tm date {};
    // tm_year counts from 1900 and tm_mon from 0, so month 1 is February.
    date.tm_year = 2016 - 1900;
    date.tm_mon = 1;
    date.tm_mday = 1;
    date.tm_hour = 1;
    date.tm_min = 1;
    date.tm_isdst = -1;

    out.name = name;
    out.descriptiveName = descriptiveName;
    out.pluginFormatName = "Built-in";
    out.category = "Synths";
    out.manufacturerName = "Quorvane";
    out.version = "1.0";
    out.fileOrIdentifier = name;
    // mktime reads the fields as local time and returns seconds; juce::Time takes milliseconds.
    out.lastFileModTime = juce::Time ((juce::int64) std::mktime (&date) * 1000);
    out.isInstrument = true;
    out.numInputChannels = 0;
    out.numOutputChannels = 2;
    out.hasSharedContainer = false;
}
