#include "tests/hex_tracker/HexTestAPI.h"

#include "state/LoadData.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/ChangeSignal.h"
#include "trackers/cello/Pennow1Module.h"
#include "trackers/hex/HexTracker2Module.h"
#include "trackers/hex/HexTrackerModule.h"
#include "trackers/wind/Flosk3Module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// A host reset, a bypass toggle or a new tuning must not make a tracker's analysis allocate: the analysis is built
// for its rate and tuning off the thread that analyses, and a restart only clears it in place.

namespace
{
    constexpr int32_t rate = 48000;

    // The engine as the trackers see it: a dedicated device at 48 kHz, or an offline render that tells them 0.
    class FixedInput final : public DedicatedInputSource
    {
    public:
        explicit FixedInput (bool renderingOffline) : offline (renderingOffline) {}
        void SetDedicatedInputListener (DedicatedAudioInput* listener) override
        {
            listener->DedicatedDeviceRateChanged (offline ? 0 : rate);
        }
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return offline; }

    private:
        const bool offline;
    };

    struct AnalysisCounters
    {
        virtual ~AnalysisCounters() = default;
        // Input frames the worker has still to analyse.
        virtual int32_t Waiting() const = 0;

        // Until the worker has analysed every frame it was given, or a hung worker has had ten seconds.
        void WaitForAnalysis() { idle.WaitUntil ([this] { return Waiting() == 0; }, std::chrono::seconds (10)); }

        std::atomic<int> resets { 0 };
        std::atomic<int> hops { 0 };
        // Told each time the worker has taken every queued frame.
        ChangeSignal idle;
    };

    // Counts the analysis, on whichever thread runs it, as audio-thread work.
    template <typename Tracker>
    class Counting : public Tracker, public AnalysisCounters
    {
    public:
        using Tracker::Tracker;

        void ResetAnalysis() override
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            resets.fetch_add (1);
            Tracker::ResetAnalysis();
        }
        SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            hops.fetch_add (1);
            return Tracker::AnalyseHop128 (hop);
        }
        SkelmorFrame* AnalyseHop256 (AudioBlock& hop) override
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            hops.fetch_add (1);
            return Tracker::AnalyseHop256 (hop);
        }
        int32_t Waiting() const override { return this->inputRing.Used(); }
        void WorkerIdle() override { idle.Notify(); }
    };

    enum class Mode { dedicatedInput, offline, worker, inThread };

    struct Kind
    {
        std::string name;
        int channels;
        Mode mode;
        std::function<std::unique_ptr<ThreadedSkelmorModule> (HexTestAPI&, DedicatedInputSource&)> make;
        // Off the analysing thread: a new tuning, as the face or the message thread's timer sets it.
        std::function<void (ThreadedSkelmorModule&, HexTestAPI&)> retune;
        // Whether the analysis has taken the new tuning in.
        std::function<bool (ThreadedSkelmorModule&)> retuned;
    };

    float NoteFrequency (int note)
    {
        return (float) (440.0 * std::pow (2.0, (note - 69) / 12.0));
    }

    template <typename Module>
    Counting<Module>& As (ThreadedSkelmorModule& module)
    {
        return static_cast<Counting<Module>&> (module);
    }

    std::vector<Kind> Kinds()
    {
        std::vector<Kind> kinds;
        for (const Mode mode : { Mode::dedicatedInput, Mode::offline })
        {
            const std::string suffix = mode == Mode::offline ? " offline" : " dedicated input";
            kinds.push_back ({ "Hex" + suffix, 8, mode,
                               [] (HexTestAPI& api, DedicatedInputSource& input) {
                                   return std::make_unique<Counting<HexTrackerModule>> (api, input, LoadData {});
                               },
                               // The string trackers' builder picks the tuning up by itself.
                               [] (ThreadedSkelmorModule&, HexTestAPI& api) { api.tunings[0].store (38); },
                               [] (ThreadedSkelmorModule& m) { return As<HexTrackerModule> (m).openNotes[0].load() == 38; } });
            kinds.push_back ({ "Hex FLASH" + suffix, 8, mode,
                               [] (HexTestAPI& api, DedicatedInputSource& input) {
                                   return std::make_unique<Counting<HexTracker2Module>> (api, input);
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI& api) {
                                   api.tunings[1].store (47);
                                   As<HexTracker2Module> (m).PrepareRetunedCores();
                               },
                               [] (ThreadedSkelmorModule& m) { return As<HexTracker2Module> (m).CoreTuning (1) == 47; } });
            // Tuned below 35 Hz, where the analysed fundamental is raised.
            kinds.push_back ({ "Flosk 3" + suffix, 1, mode,
                               [] (HexTestAPI& api, DedicatedInputSource& input) {
                                   api.tunings[0].store (23);
                                   return std::make_unique<Counting<Flosk3Module>> (api, input);
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI&) { As<Flosk3Module> (m).tuningSelector.DoAction (17); },
                               [] (ThreadedSkelmorModule& m) {
                                   const double expected = 6.875 * std::pow (2.0, (45 - 0.5 + 3) / 12.0);
                                   return std::abs (As<Flosk3Module> (m).displayedLowestFrequency.load() - expected) < 1e-3;
                               } });
        }
        // Ruskel 3 has no dedicated input and no offline path of its own: it analyses on its worker or in the block.
        for (const Mode mode : { Mode::worker, Mode::inThread })
            kinds.push_back ({ mode == Mode::worker ? "Ruskel 3 worker" : "Ruskel 3 in-thread", 1, mode,
                               [mode] (HexTestAPI& api, DedicatedInputSource&) {
                                   return std::make_unique<Counting<Pennow1Module>> (api, mode == Mode::worker, LoadData {});
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI&) { As<Pennow1Module> (m).lowestNoteSelector.DoAction (0); },
                               [] (ThreadedSkelmorModule& m) { return As<Pennow1Module> (m).lowestNote.load() == 28; } });
        return kinds;
    }

    // The strings' open notes (or 220 Hz on one channel) as sines, continuing from block to block.
    class Player
    {
    public:
        explicit Player (int channelCount) : channels (channelCount)
        {
            block.SetChannelCount (channels);
            device.assign ((size_t) channels, std::vector<float> (128));
            for (auto& channel : device)
                pointers.push_back (channel.data());
        }

        void Next()
        {
            const int notes[] = { 40, 45, 50, 55, 59, 64 };
            for (int c = 0; c < channels; ++c)
            {
                const double hz = channels == 1 ? 220.0 : c < 6 ? NoteFrequency (notes[c]) : 0.0;
                for (int i = 0; i < 128; ++i)
                    device[(size_t) c][(size_t) i]
                        = (float) (0.2 * std::sin (2.0 * std::numbers::pi * hz * (double) (position + i) / rate));
            }
            position += 128;

            for (int c = 0; c < channels; ++c)
            {
                float* destination = channels == 1 ? block.monoPlane->samples
                                     : c % 2 == 0  ? block.eightChannelPlane->pairs[c / 2].left
                                                   : block.eightChannelPlane->pairs[c / 2].right;
                std::copy (device[(size_t) c].begin(), device[(size_t) c].end(), destination);
            }
        }

        const int channels;
        AudioBlock block { AudioBlock::none, 128 };
        std::vector<std::vector<float>> device;
        std::vector<const float*> pointers;
        int64_t position = 0;
    };
}

TEST (TrackerRestart, ResetsAndRetunesAllocateNothingWhereTheAnalysisRuns)
{
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    for (const auto& kind : Kinds())
    {
        SCOPED_TRACE (kind.name);
        HexTestAPI api;
        FixedInput input (kind.mode == Mode::offline);
        auto module = kind.make (api, input);
        module->Prepare (false, rate, 128);
        const int expectedMode = kind.mode == Mode::dedicatedInput ? ThreadedSkelmorModule::dedicatedInputMode
                                 : kind.mode == Mode::inThread     ? ThreadedSkelmorModule::inThreadMode
                                                                   : ThreadedSkelmorModule::workerMode;
        ASSERT_EQ (module->GetMode(), expectedMode);

        Player player (kind.channels);
        auto& counted = dynamic_cast<AnalysisCounters&> (*module);
        auto* device = dynamic_cast<DedicatedAudioInput*> (module.get());
        const auto play = [&] (int blocks) {
            for (int b = 0; b < blocks; ++b)
            {
                player.Next();
                {
                    AudioThreadAllocations::ScopedAudioThread audio;
                    if (kind.mode == Mode::dedicatedInput)
                        device->DedicatedAudioBlock (rate, player.pointers.data(), kind.channels, 128);
                    module->Process (&player.block, nullptr, nullptr);
                }
                counted.WaitForAnalysis();
            }
        };

        play (1);
        AudioThreadAllocations::Reset();
        const int resetsBefore = counted.resets.load();
        play (40);
        module->ResetHostStream();
        play (40);

        kind.retune (*module, api);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! kind.retuned (*module) && std::chrono::steady_clock::now() < deadline)
            play (1);
        EXPECT_TRUE (kind.retuned (*module));
        play (20);

        // A bypass toggle restarts the stream the same way.
        module->ResetHostStream();
        play (40);

        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        EXPECT_GE (counted.resets.load() - resetsBefore, 2);
        EXPECT_GT (counted.hops.load(), 50);
        module->Shutdown();
    }
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}
