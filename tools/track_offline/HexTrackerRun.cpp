/*
 * Plays a multichannel recording into one of two hexaphonic tracker modules and collects the
 * voices. Both entry points build the module on a stand-alone API that answers with fixed
 * settings, configure it for the rate and hand a callable to a shared hop loop. That loop fills an
 * eight-channel block, has the callable analyse it and stamps each resulting frame with the end of
 * its hop.
 */
#include "tools/track_offline/HexTrackerRun.h"

#include "state/LoadData.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/hex/HexTracker2Module.h"
#include "trackers/hex/HexTrackerModule.h"

#include <algorithm>
#include <array>
#include <memory>

namespace
{
    // The interface's defaults for the hexaphonic input.
    class HexRunAPI final : public OfflineKnobModuleAPI
    {
    public:
        float GetInputDynamics() override { return 0.33f; }
        float GetInputSensitivity() override { return 0.5f; }
        // One value answers for all strings; RunHexFlashTracker overwrites it before it builds its
        // module.
        float GetStringGate (int) override { return stringGate; }
        int32_t GetStringChannel (int string) override { return string; }
        // The index is clamped, so a string number past 5 gets the last tuning, 64, and no read
        // leaves the array.
        int32_t GetStringTuning (int string) override { return standardTuning[(size_t) std::clamp (string, 0, 5)]; }

        float stringGate = 0.2f;

    private:
        static constexpr std::array<int32_t, 6> standardTuning { 40, 45, 50, 55, 59, 64 };
    };

    // The buffer stores its channels in left and right pairs: channel 5 is the right side of pair
    // 2. The channel is not checked here, so it must be below channelCount.
    float* ChannelOf (MultiChannelBuffer& buffer, size_t channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    // Feeds the channels hop by hop to analyse, which returns the frame of each hop or null.
    template <typename Analyse>
    std::vector<TrackedNote> RunHops (const std::vector<std::vector<float>>& channels, int32_t sampleRate, int32_t hop,
                                      Analyse analyse)
    {
        AudioBlock block (AudioBlock::eightChannels, hop);
        MultiChannelBuffer& plane = *block.EightChannelPlane();
        // The longest channel sets the length of the run; shorter ones are padded with silence.
        size_t length = 0;
        for (const auto& channel : channels)
            length = std::max (length, channel.size());

        TrackedNoteCollector collector;
        for (size_t first = 0; first + (size_t) hop <= length; first += (size_t) hop)
        {
            for (size_t c = 0; c < (size_t) MultiChannelBuffer::channelCount; ++c)
            {
                float* destination = ChannelOf (plane, c);
                // The block is reused, so each channel is cleared first, or a missing or finished
                // channel would repeat its last hop. With hops of 256, a channel of 600 samples
                // gives 88 samples at position 512 and zeros for the remaining 168.
                std::fill (destination, destination + hop, 0.0f);
                if (c < channels.size() && first < channels[c].size())
                    std::copy_n (channels[c].begin() + (std::ptrdiff_t) first,
                                 std::min ((size_t) hop, channels[c].size() - first), destination);
            }
            // A hop for which analyse returns null adds no frame, but time still moves on.
            if (const SkelmorFrame* frame = analyse (block))
                collector.AddFrame (*frame, (double) (first + (size_t) hop) / sampleRate);
        }
        return collector.Notes();
    }
}

std::vector<TrackedNote> RunHexTracker (const std::vector<std::vector<float>>& channels, int32_t sampleRate)
{
    if (sampleRate != 44100 && sampleRate != 48000)
        return {};

    // The API and the input source are declared before the module that refers to them, so they are
    // destroyed after it.
    HexRunAPI api;
    OfflineInputSource input;
    auto module = std::make_unique<HexTrackerModule> (api, input, LoadData {});
    module->Configure (sampleRate);
    return RunHops (channels, sampleRate, 256, [&] (AudioBlock& block) { return module->AnalyseHop256 (block); });
}

std::vector<TrackedNote> RunHexFlashTracker (const std::vector<std::vector<float>>& channels, int32_t sampleRate,
                                             float stringGate)
{
    HexRunAPI api;
    api.stringGate = stringGate;
    OfflineInputSource input;
    auto module = std::make_unique<HexTracker2Module> (api, input);
    module->Configure (sampleRate);
    return RunHops (channels, sampleRate, HexTracker2Module::hopLength,
                    [&] (AudioBlock& block) { return module->AnalyseHop128 (block); });
}
