// The plug-in with its start patch, rendered the way a host renders offline: a played phrase must come out as its
// notes, silence as none, no note may be left on when the render stops, and its state must carry the rack to a fresh
// instance.
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tools/offline_host/NoteListWriter.h"
#include "tools/offline_host/OfflineRender.h"
#include "tools/offline_host/PatchState.h"
#include "tools/track_offline/TrackScore.h"
#include "tests/bridge/ToneFit.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <numbers>

namespace
{
    constexpr double kOnsetWindow = 0.100;
    // track-offline --tracker expressive --onset-window 100 scores F1 0.914 on this phrase at 48 kHz (0.941 at
    // 44.1 kHz); the plug-in is held to that less a margin for what its MIDI output makes of the tracker's voices.
    constexpr double kF1Floor = 0.75;

    std::unique_ptr<OfflineRender> Load (double rate, int block)
    {
        juce::String error;
        auto render = OfflineRender::Load (juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE),
                                           rate, block, error);
        EXPECT_NE (render, nullptr) << error;
        return render;
    }

    juce::AudioBuffer<float> BufferOf (const std::vector<float>& mono, size_t length)
    {
        juce::AudioBuffer<float> buffer (1, (int) length);
        buffer.copyFrom (0, 0, mono.data(), (int) length);
        return buffer;
    }

    std::vector<TrackedNote> HeardNotes (const OfflineRender::Result& result)
    {
        std::vector<TruthNote> list;
        for (const auto& note : CollectNotes (result.midi, result.audioSeconds))
            list.push_back ({ note.onset, note.offset, note.key, std::nullopt, std::nullopt });
        return TrackedNotesFromList (list);
    }

    std::vector<std::pair<int, double>> KeysAndOnsets (const OfflineRender::Result& result)
    {
        std::vector<std::pair<int, double>> notes;
        for (const auto& note : CollectNotes (result.midi, result.audioSeconds))
            notes.emplace_back (note.key, note.onset);
        return notes;
    }

    int NoteMessages (const juce::MidiMessageSequence& midi)
    {
        int count = 0;
        for (const auto* event : midi)
            count += event->message.isNoteOnOrOff() ? 1 : 0;
        return count;
    }

    // Notes still on after the sequences, in order; all notes off clears its channel.
    int SoundingAfter (const std::vector<const juce::MidiMessageSequence*>& sequences)
    {
        std::map<std::pair<int, int>, int> on;
        for (const auto* sequence : sequences)
            for (const auto* event : *sequence)
            {
                const auto& message = event->message;
                if (message.isNoteOn())
                    ++on[{ message.getChannel(), message.getNoteNumber() }];
                else if (message.isNoteOff() && on[{ message.getChannel(), message.getNoteNumber() }] > 0)
                    --on[{ message.getChannel(), message.getNoteNumber() }];
                else if (message.isAllNotesOff())
                    for (auto& [key, count] : on)
                        count = key.first == message.getChannel() ? 0 : count;
            }
        int sounding = 0;
        for (const auto& [key, count] : on)
            sounding += count;
        return sounding;
    }
}

TEST (OfflineRender, TheVST3PlaysAGuitarPhraseAsItsNotesAtAnyHostBlockAndRate)
{
    struct Case
    {
        int rate;
        int block;
    };
    for (const auto& c : { Case { 48000, 512 }, Case { 44100, 32 }, Case { 96000, 4096 } })
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, blocks of " + std::to_string (c.block));
        const auto phrase = GuitarPhrases::RingingArpeggios (c.rate);
        auto render = Load (c.rate, c.block);
        ASSERT_NE (render, nullptr);
        const auto result = render->Render (BufferOf (phrase.mono, phrase.mono.size()));

        ScoreOptions options;
        options.onsetWindow = kOnsetWindow;
        const auto score = ScoreTracking (phrase.truth, HeardNotes (result), result.audioSeconds, options);
        EXPECT_GE (score.f1, kF1Floor) << FormatSummaryLine (score);
        EXPECT_EQ (SoundingAfter ({ &result.midi }), 0) << "the phrase rang out, yet notes are left on";
    }
}

TEST (OfflineRender, TheVST3SendsNoNotesOnSilence)
{
    constexpr int rate = 48000;
    const std::vector<float> silence ((size_t) rate * 5, 0.0f);
    const auto noise = NoiseBeds::PinkNoise (rate, 5.0, -80.0, 11);
    for (const auto* input : { &silence, &noise })
    {
        auto render = Load (rate, 512);
        ASSERT_NE (render, nullptr);
        const auto result = render->Render (BufferOf (*input, input->size()));
        EXPECT_EQ (NoteMessages (result.midi), 0) << (input == &silence ? "digital silence" : "pink noise at -80 dBFS");
    }
}

// A render that stops while a chord rings ends as a host's stop does: the notes it left on are released at its end,
// and a render of silence after it releases nothing more and starts nothing.
TEST (OfflineRender, TheVST3ReleasesItsSoundingNotesWhenTheRenderStops)
{
    constexpr int rate = 48000;
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    auto render = Load (rate, 512);
    ASSERT_NE (render, nullptr);

    // The C major arpeggio rings from 0.3 s to 2.5 s.
    const auto cut = render->Render (BufferOf (phrase.mono, (size_t) (2.0 * rate)));
    juce::MidiMessageSequence played, releases;
    for (const auto* event : cut.midi)
        (event->message.getTimeStamp() < cut.audioSeconds ? played : releases).addEvent (event->message);
    ASSERT_GT (SoundingAfter ({ &played }), 0) << "no note was on when the render stopped";
    for (const auto* event : releases)
        EXPECT_FALSE (event->message.isNoteOn()) << "the stop started a note";
    EXPECT_EQ (SoundingAfter ({ &cut.midi }), 0) << "not every note was released at the end";

    const std::vector<float> silence ((size_t) rate / 2, 0.0f);
    const auto next = render->Render (BufferOf (silence, silence.size()));
    EXPECT_EQ (NoteMessages (next.midi), 0) << "silence after the stop released or started notes";
}

// The host's order: a fresh instance gets the saved state before it is prepared.
TEST (OfflineRender, TheVST3PlaysTheSameNotesAfterItsStateMovesToAFreshInstance)
{
    constexpr int rate = 48000;
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    const auto source = BufferOf (phrase.mono, phrase.mono.size());

    auto first = Load (rate, 512);
    ASSERT_NE (first, nullptr);
    const auto played = first->Render (source);
    const auto state = first->SaveState();
    ASSERT_GT (state.getSize(), 0u);

    auto second = Load (rate, 512);
    ASSERT_NE (second, nullptr);
    juce::String error;
    ASSERT_TRUE (second->LoadState (state, error)) << error;
    const auto replayed = second->Render (source);

    EXPECT_FALSE (KeysAndOnsets (played).empty());
    EXPECT_EQ (KeysAndOnsets (replayed), KeysAndOnsets (played));
    EXPECT_EQ (second->SaveState(), state);
}

namespace
{
    // The state of a patch whose Backing Track plays 8 s of a 440 Hz tone at 44100 Hz.
    juce::MemoryBlock BackingToneState (const juce::File& folder)
    {
        constexpr int rate = 44100;
        std::vector<float> tone (8 * rate);
        for (size_t n = 0; n < tone.size(); ++n)
            tone[n] = (float) (0.2 * std::sin (2.0 * std::numbers::pi * 440.0 * (double) n / rate));
        const auto resources = folder.getChildFile ("Tone");
        EXPECT_TRUE (resources.createDirectory());
        EXPECT_TRUE (WriteFixtureRecording (resources, "tone", tone, rate, {}));

        const auto patch = folder.getChildFile ("tone.patch");
        patch.replaceWithText ("\"Tone\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n"
                               "   }\n   host 5 : Chain\n   {\n   }\n   host 6 : Backing Track\n   {\n"
                               "      file : \"tone.wav\"\n   }\n}\n");
        juce::String error;
        auto state = PatchFileAsPluginState (patch, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return state;
    }
}

// One state rendered however the host cuts its blocks plays the same sound, the latency it tells the host later, from
// its very first sound: at 512 frames, at lengths that are no whole number of engine blocks, regular or with one odd
// block among them, and after 40 whole blocks with one cycle cut mid-sound at a loop's end (293 + 219), with never a
// sample of the running tone at zero or any step beyond the tone's own largest.
TEST (OfflineRender, TheVST3PlaysTheSameSoundHoweverTheHostCutsItsBlocks)
{
    constexpr int rate = 44100;
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("cut-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = BackingToneState (folder);
    ASSERT_GT (state.getSize(), 0u);

    const juce::AudioBuffer<float> silence = [] {
        juce::AudioBuffer<float> buffer (1, 200 * 512);
        buffer.clear();
        return buffer;
    }();
    const double largestStep = 0.2 * 2.0 * std::numbers::pi * 440.0 / rate;

    struct Case
    {
        std::string name;
        int blockSize;
        std::vector<int> blocks;
    };
    std::vector<int> oneOdd (40, 441);
    oneOdd[25] = 300;
    std::vector<int> loopWrap (40, 512);
    loopWrap.insert (loopWrap.end(), { 293, 219, 512 });
    const Case cases[] {
        { "512", 512, {} }, { "441", 441, {} }, { "300", 300, {} }, { "100", 100, {} }, { "32", 32, {} },
        { "1000", 1000, {} }, { "441 with one of 300", 441, oneOdd }, { "512 after a first of 300", 512, { 300, 512 } },
        { "512 with a loop's end at 293 + 219", 512, loopWrap },
    };

    constexpr int told = 127;
    std::vector<float> reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto render = Load (rate, c.blockSize);
        ASSERT_NE (render, nullptr);
        juce::String error;
        ASSERT_TRUE (render->LoadState (state, error)) << error;
        render->PlayTransport (120.0);
        render->CutBlocks (c.blocks);
        const auto result = render->Render (silence);
        EXPECT_EQ (result.latencyAtStart, told);
        EXPECT_EQ (result.latencyAtEnd, told);
        const float* out = result.audio.getReadPointer (0);
        const int length = result.audio.getNumSamples();

        if (reference.empty())
        {
            reference.assign (out, out + length);
            ASSERT_TRUE (std::all_of (out, out + told + 1, [] (float s) { return s == 0.0f; }));
            ASSERT_GT (std::abs (reference[told + 1]), 0.0f) << "the tone does not start one told latency later";
        }

        int mismatches = 0;
        for (int t = 0; t < length; ++t)
            mismatches += out[t] != reference[(size_t) t];
        EXPECT_EQ (mismatches, 0);

        int steps = 0, zeros = 0;
        for (int t = told + 2; t < length; ++t)
        {
            steps += std::abs (out[t] - out[t - 1]) > 1.01 * largestStep;
            zeros += out[t] == 0.0f && std::abs (out[t - 1]) > largestStep;
        }
        EXPECT_EQ (steps, 0);
        EXPECT_EQ (zeros, 0);
    }
    folder.deleteRecursively();
}

// The tracker hears the same input however the host cuts its blocks: a phrase played at 512-frame blocks, at 441 and
// at 512 after a first block of 300 comes out as the same notes at the same times.
TEST (OfflineRender, TheVST3HearsTheSameNotesHoweverTheHostCutsItsBlocks)
{
    constexpr int rate = 48000;
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    const auto source = BufferOf (phrase.mono, phrase.mono.size());

    std::vector<std::pair<int, double>> reference;
    for (const auto& [blockSize, firstBlocks] : { std::pair { 512, std::vector<int>() }, std::pair { 441, std::vector<int>() },
                                                  std::pair { 512, std::vector<int> { 300, 512 } } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + (firstBlocks.empty() ? "" : " after a first of 300"));
        auto render = Load (rate, blockSize);
        ASSERT_NE (render, nullptr);
        render->CutBlocks (firstBlocks);
        const auto notes = KeysAndOnsets (render->Render (source));
        if (reference.empty())
            reference = notes;
        EXPECT_FALSE (notes.empty());
        EXPECT_EQ (notes, reference);
    }
}

namespace
{
    // A patch text's state, the patch written into the folder under the name.
    juce::MemoryBlock PatchState (const juce::File& folder, const juce::String& name, const juce::String& hosts)
    {
        const auto patch = folder.getChildFile (name + ".patch");
        EXPECT_TRUE (patch.replaceWithText ("\"" + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                            "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                                            + hosts + "}\n"));
        juce::String error;
        auto state = PatchFileAsPluginState (patch, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return state;
    }

    // The plug-in with a state (its start patch without one), on a transport playing at 120 beats a minute.
    std::unique_ptr<OfflineRender> LoadPlaying (int rate, int block, const juce::MemoryBlock* state)
    {
        auto render = Load (rate, block);
        if (render == nullptr)
            return nullptr;
        juce::String error;
        if (state != nullptr && ! render->LoadState (*state, error))
        {
            ADD_FAILURE() << error;
            return nullptr;
        }
        render->PlayTransport (120.0);
        return render;
    }

    // What is left of a against b, in dB of a's level.
    double ResidualDecibels (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int shift = 0)
    {
        double difference = 0.0, level = 0.0;
        const float* x = a.getReadPointer (0);
        const float* y = b.getReadPointer (0);
        for (int t = 0; t < a.getNumSamples() && t + shift < b.getNumSamples(); ++t)
        {
            difference += std::pow ((double) x[t] - y[t + shift], 2.0);
            level += (double) x[t] * x[t];
        }
        return 10.0 * std::log10 (difference / level + 1e-30);
    }
}

// An export after a pre-roll played with the transport stopped, 752 or 500 frames at host blocks of 512 or 1024, plays
// the sound and the notes of the export without one cut 752, 272, 1024 (MIDI Output and the Test Synth over a plucked
// phrase): the host ends its last stopped block where the pre-roll ends, and the engine's blocks and the tracker's hops
// start where the transport rolls. The same 752 frames of silence ahead of the phrase with the transport rolling all
// through play another performance.
TEST (OfflineRender, TheVST3BouncesTheSameAfterAStoppedPreRoll)
{
    constexpr int rate = 44100;
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("pre-roll-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = PatchState (folder, "synth",
                                   "   host 6 : MIDI Output\n   {\n   }\n   host 7 : Test Synth\n   {\n   }\n");
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    const auto source = BufferOf (phrase.mono, phrase.mono.size());
    juce::AudioBuffer<float> padded (1, source.getNumSamples() + 752);
    padded.clear();
    padded.copyFrom (0, 752, source, 0, 0, source.getNumSamples());

    const auto play = [&] (const juce::AudioBuffer<float>& input, int stoppedFrames, int block, std::vector<int> cuts) {
        auto render = LoadPlaying (rate, block, &state);
        if (render == nullptr)
            return OfflineRender::Result {};
        render->PreRoll (stoppedFrames);
        render->CutBlocks (std::move (cuts));
        return render->Render (input);
    };
    const auto plain = play (source, 0, 1024, { 752, 272, 1024 });
    ASSERT_GT (AudioMeasurement::Rms (plain.audio.getReadPointer (0), plain.audio.getNumSamples()), 0.001);
    EXPECT_FALSE (KeysAndOnsets (plain).empty());

    for (const int preRoll : { 752, 500 })
        for (const int block : { 512, 1024 })
        {
            SCOPED_TRACE (std::to_string (preRoll) + " frames stopped, blocks of " + std::to_string (block));
            const auto preRolled = play (source, preRoll, block, {});
            ASSERT_EQ (preRolled.audio.getNumSamples(), plain.audio.getNumSamples());
            EXPECT_LT (ResidualDecibels (plain.audio, preRolled.audio), -90.0);
            EXPECT_EQ (KeysAndOnsets (preRolled), KeysAndOnsets (plain));
        }

    const auto shifted = play (padded, 0, 1024, {});
    EXPECT_GT (ResidualDecibels (plain.audio, shifted.audio, 752), -20.0) << "the hop grid makes no difference";
    folder.deleteRecursively();
}

namespace
{
    constexpr double toneHertz = 100.0;

    juce::AudioBuffer<float> Tone (int rate, double seconds)
    {
        juce::AudioBuffer<float> tone (1, (int) (seconds * rate));
        for (int n = 0; n < tone.getNumSamples(); ++n)
            tone.setSample (0, n, (float) (0.3 * std::cos (2.0 * std::numbers::pi * toneHertz * n / rate)));
        return tone;
    }

    // The frames by which a render of Tone trails it, read from the phase of the tone from 0.25 s on, and how far the
    // latency told at the start lies from it (the delay known modulo the tone's period).
    double ToldLatencyError (const OfflineRender::Result& result, int rate, double& delay)
    {
        const int settle = rate / 4, window = rate / 5;
        const double cycles = toneHertz / rate;
        const std::span<const float> played (result.audio.getReadPointer (0) + settle, (size_t) window);
        const auto fit = ToneFit::Of (played, std::array { cycles });
        EXPECT_LT (fit.ResidualDecibels(), -60.0);
        delay = std::fmod (DelayOfPhase (fit.phase[0], cycles) + settle, 1.0 / cycles);
        return std::remainder (delay - result.latencyAtStart, 1.0 / cycles);
    }
}

// At every rate the plug-in runs at, the latency it tells the host at the start and at the end of a render is the delay
// of its output behind its input, to the nearest frame: a pass-through patch over a 100 Hz tone.
TEST (OfflineRender, TheVST3TellsTheHostTheDelayItPlaysAtEveryRate)
{
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("rates-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = PatchState (folder, "through", {});

    for (const int family : { 44100, 48000 })
        for (const int factor : { 1, 2, 4, 8, 16 })
        {
            const int rate = family * factor;
            SCOPED_TRACE (rate);
            auto render = Load (rate, 512);
            ASSERT_NE (render, nullptr);
            juce::String error;
            ASSERT_TRUE (render->LoadState (state, error)) << error;
            const auto result = render->Render (Tone (rate, 0.5));
            double delay = 0.0;
            EXPECT_LT (std::abs (ToldLatencyError (result, rate, delay)), 0.5)
                << "told " << result.latencyAtStart << ", plays " << delay;
            EXPECT_EQ (result.latencyAtEnd, result.latencyAtStart);
            RecordProperty ("latency_" + std::to_string (rate), result.latencyAtStart);
        }
    folder.deleteRecursively();
}

// A host that played the session at one rate and bounces it at a rate of the other family, as a DAW exports at another
// rate than its session's, gets the bounce of the session opened at that rate: the delay it is told is the one that
// plays, and the sound is the same.
TEST (OfflineRender, TheVST3BouncesAtAnotherRateAsASessionOpenedAtIt)
{
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("moved-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = PatchState (folder, "through", {});

    struct Case
    {
        int played;
        int bounced;
    };
    for (const auto& c : { Case { 48000, 44100 }, Case { 48000, 352800 }, Case { 44100, 96000 } })
    {
        SCOPED_TRACE (std::to_string (c.played) + " Hz, bounced at " + std::to_string (c.bounced));
        std::vector<OfflineRender::Result> results;
        for (const bool playedFirst : { false, true })
        {
            auto render = Load (c.bounced, 512);
            ASSERT_NE (render, nullptr);
            juce::String error;
            ASSERT_TRUE (render->LoadState (state, error)) << error;
            if (playedFirst)
            {
                auto& plugin = render->GetPlugin();
                plugin.setNonRealtime (true);
                plugin.prepareToPlay (c.played, 512);
                plugin.releaseResources();
            }
            results.push_back (render->Render (Tone (c.bounced, 0.5)));
        }
        double delay = 0.0;
        EXPECT_LT (std::abs (ToldLatencyError (results[1], c.bounced, delay)), 0.5)
            << "told " << results[1].latencyAtStart << ", plays " << delay;
        EXPECT_EQ (results[1].latencyAtStart, results[0].latencyAtStart);
        EXPECT_LT (ResidualDecibels (results[0].audio, results[1].audio), -90.0);
    }
    folder.deleteRecursively();
}

// Bypassed by its host, the plug-in passes its input on late by the latency it tells, so a host that compensates it hears
// the dry sound where the processed sound stood: at 44.1 kHz, and at 96 kHz where the rate conversion adds to it. The
// mono plug-in's right channel, which the pass-through patch fills, stays silent when bypassed.
TEST (OfflineRender, TheBypassedVST3PlaysTheLatencyItTells)
{
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("bypass-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = PatchState (folder, "through", {});

    for (const int rate : { 44100, 96000 })
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (std::to_string (rate) + (bypassed ? " bypassed" : " processed"));
            auto render = Load (rate, 512);
            ASSERT_NE (render, nullptr);
            juce::String error;
            ASSERT_TRUE (render->LoadState (state, error)) << error;
            auto* bypass = render->GetPlugin().getBypassParameter();
            ASSERT_NE (bypass, nullptr);
            bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            const auto result = render->Render (Tone (rate, 0.5));
            double delay = 0.0;
            EXPECT_LT (std::abs (ToldLatencyError (result, rate, delay)), 0.5)
                << "told " << result.latencyAtStart << ", plays " << delay;
            EXPECT_EQ (result.latencyAtEnd, result.latencyAtStart);
            ASSERT_EQ (result.audio.getNumChannels(), 2);
            EXPECT_EQ (result.audio.getMagnitude (1, 0, result.audio.getNumSamples()) == 0.0f, bypassed);
        }
    folder.deleteRecursively();
}

// The Neural Amp at 44.1 kHz, whose rack is built at the engine's first rate of 48 kHz before the host's rate is known,
// playing a 48 kHz model it converts to and from: the latency told at the start of a render is the one told at its
// end and the one that plays, at host blocks of 128 and 1024 frames (one block in flight and eight). An identity model
// over a 100 Hz tone is late by it, to the nearest frame, and the example patch's two renders are the same sound
// apart by the difference.
TEST (OfflineRender, TheVST3TellsTheNeuralAmpsLatencyFromTheStart)
{
    constexpr int rate = 44100;
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("amp-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.getChildFile ("identity").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("identity/identity.nam")
                     .replaceWithText ("{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": "
                                       "{\"receptive_field\": 1, \"bias\": false}, \"sample_rate\": 48000, "
                                       "\"weights\": [1.0]}"));
    const auto identity = PatchState (folder, "identity",
                                      "   host 6 : Neural Amp\n   {\n      file : \"identity.nam\"\n      enable : 1.00\n"
                                      "      noisegate : 0.00\n      tonestack : EQ DISABLED\n   }\n");
    juce::String error;
    const auto example = PatchFileAsPluginState (juce::File (QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch"),
                                                 error);
    ASSERT_FALSE (example.isEmpty()) << error;
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    const auto source = BufferOf (phrase.mono, (size_t) (3 * rate));

    std::map<int, OfflineRender::Result> played;
    for (const int block : { 128, 1024 })
    {
        SCOPED_TRACE (block);
        for (const auto* state : { &identity, &example })
        {
            auto render = Load (rate, block);
            ASSERT_NE (render, nullptr);
            ASSERT_TRUE (render->LoadState (*state, error)) << error;
            const auto result = render->Render (state == &identity ? Tone (rate, 0.5) : source);
            EXPECT_EQ (result.latencyAtEnd, result.latencyAtStart);
            if (state == &example)
            {
                played[block] = result;
                continue;
            }
            double delay = 0.0;
            EXPECT_LT (std::abs (ToldLatencyError (result, rate, delay)), 0.5)
                << "told " << result.latencyAtStart << ", plays " << delay;
            RecordProperty ("latency_" + std::to_string (block), result.latencyAtStart);
        }
    }
    const auto& small = played[128];
    const auto& large = played[1024];
    ASSERT_GT (AudioMeasurement::Rms (small.audio.getReadPointer (0) + rate, rate), 0.01);
    const int added = large.latencyAtStart - small.latencyAtStart;
    EXPECT_EQ (added, 7 * 128);
    EXPECT_LT (ResidualDecibels (small.audio, large.audio, added), -90.0);
    folder.deleteRecursively();
}

namespace
{
    // Cycles of one length over the whole source, the transport rolling from 0, the host's bypass switched on at each
    // of the frames given and off again at the next.
    std::vector<OfflineRender::Cycle> CyclesSwitchingBypass (int frames, int block, const std::vector<int>& switches)
    {
        std::vector<OfflineRender::Cycle> cycles;
        for (int at = 0; at < frames; at += block)
        {
            OfflineRender::Cycle cycle;
            cycle.frames = block;
            cycle.position = at;
            cycle.sourceFrame = at;
            cycle.bypassed = (std::upper_bound (switches.begin(), switches.end(), at) - switches.begin()) % 2 == 1;
            cycles.push_back (cycle);
        }
        return cycles;
    }

    int LongestRunOfZeros (const float* samples, int from, int to)
    {
        int longest = 0;
        for (int t = from, run = 0; t < to; ++t)
        {
            run = samples[t] == 0.0f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        return longest;
    }
}

// The host's bypass switched on and off three times while a pass-through patch plays a tone that never crosses zero,
// at 44.1 and 96 kHz in cycles of 128 and 512 frames: no switch leaves a hole; once the dry sound has taken over, one
// engine block into a bypass, the output is the input at the told latency, and once the processed sound has taken
// over again it is the render that was never bypassed.
TEST (OfflineRender, SwitchingTheVST3sBypassBackLeavesNoHole)
{
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("switch-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = PatchState (folder, "through", {});

    for (const int rate : { 44100, 96000 })
        for (const int block : { 128, 512 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, cycles of " + std::to_string (block));
            auto input = Tone (rate, 1.2);
            for (int t = 0; t < input.getNumSamples(); ++t)
                input.setSample (0, t, input.getSample (0, t) + 0.4f);
            const int frames = input.getNumSamples() / block * block;
            // Switches on cycle boundaries, a fifth of a second apart.
            std::vector<int> switches;
            for (int k = 1; k <= 6; ++k)
                switches.push_back (k * rate / 6 / block * block);

            const auto play = [&] (const std::vector<int>& at) {
                auto render = LoadPlaying (rate, block, &state);
                return render == nullptr ? OfflineRender::Result {}
                                         : render->Play (input, CyclesSwitchingBypass (frames, block, at));
            };
            const auto processed = play ({});
            const auto switched = play (switches);
            const int latency = switched.latencyAtStart;
            ASSERT_GT (latency, 0);
            ASSERT_EQ (processed.latencyAtStart, latency);

            const float* out = switched.audio.getReadPointer (0);
            EXPECT_LT (LongestRunOfZeros (out, latency, frames), 8);
            // Either sound takes over from the other in one engine block of fade, the processed one after the latency.
            const int fade = 128 * rate / 44100, takeOver = latency + fade + 1;
            for (size_t k = 0; k + 1 < switches.size(); k += 2)
            {
                int wrong = 0;
                for (int t = switches[k] + fade; t < switches[k + 1]; ++t)
                    wrong += out[t] != input.getSample (0, t - latency);
                EXPECT_EQ (wrong, 0) << "bypassed from frame " << switches[k];

                const int from = switches[k + 1] + takeOver, to = k + 2 < switches.size() ? switches[k + 2] : frames;
                double difference = 0.0, level = 0.0;
                for (int t = from; t < to; ++t)
                {
                    const double expected = processed.audio.getSample (0, t);
                    difference += (out[t] - expected) * (out[t] - expected);
                    level += expected * expected;
                }
                EXPECT_LT (10.0 * std::log10 (difference / level + 1e-30), -60.0) << "processed from " << from;
            }
        }
    folder.deleteRecursively();
}

namespace
{
    double LargestStep (const float* samples, int from, int to)
    {
        double largest = 0.0;
        for (int t = std::max (from, 1); t < to; ++t)
            largest = std::max (largest, (double) std::abs (samples[t] - samples[t - 1]));
        return largest;
    }
}

// The Neural Amp example played over a guitar phrase and over a sweep at a quarter of full scale, the host's bypass
// switched on and off three times in cycles of 128 frames at 44.1 kHz: no switch either way steps further than twice
// the sound's own largest step, the amp's or the dry one's, each at the told latency. Switching bypass on had cut from
// the amp to the dry sound within a frame.
TEST (OfflineRender, SwitchingTheVST3sBypassEitherWayCrossesOverWithoutAClick)
{
    constexpr int rate = 44100, block = 128;
    juce::String error;
    const auto amp = PatchFileAsPluginState (juce::File (QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch"), error);
    ASSERT_FALSE (amp.isEmpty()) << error;

    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    juce::AudioBuffer<float> sweep (1, 3 * rate);
    for (int t = 0; t < sweep.getNumSamples(); ++t)
    {
        // 50 Hz to 2 kHz, exponentially.
        const double seconds = (double) t / rate, span = 3.0, ratio = 40.0;
        const double phase = 50.0 * span / std::log (ratio) * (std::pow (ratio, seconds / span) - 1.0);
        sweep.setSample (0, t, (float) (0.25 * std::sin (2.0 * std::numbers::pi * phase)));
    }
    const std::pair<const char*, juce::AudioBuffer<float>> sounds[] {
        { "guitar phrase", BufferOf (phrase.mono, (size_t) (3 * rate)) }, { "sweep", sweep } };

    for (const auto& [name, input] : sounds)
    {
        SCOPED_TRACE (name);
        const int frames = input.getNumSamples() / block * block;
        std::vector<int> switches;
        for (int k = 1; k <= 6; ++k)
            switches.push_back (k * frames / 7 / block * block);
        const auto play = [&] (const std::vector<int>& at) {
            auto render = LoadPlaying (rate, block, &amp);
            return render == nullptr ? OfflineRender::Result {}
                                     : render->Play (input, CyclesSwitchingBypass (frames, block, at));
        };
        const auto processed = play ({});
        const auto switched = play (switches);
        const int latency = switched.latencyAtStart;
        ASSERT_GT (latency, 0);
        ASSERT_EQ (processed.latencyAtStart, latency);

        const float* amped = processed.audio.getReadPointer (0);
        const double own = std::max (LargestStep (amped, latency, frames),
                                     LargestStep (input.getReadPointer (0), 0, frames));
        ASSERT_GT (LargestStep (amped, latency, frames), 0.01) << "the amp plays";
        const float* out = switched.audio.getReadPointer (0);
        for (size_t k = 0; k < switches.size(); ++k)
        {
            const int from = switches[k], to = k + 1 < switches.size() ? switches[k + 1] : frames;
            const double step = LargestStep (out, from, std::min (to, from + latency + 4 * block));
            RecordProperty (std::string (name) + "_switch_" + std::to_string (k), std::to_string (step / own));
            EXPECT_LE (step, 2.0 * own) << (k % 2 == 0 ? "into" : "out of") << " bypass at " << from
                                        << ", the sound's own " << own;
        }
    }
}

namespace
{
    // An export as Ardour 7 plays it, traced block by block: prepared for 1024 frames, 99 blocks with the transport
    // stopped at 256 (the first three live), a pre-roll of 2048 frames rolling at 0 cut as given, then the export's
    // cycles from where the pre-roll ends on. The sound follows the timeline; the source begins at its frame 0.
    std::vector<OfflineRender::Cycle> ArdourExportCycles (const std::vector<int>& preRollCuts, int sourceFrames)
    {
        std::vector<OfflineRender::Cycle> cycles;
        for (int i = 0; i < 99; ++i)
            cycles.push_back ({ 1024, 256, false, i >= 3, false, std::nullopt });
        int at = preRollCuts.back() - std::accumulate (preRollCuts.begin(), preRollCuts.end(), 0);
        for (const int cut : preRollCuts)
        {
            cycles.push_back ({ cut, 0, true, true, false, at });
            at += cut;
        }
        for (; at < sourceFrames; at += 1024)
            cycles.push_back ({ 1024, at, true, true, false, at });
        return cycles;
    }
}

// Ardour cuts its pre-roll 1024, 641, 127, 256 and goes on from 256, or, now and then, 1024, 625, 127, 272 and goes on
// from 272: a pizzicato cello played by the tracker over a plucked phrase bounces as the same sound either way, and
// the start patch sends the same notes.
TEST (OfflineRender, AnArdourExportIsTheSamePerformanceHoweverItCutsItsPreRoll)
{
    constexpr int rate = 44100;
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("ardour-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto patch = folder.getChildFile ("pizzicato.patch");
    ASSERT_TRUE (patch.replaceWithText (juce::File (QUORVANE_EXAMPLE_PATCHES "/synths/bow-solo-cello.patch")
                                            .loadFileAsString()
                                            .replace ("technique : 0.000000000", "technique : 1.000000000")));
    juce::String error;
    const auto cello = PatchFileAsPluginState (patch, error);
    ASSERT_FALSE (cello.isEmpty()) << error;
    const auto phrase = GuitarPhrases::RingingArpeggios (rate);
    const auto source = BufferOf (phrase.mono, (size_t) (6 * rate));

    const auto bounce = [&] (const juce::MemoryBlock* state, const std::vector<int>& cuts) {
        auto render = LoadPlaying (rate, 1024, state);
        return render == nullptr ? OfflineRender::Result {}
                                 : render->Play (source, ArdourExportCycles (cuts, source.getNumSamples()));
    };
    const std::vector<int> usualCuts { 1024, 641, 127, 256 }, oddCuts { 1024, 625, 127, 272 };

    // From where both exports' timelines move on.
    constexpr int from = 272;
    const auto usual = bounce (&cello, usualCuts).audio;
    const auto odd = bounce (&cello, oddCuts).audio;
    ASSERT_GT (AudioMeasurement::Rms (usual.getReadPointer (0) + from, usual.getNumSamples() - from), 0.001);
    int differing = 0;
    for (int t = from; t < usual.getNumSamples(); ++t)
        differing += usual.getSample (0, t) != odd.getSample (0, t);
    EXPECT_EQ (differing, 0) << "frames of the cello's sound";

    const auto usualNotes = KeysAndOnsets (bounce (nullptr, usualCuts));
    EXPECT_FALSE (usualNotes.empty());
    EXPECT_EQ (KeysAndOnsets (bounce (nullptr, oddCuts)), usualNotes);
    folder.deleteRecursively();
}
