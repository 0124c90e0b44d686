#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>

struct LoadData;

// "Gain": one level in dB (-40 to +10, 0 at the knob's 0.8) for every note and the whole audio block, reached by a
// glide over some fifty blocks; notes are scaled only while switched on, the audio always by the glided gain. The
// knob's ring shows the audio level.
class GainModule final : public SkelmorModule
{
public:
    static constexpr int32_t gainParameter = 1;
    static constexpr float defaultGain = 0.8f;

    explicit GainModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    double GetGain() const { return gain; }
    float GetLevel() const { return level.load (std::memory_order_relaxed); }

private:
    SkelmorFrame output;
    std::atomic<float> level { 0.0f };
    double gain = 1.0;
    StringBuffer stringCopy;
};

// "String Gain": a level per guitar string for that string's notes and its channel of eight-channel audio; the
// audio is scaled whether the switch is on or off, notes without a string pass unscaled.
class StringGainModule final : public SkelmorModule
{
public:
    static constexpr int32_t firstStringParameter = 10;
    static constexpr int32_t stringCount = 6;

    explicit StringGainModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    float GetLevel (int32_t string) const { return levels[string].load (std::memory_order_relaxed); }

private:
    SkelmorFrame output;
    std::atomic<float> levels[stringCount] {};
    float gains[MultiChannelBuffer::channelCount] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
};

// The rack nodes "Gain" and "String Gain".
class GainProcessor final : public ModuleHostProcessor
{
public:
    GainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    GainModule& GetGain() const { return *static_cast<GainModule*> (module); }
};

class StringGainProcessor final : public ModuleHostProcessor
{
public:
    StringGainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    StringGainModule& GetStringGain() const { return *static_cast<StringGainModule*> (module); }
};
