#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A test effect that passes its audio through unchanged. Its editor fills itself with editorColour under a white
// band across its top eighth, so a picture of it is known pixel for pixel.
class ColourEffectProcessor final : public juce::AudioProcessor
{
public:
    static constexpr juce::uint32 editorColour = 0xff2a7bd4;
    static constexpr int editorWidth = 400;
    static constexpr int editorHeight = 200;

    ColourEffectProcessor();

    const juce::String getName() const override { return "Colour Effect"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
