#include "tests/shell/ExamplePatchPlayer.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 256;

    struct Played
    {
        int64_t allocations = 0;
        bool loaded = false;
        // Audio or MIDI came out before the reset.
        bool sounded = false;
    };

    // The patch as the host's saved state, two plucked notes through it three times over, a host reset and a bypass
    // toggle in the middle; every block after the first counts.
    Played Play (const juce::MemoryBlock& chunk, bool offline, const std::vector<float>& guitar)
    {
        Played played;
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        played.loaded = LoadExamplePatch (processor, chunk, offline, rate, hostBlock);
        if (! played.loaded)
            return played;

        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        const int blocks = (int) (3 * guitar.size() / (size_t) hostBlock);
        auto* bypass = processor.getBypassParameter();
        size_t position = 0;
        double heldAudio = 0.0;
        for (int block = 0; block < blocks; ++block)
        {
            if (block == 1)
                AudioThreadAllocations::Reset();
            if (block == blocks / 3)
                processor.reset();
            if (block == blocks / 2 || block == blocks / 2 + 20)
                bypass->setValue (block == blocks / 2 ? 1.0f : 0.0f);
            for (int i = 0; i < hostBlock; ++i, position = (position + 1) % guitar.size())
                buffer.setSample (0, i, guitar[position]);
            buffer.clear (1, 0, hostBlock);
            midi.clear();
            {
                const AudioThreadAllocations::ScopedAudioThread audioThread;
                processor.processBlock (buffer, midi);
            }
            if (block < blocks / 3)
                played.sounded = played.sounded || ! midi.isEmpty() || buffer.getMagnitude (0, 0, hostBlock) > 0.0f;
            // Live, the workers analyse in their own time: the blocks come at four times real time.
            heldAudio += hostBlock / rate;
            if (! offline && heldAudio >= 0.004)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                heldAudio = 0.0;
            }
        }
        played.allocations = AudioThreadAllocations::Count();
        processor.releaseResources();
        return played;
    }
}

// Every example patch, as a host plays it live and renders it offline: after the first block the audio thread
// neither allocates nor frees, through a host reset and a bypass toggle too.
TEST (ExamplePatches, PlayWithoutHeapOperationsAfterTheFirstBlock)
{
    PluckedGuitar pluck ((int) rate, 5);
    pluck.Add ({ .onset = 0.05, .duration = 0.4, .string = 1, .pitch = 57.0 });
    pluck.Add ({ .onset = 0.5, .duration = 0.4, .string = 3, .pitch = 62.0 });
    auto guitar = pluck.Play (1.0).mono;
    float peak = 0.0f;
    for (const float v : guitar)
        peak = std::max (peak, std::abs (v));
    for (auto& v : guitar)
        v *= 0.5f / peak;

    const auto patches = ExamplePatches();
    ASSERT_GE (patches.size(), 30u);
    for (const auto& patch : patches)
    {

        juce::String error;
        const auto chunk = PatchFileAsStateChunk (patch, error);
        ASSERT_FALSE (chunk.isEmpty()) << patch.getFullPathName() << ": " << error;
        for (const bool offline : { false, true })
        {
            const auto played = Play (chunk, offline, guitar);
            const auto name = ExamplePatchName (patch) + (offline ? " offline" : " live");
            EXPECT_TRUE (played.loaded) << name;
            EXPECT_TRUE (played.sounded) << name;
            EXPECT_EQ (played.allocations, 0) << name;
        }
    }
}
