#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/HalvekAmpWiring.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/framework/FrameworkFakes.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Multiplies mono and stereo audio by its gain (1 passes the block through) and passes the frame on.
class ScalingModule : public SkelmorModule
{
public:
    using SkelmorModule::SkelmorModule;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override;

    float gain = 1.0f;
};

// Remembers what the last block looked like, without touching the heap.
class ProbeModule : public SkelmorModule
{
public:
    using SkelmorModule::SkelmorModule;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override;

    int blocks = 0;
    int32_t layout = -1;
    float first[8] {};
    int32_t voiceCount = -1;
    float inputPitch[8] {};
};

// Writes a scripted set of voices into the frame it is given; returns null when told to produce nothing.
class TrackerModule : public SkelmorModule
{
public:
    using SkelmorModule::SkelmorModule;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override;

    struct Note
    {
        int32_t nid;
        float pitch;
        float pressure = 100.0f;
        int32_t string = 0;
        float inputPitch = 0.0f;
    };
    std::vector<Note> notes;
    bool produce = true;
};

// Moves every voice's pitch a fixed distance above its input pitch, as a transposer does.
class TransposerModule : public SkelmorModule
{
public:
    using SkelmorModule::SkelmorModule;
    SkelmorFrame* ProcessNotes (SkelmorFrame* frame) override;

    float semitones = 2.0f;
};

// A module host whose capabilities the test chooses.
class SlotProcessor : public ModuleHostProcessor
{
public:
    SlotProcessor (ModuleAPI& api, PluginHostID hostId) : ModuleHostProcessor (api, "Test Module", hostId) {}

    template <typename Module>
    Module& Adopt()
    {
        auto* made = new Module (moduleApi);
        module = made;
        return *made;
    }

    ProcessorCapabilities GetCapabilities() override { return capabilities; }
    void SlotReplaced (bool onAudioThread) override { replacedOnAudioThread = onAudioThread ? 1 : 0; }
    void ResetHostStream() override { ++streamResets; }

    ProcessorCapabilities capabilities;
    int replacedOnAudioThread = -1;
    int streamResets = 0;
};

class RecordingMother : public FakeModuleAPI
{
public:
    void ShowMessage (const std::string& text) override { messages.push_back (text); }
    void SetInstrument (int32_t instrument) override { instruments.push_back (instrument); }

    std::vector<std::string> messages;
    std::vector<int32_t> instruments;
};

// An engine, a player with its output stage, and the blocks to drive it with.
struct RackFixture
{
    RackFixture();
    ~RackFixture();

    template <typename Module>
    Module& Install (int32_t slot, int32_t hostId, ProcessorCapabilities capabilities = {}, uint8_t optionA = 0)
    {
        auto processor = MakeProcessor (hostId, capabilities);
        auto& made = processor->Adopt<Module>();
        Put (slot, hostId, processor, optionA);
        return made;
    }

    std::shared_ptr<SlotProcessor> MakeProcessor (int32_t hostId, ProcessorCapabilities capabilities = {});
    void Put (int32_t slot, int32_t hostId, std::shared_ptr<SlotProcessor> processor, uint8_t optionA = 0);
    // Chains of host ids; 0 stands for an empty place.
    void SetChains (const std::vector<std::vector<int32_t>>& chains);
    void FillMono (float value);
    void FillStereo (float left, float right);
    int32_t Run (int32_t rate = 48000);

    FakeModuleAPI api;
    RecordingMother mother;
    SkelmorEngine engine;
    std::shared_ptr<SkelmorPlayer> player;
    std::shared_ptr<HalvekAmpWiring> stage;
    AudioBlock input;
    StereoBuffer output;
    Processor2::ControlChanges noControllers;
};

ProcessorCapabilities Capabilities (uint8_t role, uint8_t noteClass, uint8_t audioClass, uint8_t pitchClass,
                                    uint8_t stringFlag = 0);
