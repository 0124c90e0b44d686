#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The built VST3 run through the offline host over the given input, with more options: empty when it ran, else what
// it printed.
inline juce::String RunOfflineHost (const juce::String& input, const juce::StringArray& options)
{
    juce::StringArray command { QUORVANE_OFFLINE_HOST, "--plugin",
                                juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE)
                                    .getFullPathName(),
                                "--in", input };
    command.addArray (options);
    juce::ChildProcess process;
    if (! process.start (command))
        return "could not start";
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return process.getExitCode() == 0 ? juce::String() : output;
}

// The first channel of an audio file; empty when it cannot be read.
inline std::vector<float> FirstChannelOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}
