/*
 * Lets a test see both sides of a plug-in call without loading a real plug-in. The host's calls
 * end up in public counters and copies, while other public fields, such as chunk and addsMidi,
 * decide what the fake answers. State uses two separate fields: a save hands out chunk and a load
 * fills received, so one instance's chunk can be compared with another's received. The parameters
 * belong to the JUCE base class and are watched through logging, in index order.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

// A plug-in of known behaviour: every output channel c becomes the constant (c + 1) / 10, the first input sample of
// each channel and the MIDI it was given are recorded, and its parameters log every value set.
class FakePluginInstance final : public juce::AudioPluginInstance
{
public:
    // JUCE's hosted instances take parameters of the HostedParameter type, which must supply an
    // ID. The same string serves as the display name.
    class LoggingParameter final : public juce::AudioPluginInstance::HostedParameter
    {
    public:
        explicit LoggingParameter (const juce::String& parameterId) : id (parameterId) {}
        juce::String getParameterID() const override { return id; }
        float getValue() const override { return value; }
        // Equal values are not merged, so the log's length is the number of calls. Adding an entry
        // may allocate unless the test has reserved room.
        void setValue (float newValue) override
        {
            value = newValue;
            log.push_back (newValue);
        }
        float getDefaultValue() const override { return 0.0f; }
        // The cut counts characters and not bytes, so an accented letter is not split.
        juce::String getName (int length) const override { return id.substring (0, length); }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

        juce::String id;
        float value = 0.0f;
        std::vector<float> log;
    };

    // grouped adds a subgroup "Filter" with two parameters after the three direct ones.
    FakePluginInstance (int inputs, int outputs, int programCount = 0, bool declaresMidiEffect = false,
                        bool grouped = false)
        : juce::AudioPluginInstance (Buses (inputs, outputs)), programs (programCount), midiEffect (declaresMidiEffect)
    {
        for (const char* id : { "alpha", "beta", "gamma" })
        {
            auto parameter = std::make_unique<LoggingParameter> (id);
            // The plain pointer is kept before the next line gives the parameter away.
            logging.push_back (parameter.get());
            addHostedParameter (std::move (parameter));
        }
        if (grouped)
        {
            auto filter = std::make_unique<juce::AudioProcessorParameterGroup> ("filter", "Filter", "|");
            // The second name is split into two literals because a hex escape runs on through
            // every hex digit: the b and e of "ber" would otherwise become part of \xbc.
            for (const char* id : { "Cutoff Frequency", "R\xc3\xa9sonance \xc3\xbc" "ber" })
            {
                // The bytes are UTF-8, which has to be said when the string is made, as these
                // names go beyond ASCII.
                auto parameter = std::make_unique<LoggingParameter> (juce::String::fromUTF8 (id));
                logging.push_back (parameter.get());
                filter->addChild (std::move (parameter));
            }
            // The group is handed over with its children already in it, because JUCE lists a
            // group's parameters when the group is added. They get indexes 3 and 4, after the
            // three direct ones.
            addHostedParameterGroup (std::move (filter));
        }
    }

    // Static because the constructor calls it for the base class, before any member of this object
    // exists. A count of 0 adds no bus on that side.
    static BusesProperties Buses (int inputs, int outputs)
    {
        BusesProperties buses;
        // 1 becomes mono, 2 stereo, and other counts such as 4 or 129 plain numbered channels.
        const auto set = [] (int n) { return n == 1 ? juce::AudioChannelSet::mono() : n == 2 ? juce::AudioChannelSet::stereo()
                                                                                          : juce::AudioChannelSet::discreteChannels (n); };
        if (inputs > 0)
            buses = buses.withInput ("In", set (inputs), true);
        if (outputs > 0)
            buses = buses.withOutput ("Out", set (outputs), true);
        return buses;
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Fake Plugin";
        d.manufacturerName = "Quorvane";
        d.pluginFormatName = "VST3";
    }
    const juce::String getName() const override { return "Fake Plugin"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Input and output share the buffer, so the input has to be read before the fill. Each channel
    // in the buffer is filled, which with 2 inputs and 1 output includes a second one holding 0.2.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++calls;
        seenChannels = buffer.getNumChannels();
        // The short path still counts the call and the channels, but leaves seenInput and seenMidi
        // as they were and adds no MIDI.
        if (! record)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), (float) (c + 1) / 10.0f, buffer.getNumSamples());
            return;
        }
        seenInput.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            seenInput.push_back (buffer.getSample (c, 0));
        // The list is replaced for each recorded block, so it shows the latest one and not a
        // history.
        seenMidi.clear();
        for (const auto metadata : midi)
            seenMidi.push_back (metadata.getMessage());
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), (float) (c + 1) / 10.0f, buffer.getNumSamples());
        // Added after the copy into seenMidi, so the fake's own event appears in the host's buffer
        // and not among the events it was given.
        if (addsMidi)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 99), 3);
    }
    void reset() override { ++resets; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    // Follows addsMidi, so a test sets that field before it builds the module around the instance.
    bool producesMidi() const override { return addsMidi; }
    bool isMidiEffect() const override { return midiEffect; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return programs; }
    int getCurrentProgram() override { return currentProgram; }
    // Takes any index unchecked, which lets a test see exactly what the host asked for.
    void setCurrentProgram (int index) override { currentProgram = index; }
    const juce::String getProgramName (int index) override { return "P" + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override { destination = chunk; }
    // The counter tells a load of empty data from no load at all, which received alone could not.
    void setStateInformation (const void* data, int size) override { received = juce::MemoryBlock (data, (size_t) size); ++stateLoads; }

    int programs;
    bool midiEffect;
    bool addsMidi = false;
    // Off for allocation counts: recording allocates.
    bool record = true;
    int currentProgram = 0;
    juce::MemoryBlock chunk;
    juce::MemoryBlock received;
    int stateLoads = 0;
    int calls = 0;
    int resets = 0;
    int seenChannels = 0;
    std::vector<float> seenInput;
    std::vector<juce::MidiMessage> seenMidi;
    // Not owned; the pointers are good for as long as this instance lives.
    std::vector<LoggingParameter*> logging;
};
