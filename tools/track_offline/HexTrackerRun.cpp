#include "tools/track_offline/HexTrackerRun.h"

#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/ModulationSource.h"
#include "state/LoadData.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/hex/HexTrackerModule.h"

#include <algorithm>
#include <array>
#include <memory>

namespace
{
    constexpr int32_t hop = 256;

    // The interface's defaults, and knob sources the module sets and its hops read.
    class HexRunAPI final : public OfflineModuleAPI
    {
    public:
        float GetParameterValue (int, int parameter, bool) override
        {
            return parameter >= 0 && parameter < VeskModule::parameterCount
                       ? EvaluateModulationSource (&sources[parameter], 0.0f) : 0.0f;
        }
        ModulationSource* GetParameterSources (int) override { return sources.data(); }
        ModulationSource* GetAlternateParameterSources (int) override { return sources.data(); }
        float GetInputGate() override { return 0.14f; }
        float GetInputDynamics() override { return 0.33f; }
        int32_t GetStringChannel (int string) override { return string; }
        int32_t GetStringTuning (int string) override { return standardTuning[(size_t) std::clamp (string, 0, 5)]; }

    private:
        std::array<ModulationSource, VeskModule::parameterCount> sources {};
        static constexpr std::array<int32_t, 6> standardTuning { 40, 45, 50, 55, 59, 64 };
    };

    class NoDedicatedInput final : public DedicatedInputSource
    {
    public:
        void SetDedicatedInputListener (DedicatedAudioInput*) override {}
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return true; }
    };

    float* ChannelOf (MultiChannelBuffer& buffer, size_t channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }
}

std::vector<TrackedNote> RunHexTracker (const std::vector<std::vector<float>>& channels, int32_t sampleRate)
{
    if (sampleRate != 44100 && sampleRate != 48000)
        return {};

    HexRunAPI api;
    NoDedicatedInput input;
    auto module = std::make_unique<HexTrackerModule> (api, input, LoadData {});
    module->Configure (sampleRate);

    AudioBlock block (AudioBlock::eightChannels, hop);
    MultiChannelBuffer& plane = *block.EightChannelPlane();
    size_t length = 0;
    for (const auto& channel : channels)
        length = std::max (length, channel.size());

    TrackedNoteCollector collector;
    for (size_t first = 0; first + hop <= length; first += hop)
    {
        for (size_t c = 0; c < (size_t) MultiChannelBuffer::channelCount; ++c)
        {
            float* destination = ChannelOf (plane, c);
            std::fill (destination, destination + hop, 0.0f);
            if (c < channels.size() && first < channels[c].size())
                std::copy_n (channels[c].begin() + (std::ptrdiff_t) first, std::min ((size_t) hop, channels[c].size() - first),
                             destination);
        }
        if (const SkelmorFrame* frame = module->AnalyseHop256 (block))
            collector.AddFrame (*frame, (double) (first + hop) / sampleRate);
    }
    return collector.Notes();
}
