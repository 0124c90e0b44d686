#include "tests/support/MessagePump.h"
#include "tests/support/Sanitizers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// Drives the built VST3 the way a busy host does, on the host's message thread, an audio thread and three more: every
// round inserts a fresh instance, prepares it at each rate with an odd block size while its start patch loads,
// restores a damaged state and then a saved one from one thread, moves the parameters from another, saves the state and switches between
// live and offline rendering from a third and from the message thread while that state loads, opens and closes the
// editor, and plays blocks in between; a host that stops its audio around a prepare, and one whose blocks keep coming
// across it. A lock-order fault shows as a hang (the watchdog ends the run) or, under ThreadSanitizer, as its report.
namespace
{
    // Longer than any bounded wait of the plug-in (ten seconds for a patch to settle), so that only a hang trips it.
#if defined(QUORVANE_THREAD_SANITIZER)
    constexpr auto longestStep = std::chrono::seconds (90);
#else
    constexpr auto longestStep = std::chrono::seconds (30);
#endif

    // Ends the process when the host's thread makes no progress for too long: a deadlocked test never returns.
    class Watchdog
    {
    public:
        Watchdog() : thread ([this] { Watch(); }) {}
        ~Watchdog()
        {
            {
                const std::scoped_lock lock (mutex);
                stopping = true;
            }
            wake.notify_all();
            thread.join();
        }

        void Progress (const char* what)
        {
            const std::scoped_lock lock (mutex);
            step = what;
            lastProgress = std::chrono::steady_clock::now();
        }

    private:
        void Watch()
        {
            std::unique_lock lock (mutex);
            while (! stopping)
            {
                wake.wait_for (lock, std::chrono::milliseconds (100));
                if (! stopping && std::chrono::steady_clock::now() - lastProgress > longestStep)
                {
                    std::fprintf (stderr, "Deadlock: the host's thread made no progress for %d s after \"%s\".\n",
                                  (int) std::chrono::duration_cast<std::chrono::seconds> (longestStep).count(), step);
                    std::fflush (stderr);
                    std::_Exit (1);
                }
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        const char* step = "start";
        std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
        std::thread thread;
    };

    // The host's audio thread: plays blocks of a 220 Hz tone through the instance while it is running.
    class AudioThread
    {
    public:
        AudioThread() : thread ([this] { Run(); }) {}
        ~AudioThread()
        {
            {
                const std::scoped_lock lock (mutex);
                stopping = true;
                running = false;
            }
            changed.notify_all();
            thread.join();
        }

        void Start (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
        {
            {
                const std::scoped_lock lock (mutex);
                plugin = &instance;
                rate = sampleRate;
                frames = blockSize;
                running = true;
            }
            changed.notify_all();
        }

        // Blocks go on at this size, which the prepares before and after allow, while the host's thread prepares; a
        // block already under way at the old size ends first.
        void KeepPlayingAcross (int blockSize)
        {
            std::unique_lock lock (mutex);
            frames = blockSize;
            if (inBlock)
            {
                const int target = blocks.load() + 1;
                changed.wait (lock, [&] { return blocks.load() >= target; });
            }
        }

        void Stop()
        {
            std::unique_lock lock (mutex);
            running = false;
            changed.wait (lock, [this] { return ! inBlock; });
        }

        int Blocks() const { return blocks.load(); }

    private:
        void Run()
        {
            juce::AudioBuffer<float> buffer (2, 4096);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            double phase = 0.0;
            std::unique_lock lock (mutex);
            while (true)
            {
                changed.wait (lock, [this] { return stopping || running; });
                if (stopping)
                    return;
                inBlock = true;
                auto* instance = plugin;
                const int n = frames;
                const double step = juce::MathConstants<double>::twoPi * 220.0 / rate;
                lock.unlock();

                buffer.setSize (2, n, false, false, true);
                buffer.clear();
                for (int i = 0; i < n; ++i, phase += step)
                    buffer.setSample (0, i, 0.25f * (float) std::sin (phase));
                midi.clear();
                instance->processBlock (buffer, midi);
                blocks.fetch_add (1);

                lock.lock();
                inBlock = false;
                changed.notify_all();
            }
        }

        std::mutex mutex;
        std::condition_variable changed;
        juce::AudioPluginInstance* plugin = nullptr;
        double rate = 44100.0;
        int frames = 0;
        bool running = false;
        bool inBlock = false;
        bool stopping = false;
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };

    // A thread that runs one job a round, when the host's thread hands it one.
    class RoundThread
    {
    public:
        RoundThread() : thread ([this] { Run(); }) {}
        ~RoundThread()
        {
            {
                const std::scoped_lock lock (mutex);
                stopping = true;
            }
            changed.notify_all();
            thread.join();
        }

        void Begin (std::function<void()> work)
        {
            {
                const std::scoped_lock lock (mutex);
                job = std::move (work);
            }
            changed.notify_all();
        }

        bool Idle()
        {
            const std::scoped_lock lock (mutex);
            return job == nullptr;
        }

    private:
        void Run()
        {
            std::unique_lock lock (mutex);
            while (true)
            {
                changed.wait (lock, [this] { return stopping || job != nullptr; });
                if (stopping)
                    return;
                auto work = job;
                lock.unlock();
                work();
                lock.lock();
                job = nullptr;
            }
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> job;
        bool stopping = false;
        std::thread thread;
    };

    std::unique_ptr<juce::AudioPluginInstance> Insert (juce::AudioPluginFormatManager& formats, double rate, int block)
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
        formats.getFormat (0)->findAllTypesForFile (descriptions, bundle.getFullPathName());
        if (descriptions.isEmpty())
            return nullptr;
        juce::String error;
        return formats.createPluginInstance (*descriptions[0], rate, block, error);
    }

    // The host's state with a byte in the middle of the plug-in's own bytes changed, which the plug-in cannot load and
    // keeps to hand back.
    juce::MemoryBlock Damaged (const juce::MemoryBlock& state)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding (component->getAllSubText());
        bytes[bytes.getSize() / 2] ^= 0x01;
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
        return damaged;
    }

    std::vector<juce::AudioProcessorParameter*> PatchBayParameters (juce::AudioPluginInstance& plugin)
    {
        std::vector<juce::AudioProcessorParameter*> found;
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (128).startsWith ("Patch Bay "))
                found.push_back (parameter);
        return found;
    }

    enum class Prepares { audioStops, audioPlaysOn, forExport };

    // Rounds of a host; its audio thread stops before each prepare, or plays on across it; or, as a host exporting,
    // the audio plays on while the host switches to offline rendering and prepares at its export block size, with a
    // state load in flight.
    void RunHost (Prepares prepares)
    {
        const bool audioStopsForPrepares = prepares == Prepares::audioStops;
        const bool exporting = prepares == Prepares::forExport;
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        juce::MemoryBlock savedState;
        ASSERT_TRUE (juce::File (QUORVANE_PLUGIN_TEST_DATA).getChildFile ("earlier-build-state.bin").loadFileAsData (savedState));
        const auto damagedState = Damaged (savedState);
        ASSERT_FALSE (damagedState.isEmpty());

        Watchdog watchdog;
        AudioThread audio;
        RoundThread stateThread;
        RoundThread parameterThread;
        RoundThread saveThread;
        std::mt19937 random (audioStopsForPrepares ? 176 : exporting ? 202 : 190);
        std::vector<double> rates { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

        // An export round loads a state beside four of its five prepares: under ThreadSanitizer 50 rounds took six
        // minutes. A race shows in its report from a few rounds; the plain build keeps the rounds that make a hang
        // likely to show.
#if defined(QUORVANE_THREAD_SANITIZER)
        const int rounds = exporting ? 10 : 50;
#else
        constexpr int rounds = 50;
#endif
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE (round);
            auto plugin = Insert (formats, rates[(size_t) round % rates.size()], 512);
            ASSERT_NE (plugin, nullptr);
            watchdog.Progress ("inserting an instance");
            const auto parameters = PatchBayParameters (*plugin);
            ASSERT_EQ (parameters.size(), 9u);

            std::shuffle (rates.begin(), rates.end(), random);
            int playing = 0;
            for (size_t r = 0; r < rates.size(); ++r)
            {
                const int block = std::uniform_int_distribution<int> (64, 4096) (random);
                if (exporting && r > 0)
                {
                    if (stateThread.Idle())
                        stateThread.Begin ([&plugin, &savedState] {
                            plugin->setStateInformation (savedState.getData(), (int) savedState.getSize());
                        });
                    plugin->setNonRealtime (true);
                }
                if (audioStopsForPrepares || playing == 0)
                    audio.Stop();
                else
                    audio.KeepPlayingAcross (std::min (playing, block));
                plugin->prepareToPlay (rates[r], block);
                watchdog.Progress ("prepareToPlay");

                // The first prepare asked for the start patch; the states and the parameters arrive while it loads,
                // and the host saves and switches to offline rendering and back meanwhile.
                if (r == 0)
                {
                    stateThread.Begin ([&plugin, &savedState, &damagedState] {
                        plugin->setStateInformation (damagedState.getData(), (int) damagedState.getSize());
                        plugin->setStateInformation (savedState.getData(), (int) savedState.getSize());
                    });
                    const auto seed = random();
                    parameterThread.Begin ([&parameters, seed] {
                        std::mt19937 values (seed);
                        for (int i = 0; i < 500; ++i)
                            parameters[(size_t) i % parameters.size()]->setValue (
                                std::uniform_real_distribution<float> (0.0f, 1.0f) (values));
                    });
                    saveThread.Begin ([&plugin, &stateThread] {
                        for (int i = 0; i < 4 || ! stateThread.Idle(); ++i)
                        {
                            juce::MemoryBlock saved;
                            plugin->getStateInformation (saved);
                            plugin->setNonRealtime (i % 2 == 0);
                        }
                        plugin->setNonRealtime (false);
                    });
                    for (int i = 0; i < 3; ++i)
                    {
                        juce::MemoryBlock saved;
                        plugin->getStateInformation (saved);
                        watchdog.Progress ("saving the state while it loads");
                        plugin->setNonRealtime (i % 2 == 0);
                        PumpMessages (5);
                    }
                }

                audio.Start (*plugin, rates[r], block);
                playing = block;
                const int blocksBefore = audio.Blocks();
                PumpMessagesUntil ([&] { return audio.Blocks() >= blocksBefore + 3; }, 600000);
                watchdog.Progress ("playing blocks");

                if (r == (size_t) round % rates.size())
                {
                    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
                    ASSERT_NE (editor, nullptr);
                    editor->addToDesktop (0);
                    editor->setVisible (true);
                    PumpMessagesUntil ([&] { return editor->isShowing(); }, 600000);
                    watchdog.Progress ("opening the editor");
                    editor.reset();
                    watchdog.Progress ("closing the editor");
                }
            }

            PumpMessagesUntil ([&] { return stateThread.Idle() && parameterThread.Idle() && saveThread.Idle(); }, 600000);
            watchdog.Progress ("restoring and saving the state, moving the parameters");
            audio.Stop();
            plugin->setNonRealtime (false);
            plugin->releaseResources();
            plugin.reset();
            watchdog.Progress ("removing the instance");
        }
    }
}

TEST (HostStress, PreparesRestoresSavesParametersAndEditorsTogetherNeverDeadlock)
{
    RunHost (Prepares::audioStops);
}

// Some hosts go on calling the audio thread while they prepare again.
TEST (HostStress, BlocksThatKeepComingAcrossPreparesNeverDeadlock)
{
    RunHost (Prepares::audioPlaysOn);
}

// A host's export: offline, prepared again at a new block size while blocks keep coming and a state loads.
TEST (HostStress, ExportPreparesWhileAudioAndStateLoadsRunNeverDeadlock)
{
    RunHost (Prepares::forExport);
}
