#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct LoadData;
struct MultiChannelBuffer;
struct SlotInfo;

namespace Mixer
{
    // "Mixer": the rack's three parallel chains arrive as pairs 0..2 of an eight-channel block; each gets a volume
    // and a constant-power pan, the sum a master volume, and stereo goes on. A chain volume cabled to another chain
    // volume of the same Mixer follows its share of the two chains' power instead of its fader. The face shows
    // faders, level bars, pans and a scope held still on the played note.
    class MixerModule final : public SkelmorModule
    {
    public:
        static constexpr int32_t chainCount = 3;
        static constexpr int32_t masterVolume = 3;
        static constexpr int32_t firstPan = 4;
        static constexpr int32_t historyLength = 2048;
        static constexpr int32_t traceLength = 64;

        explicit MixerModule (ModuleAPI& moduleApi);

        void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
        SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
        bool SaveSettings (ByteBuffer& writer) override;
        bool LoadState (const LoadData& state) override;
        void DrawHeader (const std::string& title) override;
        void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
        void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
        PanelSize GetPanelSize (int32_t, int32_t) override { return { 3.0f, 0, 0xff000000 }; }

        // What the face reads of the audio side; c 0..2 the chains, 3 the output.
        float Share (int32_t c) const { return shares[c].load (std::memory_order_relaxed); }
        float Level (int32_t c) const { return levels[c].load (std::memory_order_relaxed); }
        float Trace (int32_t c, int32_t k) const { return traces[c][k].load (std::memory_order_relaxed); }
        float Peak() const { return peak.load (std::memory_order_relaxed); }
        float ScopePosition() const { return scopePosition; }
        // Chain slot c's column colour as the face last chose it.
        uint32_t ColumnColour (int32_t c) const { return columnColours[c]; }

    private:
        // The chain volume j's partner when j's source is a cable to another chain volume of this Mixer, else -1.
        int32_t BalancePartner (int32_t j) const;
        void UpdateShares (const MultiChannelBuffer& plane, int32_t count);
        void CaptureScope (const SkelmorFrame* frame, int32_t count, bool monoInput, float masterGain);
        float KnobValue (int32_t index) const;

        int32_t sampleRate = 0;
        // Left and right of chains 0..2, then of the master.
        float targetGains[8] {};
        float previousGains[8] {};
        std::atomic<float> shares[4] { 1.0f, 1.0f, 1.0f, 1.0f };
        float histories[4][historyLength] {};
        float scopePosition = 0.0f;
        std::atomic<float> traces[4][traceLength] {};
        std::atomic<float> levels[4] {};
        int32_t blockCounter = 0;
        std::atomic<float> peak { 0.0f };

        // Face: the grey panel (level bars), the fader scale, the scope display.
        Texture* greyPanel = nullptr;
        Texture* faderScale = nullptr;
        Texture* display = nullptr;
        // The rack's chain headers in slot order: chain j + 1 is entry j.
        struct ChainSlot
        {
            int32_t slot;
            SlotInfo* info;
        };
        std::vector<ChainSlot> chains;
        float displayValues[4][traceLength] {};
        uint32_t columnColours[4] {};
    };
}

class MixerProcessor final : public ModuleHostProcessor
{
public:
    MixerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    // Role 2: the output stage hands the Mixer the parallel chains as the pairs of an eight-channel block.
    ProcessorCapabilities GetCapabilities() override;
    Mixer::MixerModule& GetMixer() const { return *static_cast<Mixer::MixerModule*> (module); }
};
