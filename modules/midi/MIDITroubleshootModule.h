#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/midi/AbstractMIDIOutputModule.h"

#include <array>
#include <atomic>

// The "MIDI Troubleshooter" rack module: converts the chain's notes like a MIDI output, sends the MIDI nowhere,
// and keeps for channels 1..8 what a receiver would show: the sounding key and its bend, controller 74, the last
// velocity and the channel pressure.
class MIDITroubleshootModule final : public AbstractMIDIOutputModule
{
public:
    static constexpr int32_t channelCount = 8;
    static constexpr int32_t outlinePoints = 16;
    static constexpr int32_t firstLaneKey = 40;
    static constexpr int32_t laneCount = 24;
    // Where the lanes lie down the panel, in fractions of its height.
    static constexpr float lanesTop = 0.3f;
    static constexpr float lanesHeight = 0.3f;

    // A closed outline in fractions of the panel sprite (x, y pairs).
    using Outline = std::array<float, outlinePoints * 2>;

    struct ChannelState
    {
        // Key of the sounding note, 0 for none.
        float note = 0.0f;
        // Semitones.
        float bend = 0.0f;
        float velocity = 0.0f;
        float pressure = 0.0f;
        float brightness = 0.0f;
    };

    MIDITroubleshootModule (ModuleAPI& moduleApi, ModuleEngine& engine, const juce::PluginDescription& description);

    void DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                      juce::MidiBuffer& echo) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    // The default header, and the 24 semitone lanes of keys 40 to 63 across the right three quarters of the body,
    // behind the outlines.
    void DrawHeader (const std::string& title) override;
    // The shared panel in the left 40 %, then each sounding channel's velocity and pressure outlines over the lanes.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Any thread: channel 1..8 as index 0..7.
    ChannelState GetChannel (int32_t index) const;
    // Message thread: the outlines of the channels with a sounding note, for the face to draw (white velocity
    // outlines, width 0.005; navy pressure outlines, width 0.015). Answers whether the channel sounds.
    bool UpdateOutlines (int32_t index);
    const Outline& GetVelocityOutline (int32_t index) const { return velocityOutlines[(size_t) index]; }
    const Outline& GetPressureOutline (int32_t index) const { return pressureOutlines[(size_t) index]; }

private:
    struct AtomicChannel
    {
        std::atomic<float> note { 0.0f }, bend { 0.0f }, velocity { 0.0f }, pressure { 0.0f }, brightness { 0.0f };
    };

    std::array<AtomicChannel, channelCount> channels;
    std::array<Outline, channelCount> velocityOutlines {};
    std::array<Outline, channelCount> pressureOutlines {};
};

// The rack node "MIDI Troubleshooter".
class MIDITroubleshootProcessor final : public ModuleHostProcessor
{
public:
    MIDITroubleshootProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                               const juce::PluginDescription& description);
};
