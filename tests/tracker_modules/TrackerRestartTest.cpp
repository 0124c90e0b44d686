/*
 * Runs trackers through host stream resets and tuning changes and checks two things: that the
 * analysis allocates nothing, and that a restarted tracker reports exactly what a new one does.
 * The first test wraps each tracker in Counting, which marks the analysis as audio-thread work on
 * whichever thread it runs and counts its resets and hops. Kinds() supplies the trackers with
 * matching ways to build, retune and check them, and Player feeds them. The second test plays one
 * guitar phrase to two trackers of a kind and compares their voices block by block.
 */
#include "tests/hex_tracker/HexTestAPI.h"

#include "modules/framework/ModuleEngine.h"
#include "rack_api/ModulationSource.h"
#include "state/LoadData.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/ChangeSignal.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "trackers/bass/Level1TrackingModule.h"
#include "trackers/cello/Pennow1Module.h"
#include "trackers/flash/Tavrel31Module.h"
#include "trackers/hex/HexTracker2Module.h"
#include "trackers/hex/HexTrackerModule.h"
#include "trackers/modules/Tavrel2Module.h"
#include "trackers/modules/Tavrel4Module.h"
#include "trackers/wind/Flosk3Module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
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
    class FixedInput final : public ModuleEngine
    {
    public:
        explicit FixedInput (bool renderingOffline) : offline (renderingOffline) {}
        void SetDedicatedInputListener (DedicatedAudioInput* listener) override
        {
            // The listener has its rate before registration returns, so no device thread is
            // involved.
            listener->DedicatedDeviceRateChanged (offline ? 0 : rate);
        }
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return offline; }

        void Notify (const juce::String&) override {}
        std::unique_ptr<juce::AudioPluginInstance> CreatePluginInstance (const juce::PluginDescription&,
                                                                         juce::String&) override
        {
            return nullptr;
        }
        void DisposePluginInstance (std::unique_ptr<juce::AudioPluginInstance>, bool) override {}
        bool FindPluginDescription (int, const juce::String&, juce::PluginDescription&) const override { return false; }
        const HostBlockMidi& GetHostBlockMidi() const override { return noMidi; }
        void PostMidiOutput (juce::MidiBuffer&) override {}
        void DrainMidiOutput (const juce::MidiBuffer&) override {}

    private:
        const bool offline;
        HostBlockMidi noMidi {};
    };

    // The bass tracker's base, from E1 as the rack's bass tracker starts.
    class BassTracker : public Level1TrackingModule
    {
    public:
        using Level1TrackingModule::Level1TrackingModule;
        // The note is atomic because the test stores a new one while a worker may be reading it.
        int32_t GetLowestNote() override { return lowestNote.load(); }
        std::atomic<int32_t> lowestNote { 28 };
    };

    // A base without template parameters, so the test can reach the counts of any Counting tracker
    // without knowing its type.
    struct AnalysisCounters
    {
        virtual ~AnalysisCounters() = default;
        // Input frames the worker has still to analyse.
        virtual int32_t Waiting() const = 0;

        // Until the worker has analysed every frame it was given, or a hung worker has had ten seconds.
        void WaitForAnalysis() { idle.WaitUntil ([this] { return Waiting() == 0; }, std::chrono::seconds (10)); }

        // Both counts are atomic because a worker may raise them while the test thread reads them.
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

        // The scope object is made before the tracker's own reset and lives until the return, so
        // an allocation anywhere inside that reset is counted.
        void ResetAnalysis() override
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            resets.fetch_add (1);
            Tracker::ResetAnalysis();
        }
        // The two hop sizes share one counter, so the test need not know which of them a tracker
        // uses.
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
        // The this-> is required: inputRing comes from a base that depends on the template
        // parameter, where plain lookup would not find it.
        int32_t Waiting() const override { return this->inputRing.Used(); }
        // Signals the object WaitForAnalysis waits on, which then looks for Waiting() to be 0.
        void WorkerIdle() override { idle.Notify(); }
    };

    // How the audio arrives and where the analysis is expected to run. Both offline and worker
    // must end up in workerMode; they differ in that only offline makes FixedInput report a
    // non-realtime render.
    enum class Mode { dedicatedInput, offline, worker, inThread };

    // One row of the allocation test. The functions take the common base class so that unlike
    // trackers fit one table, and each row must cast back to the type its own make built. retuned
    // has to stay false until the analysis itself holds the new value, because the test stops
    // waiting as soon as it turns true.
    struct Kind
    {
        std::string name;
        int channels;
        Mode mode;
        std::function<std::unique_ptr<ThreadedSkelmorModule> (HexTestAPI&, ModuleEngine&)> make;
        // Off the analysing thread: a new tuning, as the face or the message thread's timer sets it.
        std::function<void (ThreadedSkelmorModule&, HexTestAPI&)> retune;
        // Whether the analysis has taken the new tuning in.
        std::function<bool (ThreadedSkelmorModule&)> retuned;
    };

    // Note 69 is 440 Hz and twelve notes double it: note 40 gives 440 x 2^(-29/12), about 82.41
    // Hz.
    float NoteFrequency (int note)
    {
        return (float) (440.0 * std::pow (2.0, (note - 69) / 12.0));
    }

    // The cast is not checked at run time, so Module must be the class the same row's make wrapped
    // in Counting.
    template <typename Module>
    Counting<Module>& As (ThreadedSkelmorModule& module)
    {
        return static_cast<Counting<Module>&> (module);
    }

    // Builds fourteen rows: six trackers in two modes each, then one more tracker in the other two
    // modes.
    std::vector<Kind> Kinds()
    {
        std::vector<Kind> kinds;
        for (const Mode mode : { Mode::dedicatedInput, Mode::offline })
        {
            const std::string suffix = mode == Mode::offline ? " offline" : " dedicated input";
            // Only string 0 is retuned, and the check waits for the tracker's own copy of that
            // open note to become 38.
            kinds.push_back ({ "Hex" + suffix, 8, mode,
                               [] (HexTestAPI& api, ModuleEngine& input) {
                                   return std::make_unique<Counting<HexTrackerModule>> (api, input, LoadData {});
                               },
                               // The string trackers' builder picks the tuning up by itself.
                               [] (ThreadedSkelmorModule&, HexTestAPI& api) { api.tunings[0].store (38); },
                               [] (ThreadedSkelmorModule& m) { return As<HexTrackerModule> (m).openNotes[0].load() == 38; } });
            kinds.push_back ({ "Hex FLASH" + suffix, 8, mode,
                               [] (HexTestAPI& api, ModuleEngine& input) {
                                   return std::make_unique<Counting<HexTracker2Module>> (api, input);
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI& api) {
                                   // The note is stored first and the retuned cores are asked for
                                   // after it; the check then reads 47 back for the same string.
                                   api.tunings[1].store (47);
                                   As<HexTracker2Module> (m).PrepareRetunedCores();
                               },
                               [] (ThreadedSkelmorModule& m) { return As<HexTracker2Module> (m).CoreTuning (1) == 47; } });
            // Tuned below 35 Hz, where the analysed fundamental is raised.
            kinds.push_back ({ "Flosk 3" + suffix, 1, mode,
                               [] (HexTestAPI& api, ModuleEngine& input) {
                                   // Set before the tracker is built, so that it starts from note
                                   // 23, about 30.87 Hz.
                                   api.tunings[0].store (23);
                                   return std::make_unique<Counting<Flosk3Module>> (api, input);
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI&) { As<Flosk3Module> (m).tuningSelector.DoAction (17); },
                               [] (ThreadedSkelmorModule& m) {
                                   // 6.875 Hz is note -3, which is why 3 is added to the note. The
                                   // expected limit lies half a semitone under note 45 (110 Hz):
                                   // 6.875 x 2^(47.5/12), about 106.87 Hz.
                                   const double expected = 6.875 * std::pow (2.0, (45 - 0.5 + 3) / 12.0);
                                   return std::abs (As<Flosk3Module> (m).displayedLowestFrequency.load() - expected) < 1e-3;
                               } });
            // The expressive model, whose processors, spectrum module and highway tracker all restart.
            kinds.push_back ({ "Tavrel 2" + suffix, 1, mode,
                               [] (HexTestAPI& api, ModuleEngine& engine) {
                                   auto module = std::make_unique<Counting<Tavrel2Module>> (api, engine, LoadData {});
                                   // The knob is set while the concrete type is still known, and
                                   // before the test calls Prepare.
                                   StoreModulationValue (module->sources[Tavrel2Module::modelParameter], 1.0f);
                                   return module;
                               },
                               [] (ThreadedSkelmorModule&, HexTestAPI& api) { api.tunings[0].store (38); },
                               [] (ThreadedSkelmorModule& m) { return As<Tavrel2Module> (m).GetAppliedLowestNote() == 38; } });
            // This row has no tuning to change: retune does nothing and retuned is true at once,
            // so the waiting loop is skipped and the row measures the restarts alone.
            kinds.push_back ({ "Tavrel 4" + suffix, 1, mode,
                               [] (HexTestAPI& api, ModuleEngine& engine) {
                                   auto module = std::make_unique<Counting<Tavrel4Module>> (api, engine, LoadData {});
                                   StoreModulationValue (module->sources[Tavrel4Module::enableParameter], 1.0f);
                                   return module;
                               },
                               [] (ThreadedSkelmorModule&, HexTestAPI&) {},
                               [] (ThreadedSkelmorModule&) { return true; } });
            // The test writes the note the tracker asks for through GetLowestNote, and the check
            // reads the one its analysis was last configured with, so the two agree only after the
            // change has been taken in.
            kinds.push_back ({ "Level 1" + suffix, 1, mode,
                               [] (HexTestAPI& api, ModuleEngine& engine) {
                                   return std::make_unique<Counting<BassTracker>> (api, engine);
                               },
                               [] (ThreadedSkelmorModule& m, HexTestAPI&) { As<BassTracker> (m).lowestNote.store (40); },
                               [] (ThreadedSkelmorModule& m) { return As<BassTracker> (m).analysis.configuredLowestNote == 40; } });
        }
        // Ruskel 3 has no dedicated input and no offline path of its own: it analyses on its worker or in the block.
        for (const Mode mode : { Mode::worker, Mode::inThread })
            kinds.push_back ({ mode == Mode::worker ? "Ruskel 3 worker" : "Ruskel 3 in-thread", 1, mode,
                               [mode] (HexTestAPI& api, ModuleEngine&) {
                                   // mode is captured by copy because the function is called after
                                   // this loop variable is gone.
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
            // pointers refers to the storage of these vectors, so device must not be resized once
            // the constructor has filled pointers.
            device.assign ((size_t) channels, std::vector<float> (128));
            for (auto& channel : device)
                pointers.push_back (channel.data());
        }

        // Writes the same samples to two places: device, in the form DedicatedAudioBlock takes,
        // and block, in the form Process takes. Either route therefore carries identical audio.
        void Next()
        {
            const int notes[] = { 40, 45, 50, 55, 59, 64 };
            for (int c = 0; c < channels; ++c)
            {
                // The test for c < 6 comes before the lookup because there are only six notes.
                // Channels 6 and 7 get 0 Hz, whose sine is silence.
                const double hz = channels == 1 ? 220.0 : c < 6 ? NoteFrequency (notes[c]) : 0.0;
                for (int i = 0; i < 128; ++i)
                    device[(size_t) c][(size_t) i]
                        = (float) (0.2 * std::sin (2.0 * std::numbers::pi * hz * (double) (position + i) / rate));
            }
            // Moved on only after the last channel is computed, so that the channels of a block
            // share one start and their phases run on without a jump.
            position += 128;

            for (int c = 0; c < channels; ++c)
            {
                // Eight-channel audio lies in stereo pairs, even channels left and odd ones right:
                // channel 5 goes to pairs[2].right.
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

// Each tracker gets a warm-up block, then a host reset, a new tuning and a second reset, with
// audio played between and after them. The allocation count covers the whole run after the
// warm-up.
TEST (TrackerRestart, ResetsAndRetunesAllocateNothingWhereTheAnalysisRuns)
{
    // Set before a module is built, because the flag is static and so shared by the workers of
    // whatever trackers follow.
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    for (const auto& kind : Kinds())
    {
        SCOPED_TRACE (kind.name);
        HexTestAPI api;
        FixedInput input (kind.mode == Mode::offline);
        auto module = kind.make (api, input);
        module->Prepare (false, rate, 128);
        // Checked first so that a tracker falling back to another mode cannot pass by having the
        // wrong path measured.
        const int expectedMode = kind.mode == Mode::dedicatedInput ? ThreadedSkelmorModule::dedicatedInputMode
                                 : kind.mode == Mode::inThread     ? ThreadedSkelmorModule::inThreadMode
                                                                   : ThreadedSkelmorModule::workerMode;
        ASSERT_EQ (module->GetMode(), expectedMode);

        Player player (kind.channels);
        // AnalysisCounters is a sibling base of the module's class, which a static_cast cannot
        // reach. The reference form throws if the cast fails.
        auto& counted = dynamic_cast<AnalysisCounters&> (*module);
        // Null for a tracker without a dedicated input; it is used only in dedicatedInput mode.
        auto* device = dynamic_cast<DedicatedAudioInput*> (module.get());
        const auto play = [&] (int blocks) {
            for (int b = 0; b < blocks; ++b)
            {
                // The audio is made outside the scope below, so only the tracker's own calls are
                // measured.
                player.Next();
                {
                    // The inner braces end this scope before WaitForAnalysis, whose waiting is the
                    // test's work and not the audio thread's.
                    AudioThreadAllocations::ScopedAudioThread audio;
                    if (kind.mode == Mode::dedicatedInput)
                        device->DedicatedAudioBlock (rate, player.pointers.data(), kind.channels, 128);
                    // In dedicated mode the host's block still follows the device's block; in the
                    // other modes this call is the only way audio gets in.
                    module->Process (&player.block, nullptr, nullptr);
                }
                // Waiting after each block keeps the ring from filling up and makes sure the
                // worker's allocations for that block are counted before the test moves on.
                counted.WaitForAnalysis();
            }
        };

        // Allocations made on the first block are left out of the count, which is cleared right
        // after it.
        play (1);
        AudioThreadAllocations::Reset();
        // Taken after the warm-up, so resets made while preparing do not count towards the two
        // expected below.
        const int resetsBefore = counted.resets.load();
        play (40);
        // Called outside an audio scope: work done in the call itself is not measured, while a
        // ResetAnalysis it leads to is, through Counting.
        module->ResetHostStream();
        play (40);

        // Also outside an audio scope, so a new analysis may be allocated on this thread.
        kind.retune (*module, api);
        // The deadline turns a tuning that never arrives into a failed expectation instead of a
        // hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Blocks keep playing during the wait, so a tracker that takes its tuning in while
        // analysing gets the chance to do so.
        while (! kind.retuned (*module) && std::chrono::steady_clock::now() < deadline)
            play (1);
        EXPECT_TRUE (kind.retuned (*module));
        play (20);

        // A bypass toggle restarts the stream the same way.
        module->ResetHostStream();
        play (40);

        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        // One reset for each ResetHostStream call; more are accepted, since taking in a new tuning
        // may reset as well.
        EXPECT_GE (counted.resets.load() - resetsBefore, 2);
        // At least 1 + 40 + 40 + 20 + 40 = 141 blocks are played, which is about 70 hops even at
        // 256 frames. More than 50 shows that the analysis ran and the zero above means something.
        EXPECT_GT (counted.hops.load(), 50);
        module->Shutdown();
    }
    // Cleared again so that later tests in the same process get the usual worker priority.
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}

namespace
{
    // A frame as a tracker reports it, its note ids left out: ids come from a counter the whole process shares.
    struct ReportedVoice
    {
        int32_t age, string, key;
        bool legato;
        float inputPitch, strike, pitch, pressure, brightness;
        std::array<float, SkelmorFrame::harmonicCount> levels;

        // Floats are compared exactly and the levels element by element, so the smallest numerical
        // difference counts, and a NaN is never equal.
        bool operator== (const ReportedVoice&) const = default;
    };

    // Copies the voices out, so the result no longer depends on the frame. A null frame gives the
    // same empty list as a frame without voices.
    std::vector<ReportedVoice> Reported (const SkelmorFrame* frame)
    {
        std::vector<ReportedVoice> voices;
        if (frame == nullptr)
            return voices;
        // The clamp keeps the index inside the voice array whatever count holds.
        for (int32_t i = 0; i < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++i)
        {
            const auto& v = frame->voices[i];
            // The values must follow the order in which ReportedVoice declares its members. The
            // empty braces zero the levels, which the loop below fills.
            ReportedVoice r { v.age, v.string, v.key, v.legato, v.inputPitch, v.strike, v.NewestPitch(),
                              v.NewestPressure(), v.NewestBrightness(), {} };
            for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
                r.levels[(size_t) h] = v.harmonics[h].level;
            voices.push_back (r);
        }
        return voices;
    }

    // Guitar notes from the low E up to a chord, and bass notes for the bass tracker, with a break in the host's
    // stream while they ring.
    std::vector<float> RestartPhrase()
    {
        PluckedGuitar guitar (rate, 11);
        guitar.Strum (0.05, { 0, 2, 2, 1, 0, 0 }, 0.02, 0.7);
        // Each row is onset in seconds, string and MIDI pitch. The first is the bass note, lasting
        // from 0.8 to 1.15 s, so the restart at 0.95 s falls inside it.
        const double notes[][3] = { { 0.8, 0, 33 }, { 1.2, 1, 45 }, { 1.5, 3, 59 }, { 1.9, 0, 38 }, { 2.2, 4, 64 } };
        for (const auto& [onset, string, pitch] : notes)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = 0.35;
            note.string = (int) string;
            note.pitch = pitch;
            guitar.Add (note);
        }
        // The last note ends at 2.2 + 0.35 = 2.55 s, so 2.6 s takes in the whole phrase.
        return guitar.Play (2.6).mono;
    }

    // make is called twice for each kind, and both calls must build trackers that behave alike.
    struct Restartable
    {
        std::string name;
        std::function<std::unique_ptr<SkelmorModule> (HexTestAPI&, ModuleEngine&)> make;
    };

    // The sources are reached through the concrete type, before the return converts the pointer to
    // the base class.
    template <typename Tracker>
    std::unique_ptr<SkelmorModule> WithKnob (std::unique_ptr<Tracker> module, int32_t knob, float value)
    {
        StoreModulationValue (module->sources[knob], value);
        return module;
    }
}

// A host reset or bypass toggle clears a tracker in place: from the next block on it reports, block by block, what a
// tracker just built reports of the same audio, and the blocks after the reset allocate nothing.
TEST (TrackerRestart, ARestartedTrackerReportsWhatANewOneReports)
{
    // The knob values 0, 0.5 and 1 select the three models of the first tracker, so each model's
    // restart is compared separately.
    const Restartable kinds[] {
        { "Tavrel 2, Monophonic", [] (HexTestAPI& api, ModuleEngine& engine) {
              return WithKnob (std::make_unique<Tavrel2Module> (api, engine, LoadData {}), Tavrel2Module::modelParameter, 0.0f);
          } },
        { "Tavrel 2, No Bends", [] (HexTestAPI& api, ModuleEngine& engine) {
              return WithKnob (std::make_unique<Tavrel2Module> (api, engine, LoadData {}), Tavrel2Module::modelParameter, 0.5f);
          } },
        { "Tavrel 2, Expressive", [] (HexTestAPI& api, ModuleEngine& engine) {
              return WithKnob (std::make_unique<Tavrel2Module> (api, engine, LoadData {}), Tavrel2Module::modelParameter, 1.0f);
          } },
        { "Tavrel 4, first model", [] (HexTestAPI& api, ModuleEngine& engine) {
              // Two knobs have to be set here: the model is stored directly and the enable knob
              // goes through WithKnob.
              auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {});
              StoreModulationValue (module->sources[Tavrel4Module::modelParameter], 0.0f);
              return WithKnob (std::move (module), Tavrel4Module::enableParameter, 1.0f);
          } },
        { "Tavrel 4, second model", [] (HexTestAPI& api, ModuleEngine& engine) {
              auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {});
              StoreModulationValue (module->sources[Tavrel4Module::modelParameter], 1.0f);
              return WithKnob (std::move (module), Tavrel4Module::enableParameter, 1.0f);
          } },
        { "Level 1", [] (HexTestAPI& api, ModuleEngine& engine) -> std::unique_ptr<SkelmorModule> {
              return std::make_unique<BassTracker> (api, engine);
          } },
        { "Tavrel 3.1", [] (HexTestAPI& api, ModuleEngine&) -> std::unique_ptr<SkelmorModule> {
              return std::make_unique<Tavrel31Module> (api);
          } },
    };

    const auto phrase = RestartPhrase();
    // Whole blocks only; a remainder shorter than 128 samples is not played.
    const size_t blocks = phrase.size() / 128;
    // In the middle of the bass note, with the chord still ringing.
    const size_t restart = (size_t) (0.95 * rate) / 128;

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        HexTestAPI api;
        // With this input the trackers are told a device rate of 0, and the test hands them audio
        // through Process alone.
        FixedInput offline (true);
        auto restarted = kind.make (api, offline);
        // Built and prepared like the other one but given no audio until the restart block, which
        // is what makes it the reference.
        auto fresh = kind.make (api, offline);
        for (auto* module : { restarted.get(), fresh.get() })
            module->Prepare (false, rate, 128);

        AudioBlock block { AudioBlock::none, 128 };
        block.SetChannelCount (1);
        const auto process = [&] (SkelmorModule& module, size_t b) {
            // The samples are copied in again for each call, so anything one tracker writes into
            // the shared block cannot reach the other.
            std::copy_n (phrase.begin() + (std::ptrdiff_t) (b * 128), 128, block.monoPlane->samples);
            return module.Process (&block, nullptr, nullptr);
        };
        const auto play = [&] (SkelmorModule& module, size_t b) { return Reported (process (module, b)); };

        // Sums voices over blocks, not notes: a single voice held for 21 blocks is enough to pass
        // the check for more than 20.
        size_t heardBefore = 0;
        // The restart block is 0.95 x 48000 / 128 = 356.25, cut to 356, so blocks 0 to 355 are
        // heard only by the tracker that will be restarted.
        for (size_t b = 0; b < restart; ++b)
            heardBefore += play (*restarted, b).size();
        // The reference cast throws if a tracker in the table does not take host resets.
        dynamic_cast<HostStreamReset&> (*restarted).ResetHostStream();

        // Cleared after the reset call, so only the blocks that follow it are measured.
        AudioThreadAllocations::Reset();
        size_t heardAfter = 0, differing = 0;
        for (size_t b = restart; b < blocks; ++b)
        {
            // Declared outside the scope so that Reported, which fills a vector, runs after the
            // scope has closed and its allocations are not counted.
            const SkelmorFrame* reported = nullptr;
            {
                AudioThreadAllocations::ScopedAudioThread audio;
                reported = process (*restarted, b);
            }
            const auto afterRestart = Reported (reported);
            const auto fromNew = play (*fresh, b);
            // Counts the new tracker's voices, which shows that the comparison was not merely
            // between empty lists.
            heardAfter += fromNew.size();
            // differing rises only for unequal blocks, and only the first of them prints a
            // message.
            if (afterRestart != fromNew && differing++ == 0)
                ADD_FAILURE() << "block " << b << ": " << afterRestart.size() << " voices after the restart, "
                              << fromNew.size() << " from a new tracker";
        }
        EXPECT_EQ (differing, 0u);
        EXPECT_GT (heardBefore, 20u) << "the tracker heard the notes before the restart";
        EXPECT_GT (heardAfter, 50u) << "and after it";
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        for (auto* module : { restarted.get(), fresh.get() })
            module->Shutdown();
    }
}
