#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>

struct LoadData;

// Evens out the loudness of the notes on each string of six-string audio: every entry carrying a note is followed
// and scaled toward a common level (RMS 0.05, at most ×8), and "Velocity" keeps that much of the played dynamics.
// A note's gain follows the note, not the entry, from block to block. Other layouts pass untouched.
class HalvekCompressorModule final : public SkelmorModule
{
public:
    static constexpr int32_t velocityParameter = 1;
    static constexpr double targetLevel = 0.05;
    static constexpr double quietestLevel = 0.00625;

    struct ChannelState
    {
        uint64_t noteId = 0;
        // Samples since the note began, as expected at the start of the next block.
        int64_t expectedAge = 0;
        float fastLevel = 0.0f;
        float level = 0.0f;
        float gainTarget = 1.0f;
        float appliedTarget = 1.0f;
        double gain = 1.0;
    };

    explicit HalvekCompressorModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    const ChannelState& Channel (int32_t entry) const { return channels[entry]; }

private:
    void Reset();
    float Amount();

    ChannelState channels[StringBuffer::stringCount];
    uint64_t expectedPosition = 0;
    double rate = 0.0;
    // 6 ms and 32 ms.
    float levelCoefficients[2] {};
    // 4 ms and 24 ms.
    float gainCoefficients[2] {};
    StringBuffer stringCopy;
};

// The rack node "Halvek Compressor": a note effect run ahead of the instruments.
class HalvekCompressorProcessor final : public ModuleHostProcessor
{
public:
    HalvekCompressorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ProcessorCapabilities GetCapabilities() override;

    HalvekCompressorModule& GetCompressor() const { return *static_cast<HalvekCompressorModule*> (module); }
};
