#pragma once

#include "state/HostParameterValues.h"
#include "interface/TavrelInterface.h"
#include "shell/EngineBlockSink.h"
#include "shell/EnginePlayHead.h"
#include "shell/bridge/HostBlockBridge.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// The object the host loads: buses, host parameters, play head and state chunk around the engine's rack.
class Ryn2AudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr const char* productNameConstant = "Tavrel 3";
    static constexpr const char* versionText = "3.0.79";
    static constexpr int numHostParameters = HostParameterValues::count;

    // The input layouts a build can be forced into through the "forcehex" preference.
    enum Variant
    {
        variantMono = 1,
        variantDiscreteEight = 8,
        variantEightBuses = 16,
        variantOctagonal = -8
    };

    struct Rack
    {
        Rack (const std::string& productFamilyName, const std::string& productName, const std::string& version,
              int wrapperType, int instanceNumber);
        ~Rack();

        EnginePlayHead playHead;
        std::unique_ptr<juce::LookAndFeel> lookAndFeel;
        // Here rather than in the processor: the interface, which writes them into the host state, may outlive it.
        HostParameterValues hostParameters;
        SkelmorRackBuilder builder;
        TavrelInterface tavrelInterface;
    };

    explicit Ryn2AudioProcessor (int variant);
    ~Ryn2AudioProcessor() override;

    const juce::String getName() const override { return productNameConstant; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool supportsMPE() const override { return true; }
    bool isMidiEffect() const override { return false; }

    // The processor's own bypass, so the VST3 wrapper keeps no private block of its own inside the state chunk.
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter.get(); }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Parameter values live here so the audio thread reads them without touching the parameter objects.
    float GetParameterValue (int index) const { return rack->hostParameters.values[(size_t) index].load(); }
    void SetParameterValue (int index, float value);
    bool TakeParameterChanged (int index) { return rack->hostParameters.changed[(size_t) index].exchange (false); }

    TavrelInterface& GetInterface() { return *tavrelInterface; }
    SkelmorPlayer& GetPlayer() { return *rack->builder.player; }
    EnginePlayHead& GetEnginePlayHead() { return rack->playHead; }

    static std::string BaseProductName (const std::string& productName);
    static std::string ShortProductName (const std::string& productName);
    static BusesProperties BusesForVariant (int variant);
    // The one input bus of the discrete and octagonal variants.
    static juce::AudioChannelSet EightChannelInput (int variant);

    static constexpr const char* statePrefix = "com.quorvane.tavrel.patch : ";
    // Hashes, as the VST3 wrapper turns parameter identifiers into numbers, to the number the wrapper gave the bypass
    // parameter it used to add itself, so hosts find their bypass automation where it was.
    static constexpr const char* bypassParameterId = "bypass-fijrdqp";

private:
    void RefuseState (const juce::String& reason);
    // Tells the host, when it changed, the latency of the bridge and of the rack's slots, in host frames; prepared,
    // the bridge's as it was just prepared.
    void ReportLatency (bool prepared);
    void TellPlayedLatency();
    void timerCallback() override { ReportLatency (false); }

    const int variant;
    bool startPatchRequested = false;
    std::mutex latencyLock;
    int bridgeLatency = 0;
    int hostFramesPerEngineFrame = 1;
    // What the bridge and the rack delay the output by, decided under latencyLock; told to the host outside it.
    std::atomic<int> playedLatency { 0 };
    std::atomic<bool> latencyTelling { false };
    std::unique_ptr<Rack> rack;
    TavrelInterface* tavrelInterface = nullptr;

    const std::unique_ptr<juce::AudioParameterBool> bypassParameter;

    // The road from any host block to the engine's 128-frame blocks and back; gone before the rack.
    std::unique_ptr<EngineBlockSink> engineSink;
    std::unique_ptr<HostBlockBridge> bridge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ryn2AudioProcessor)
};
