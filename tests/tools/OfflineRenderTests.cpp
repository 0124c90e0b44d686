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

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

    const auto keysAndOnsets = [] (const OfflineRender::Result& result) {
        std::vector<std::pair<int, double>> notes;
        for (const auto& note : CollectNotes (result.midi, result.audioSeconds))
            notes.emplace_back (note.key, note.onset);
        return notes;
    };
    EXPECT_FALSE (keysAndOnsets (played).empty());
    EXPECT_EQ (keysAndOnsets (replayed), keysAndOnsets (played));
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

// One state rendered however the host cuts its blocks, at 512 frames and at lengths that are no whole number of
// engine blocks, regular or with one odd block among them, plays the same sound: a host of whole engine blocks at once,
// any other one host frame short of an engine block later, from its very first sound, and never a sample of the running
// tone at zero or any step beyond the tone's own largest.
TEST (OfflineRender, TheVST3PlaysTheSameSoundHoweverTheHostCutsItsBlocks)
{
    constexpr int rate = 44100;
    const juce::File folder = juce::File::createTempFile ("").getSiblingFile ("cut-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto state = BackingToneState (folder);
    ASSERT_GT (state.getSize(), 0u);

    // Whole 512-frame blocks, so that the render at 512 keeps to whole engine blocks up to its end.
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
        std::vector<int> firstBlocks;
        int delay;
    };
    std::vector<int> oneOdd (40, 441);
    oneOdd[25] = 300;
    const Case cases[] {
        { "512", 512, {}, 0 }, { "441", 441, {}, 127 }, { "300", 300, {}, 127 }, { "100", 100, {}, 127 },
        { "500", 500, {}, 127 }, { "1000", 1000, {}, 127 }, { "441 with one of 300", 441, oneOdd, 127 },
        { "512 after a first of 300", 512, { 300, 512 }, 127 },
    };

    std::vector<float> reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto render = Load (rate, c.blockSize);
        ASSERT_NE (render, nullptr);
        juce::String error;
        ASSERT_TRUE (render->LoadState (state, error)) << error;
        render->PlayTransport (120.0);
        render->CutBlocks (c.firstBlocks);
        const auto result = render->Render (silence);
        const float* out = result.audio.getReadPointer (0);
        const int length = result.audio.getNumSamples();

        if (reference.empty())
        {
            reference.assign (out, out + length);
            ASSERT_GT (std::abs (reference[1]), 0.0f) << "the tone does not start at once";
        }

        int mismatches = 0;
        for (int t = 0; t < length; ++t)
            mismatches += out[t] != (t < c.delay ? 0.0f : reference[(size_t) (t - c.delay)]);
        EXPECT_EQ (mismatches, 0);

        int steps = 0, zeros = 0;
        for (int t = c.delay + 2; t < length; ++t)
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
    const auto keysAndOnsets = [] (const OfflineRender::Result& result) {
        std::vector<std::pair<int, double>> notes;
        for (const auto& note : CollectNotes (result.midi, result.audioSeconds))
            notes.emplace_back (note.key, note.onset);
        return notes;
    };

    std::vector<std::pair<int, double>> reference;
    for (const auto& [blockSize, firstBlocks] : { std::pair { 512, std::vector<int>() }, std::pair { 441, std::vector<int>() },
                                                  std::pair { 512, std::vector<int> { 300, 512 } } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + (firstBlocks.empty() ? "" : " after a first of 300"));
        auto render = Load (rate, blockSize);
        ASSERT_NE (render, nullptr);
        render->CutBlocks (firstBlocks);
        const auto notes = keysAndOnsets (render->Render (source));
        if (reference.empty())
            reference = notes;
        EXPECT_FALSE (notes.empty());
        EXPECT_EQ (notes, reference);
    }
}
