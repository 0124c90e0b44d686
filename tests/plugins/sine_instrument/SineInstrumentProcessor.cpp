/*
 * Turns incoming MIDI into summed sine waves with a fixed set of voices. processBlock walks a
 * block's events in order and renders the audio up to each one before StartNote or StopNote
 * changes the voices, so notes begin and end on their own sample. Gain and transpose live in the
 * parameter tree, which also supplies the saved state.
 */
#include "tests/plugins/sine_instrument/SineInstrumentProcessor.h"

#include <cmath>

namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout CreateLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "transpose", 1 }, "Transpose",
                                                               -24, 24, 0));
        return layout;
    }
}

SineInstrumentProcessor::SineInstrumentProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "SineInstrument", CreateLayout())
{
    // The ids must match those in CreateLayout; an unknown id gives a null pointer, which
    // StartNote would dereference.
    gain = parameters.getRawParameterValue ("gain");
    transpose = parameters.getRawParameterValue ("transpose");
}

void SineInstrumentProcessor::prepareToPlay (double newSampleRate, int)
{
    // StartNote divides by this rate, so a zero or negative one is replaced.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    for (auto& voice : voices)
        voice = Voice {};
}

bool SineInstrumentProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet().isDisabled()
           && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

// A voice already sounding the note is reused; otherwise the first free one is taken, and with all
// 16 busy, the first voice. A voice taken while sounding keeps its phase. Gain and transpose are
// read here alone, so moving a parameter leaves held notes as they are.
void SineInstrumentProcessor::StartNote (int note, float velocity)
{
    Voice* chosen = nullptr;
    for (auto& voice : voices)
        if (voice.note == note || (chosen == nullptr && voice.note < 0))
            chosen = &voice;
    if (chosen == nullptr)
        chosen = &voices.front();

    const double pitch = note + (double) transpose->load();
    chosen->note = note;
    chosen->amplitude = gain->load() * velocity;
    // Radians per sample: note 69 with transpose 0 at 48000 Hz is 440 Hz, about 0.0576; transpose
    // 12 doubles it.
    chosen->increment = 2.0 * juce::MathConstants<double>::pi * 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0)
                        / sampleRate;
}

void SineInstrumentProcessor::StopNote (int note)
{
    for (auto& voice : voices)
        if (voice.note == note)
            voice = Voice {};
}

void SineInstrumentProcessor::Render (juce::AudioBuffer<float>& buffer, int start, int end)
{
    for (auto& voice : voices)
    {
        if (voice.note < 0)
            continue;
        for (int i = start; i < end; ++i)
        {
            const auto value = voice.amplitude * (float) std::sin (voice.phase);
            // Wrapping keeps the phase within one turn, so a long note loses no precision.
            voice.phase = std::fmod (voice.phase + voice.increment, 2.0 * juce::MathConstants<double>::pi);
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.addSample (channel, i, value);
        }
    }
}

void SineInstrumentProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    int position = 0;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        // Clamped between the last position and the block's end: in 512 samples, events at 100 and
        // 300 give the ranges 0 to 100, 100 to 300 and, after the loop, 300 to 512.
        const int at = juce::jlimit (position, buffer.getNumSamples(), metadata.samplePosition);
        Render (buffer, position, at);
        position = at;
        if (message.isNoteOn())
            StartNote (message.getNoteNumber(), message.getFloatVelocity());
        else if (message.isNoteOff())
            StopNote (message.getNoteNumber());
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            for (auto& voice : voices)
                voice = Voice {};
    }
    Render (buffer, position, buffer.getNumSamples());
}

juce::AudioProcessorEditor* SineInstrumentProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void SineInstrumentProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void SineInstrumentProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that does not parse or has another root tag leaves the parameters unchanged. The tag is
    // the tree type given in the constructor.
    if (const auto xml = getXmlFromBinary (data, sizeInBytes); xml != nullptr && xml->hasTagName ("SineInstrument"))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SineInstrumentProcessor();
}
