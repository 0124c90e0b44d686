#pragma once

#include "modules/framework/HostStreamReset.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/AbstractMIDIOutputModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TextTreeNode;
struct LoadData;

// A parameter value the panel sends to the hosted plug-in for the next block.
struct PluginParameterChange
{
    int32_t index = 0;
    float value = 0.0f;
};

// The rack module of a hosted plug-in slot: the chain's notes reach the plug-in as MIDI through the converter; the
// four knob cells send controllers or drive plug-in parameters; the plug-in's programs and its state chunk travel with
// it, and with thumbnails on its face shows the picture of the plug-in's window.
class ExternalVSTModule : public AbstractMIDIOutputModule, public HostStreamReset
{
public:
    class ProgramSelector;

    static constexpr int32_t ringCapacity = 100;
    static constexpr int32_t scratchChannels = 128;
    static constexpr int32_t scratchSamples = 256;
    static constexpr int32_t inlineStateLimit = 100;
    static constexpr const char* exportMessage =
        "This patch contains external plugins. To export it onto another system, this must have the same plugins "
        "installed. Alternatively it can be made portable by Mod'ing the synth preset.";
    static constexpr const char* cannotShareMessage = "Cannot share patch which contains external plugins";

    ExternalVSTModule (ModuleAPI& moduleApi, PluginHostID hostId, ModuleEngine& engine,
                       const juce::PluginDescription& description, juce::AudioPluginInstance* instance,
                       int32_t inputChannels, int32_t outputChannels, bool acceptsMidi, bool producesMidi,
                       const LoadData* state);
    ~ExternalVSTModule() override;

    bool IsNoteEffect() const override { return midiEffect; }
    bool IsBeforeInstrument() const override { return midiEffect; }
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool exporting) override;
    bool LoadState (const LoadData& state) override;
    bool LoadBinaryState (const void* data, int32_t size) override;
    void DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                      juce::MidiBuffer& echo) override;
    void ResetHostStream() override { Reset(); }
    // With MIDI settings on a four-unit panel the header says to match them to the plug-in.
    void DrawHeader (const std::string& title) override;
    // The shared panel, then the program area that opens the plug-in's window (the editor's thumbnail, or the program
    // reel), the knob cells, the beat light and the on/off switch.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Silences the plug-in: the converter's note-offs and pedal releases reach it first in the next block.
    void Reset();

    // Message thread, the ring's one producer: a knob on a plug-in parameter moved. A full ring drops its oldest change.
    void PushParameterChange (int32_t index, float value) override;
    const juce::AudioProcessorParameterGroup* GetParameterTree() const override;

    ProgramSelector* GetProgramSelector() const { return programSelector.get(); }
    bool IsMidiEffect() const { return midiEffect; }
    float GetPluginSongPosition() const { return songPosition; }
    PluginHostID GetHostId() const { return hostId; }

private:
    void ApplyParameter (int32_t index, float value);
    void MixInto (AudioBlock* block, juce::MidiBuffer& echo, float mix);

    PluginHostID hostId;
    juce::AudioPluginInstance* instance;
    juce::MidiBuffer pendingMidi;
    int32_t inputChannels;
    int32_t outputChannels;
    bool midiEffect;
    bool acceptsMidi;
    float songPosition = -1.0f;
    std::vector<float> scratch;
    std::array<float*, scratchChannels> scratchPointers {};
    // Each entry a PluginParameterChange packed into one word, so that no entry is read torn.
    std::array<std::atomic<uint64_t>, ringCapacity> ring {};
    std::atomic<int32_t> readPosition { 0 };
    std::atomic<int32_t> writePosition { 0 };
    std::unique_ptr<ProgramSelector> programSelector;

public:
    Texture* programTexture = nullptr;
    // The editor's thumbnail, loaded at construction with thumbnails on; null without one.
    Texture* thumbnailTexture = nullptr;
};

// The program reel: the plug-in's first 128 program names, or "Show editor" for a plug-in without programs.
class ExternalVSTModule::ProgramSelector final : public SkelmorModule::SlotMachineSelector
{
public:
    static constexpr int32_t maxItems = 128;
    static constexpr const char* noProgramsItem = "Show editor";

    explicit ProgramSelector (juce::AudioPluginInstance* instance);

    int32_t Count() override { return (int32_t) items.size(); }
    std::string ItemText (int32_t item) override;
    int32_t Current() override { return current; }
    void DoAction (int32_t item) override;

private:
    juce::AudioPluginInstance* instance;
    std::vector<std::string> items;
    int32_t current = 0;
};
