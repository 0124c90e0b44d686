// The Reed module in the built VST3, as a guitarist meets it in a DAW: Tavrel 3 tracks a plucked melody and the
// clarinet in Bb plays each tracked note; with the pick attack on, the reed speaks from the pick before the tracker
// has the note.
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    constexpr int reedRate = 48000;

    // GoogleTest builds a new fixture for each test, so each has its own folder, melody and edited
    // patch. A test calls Run first, then reads the file it wrote through Output, and takes
    // onsets, offsets and keys from phrase.truth.
    class ReedOffline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            PluckedGuitar guitar (reedRate, 11);
            double onset = 0.3;
            for (const int key : { 55, 59, 62, 57, 64 })
            {
                PluckedNote note;
                note.onset = onset;
                // A note lasts 0.9 s and the next starts 1.1 s after it, which leaves a gap of 0.2
                // s between notes.
                note.duration = 0.9;
                note.string = key < 59 ? 2 : key < 64 ? 3 : 4;
                note.pitch = key;
                guitar.Add (note);
                onset += 1.1;
            }
            // The loop leaves onset one step past the last note, at 0.3 + 5 · 1.1 = 5.8 s, so the
            // phrase is asked to run to 7.3 s. The silence check needs that tail.
            phrase = guitar.PlayScaledTo (onset + 1.5, 0.5);
            ASSERT_TRUE (WriteFixtureRecording (folder, "melody", phrase.mono, reedRate, phrase.truth));
            const auto patch = juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile ("synths/reed.patch");
            ASSERT_TRUE (patch.existsAsFile());
            // The searched text must match the patch's spacing and decimals exactly, since replace
            // returns the string unchanged when it finds nothing.
            ASSERT_TRUE (folder.getChildFile ("picked.patch").replaceWithText (
                patch.loadFileAsString().replace ("pickAttack : 0.00", "pickAttack : 0.65")));
        }
        void TearDown() override { folder.deleteRecursively(); }

        // The patch is given as a full path, the output as a bare name inside the folder. An empty
        // result means success.
        juce::String Run (const juce::String& patch, const juce::String& out)
        {
            return RunOfflineHost (Path ("melody.wav"), { "--patch", patch, "--out", Path (out) });
        }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        std::vector<float> Output (const juce::String& name) const { return FirstChannelOf (folder.getChildFile (name)); }

        // The first sample after from whose 5 ms window comes within 30 dB of the loudest window of the note.
        static int Speaks (const std::vector<float>& out, double from, double to)
        {
            const int window = reedRate / 200;
            double loudest = 0.0;
            for (int s = (int) (from * reedRate); s + window < (int) (to * reedRate); s += window)
                loudest = std::max (loudest, AudioMeasurement::Rms (out.data() + s, window));
            // 0.0316 is 10^(-30/20). The answer moves in steps of one window, 240 samples. The
            // range must lie within the output, as nothing here checks it.
            for (int s = (int) (from * reedRate); s + window < (int) (to * reedRate); s += window)
                if (AudioMeasurement::Rms (out.data() + s, window) > loudest * 0.0316)
                    return s;
            // Reached when the range is silent, because no window is strictly above a loudest of
            // zero, or when it is too short for one window.
            return -1;
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("reed-offline-" + juce::Uuid().toString()) };
        PluckedRecording phrase;
    };
}

TEST_F (ReedOffline, TheClarinetPlaysEachTrackedNoteInTuneAndFallsSilent)
{
    ASSERT_EQ (Run (QUORVANE_EXAMPLE_PATCHES "/synths/reed.patch", "reed.wav"), "");
    const auto out = Output ("reed.wav");
    ASSERT_FALSE (out.empty());
    float peak = 0.0f;
    for (const float x : out)
        peak = std::max (peak, std::abs (x));
    EXPECT_LT (peak, 0.99f);
    for (const auto& note : phrase.truth)
    {
        // Measuring starts 0.3 s into the note and stops 0.05 s before its end, clear of the
        // attack and the damping: about 26,400 samples for 0.9 s.
        const int count = (int) ((note.offset - note.onset - 0.35) * reedRate);
        ASSERT_GT (count, 4096);
        const double expected = 440.0 * std::exp2 ((note.key - 69) / 12.0);
        const double f = AudioMeasurement::ToneFrequency (out.data() + (size_t) ((note.onset + 0.3) * reedRate), count,
                                                          expected, reedRate);
        EXPECT_NEAR (1200.0 * std::log2 (f / expected), 0.0, 15.0) << "key " << note.key;
    }
    // The tracker lets the last note go within a fifth of a second of the damping; 0.4 s later the reed is silent.
    const double quiet = phrase.truth.back().offset + 0.2 + 0.4;
    // Without this check a short render would leave the loop below nothing to test, and it would
    // pass.
    ASSERT_LT (quiet * reedRate, (double) out.size());
    for (size_t i = (size_t) (quiet * reedRate); i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i]), 1e-6f) << i;
}

TEST_F (ReedOffline, WithThePickAttackTheReedSpeaksBeforeTheTrackedNote)
{
    ASSERT_EQ (Run (QUORVANE_EXAMPLE_PATCHES "/synths/reed.patch", "plain.wav"), "");
    ASSERT_EQ (Run (Path ("picked.patch"), "picked.wav"), "");
    const auto plain = Output ("plain.wav");
    const auto picked = Output ("picked.wav");
    ASSERT_FALSE (plain.empty());
    // Equal lengths let sample positions in the two renders be compared directly.
    ASSERT_EQ (plain.size(), picked.size());
    double lead = 0.0;
    for (const auto& note : phrase.truth)
    {
        // The search opens 50 ms before the pluck, inside the gap after the previous note. Each
        // render is judged against its own loudest window, so a level difference between the
        // patches does not matter.
        const int a = Speaks (plain, note.onset - 0.05, note.onset + 0.5);
        const int b = Speaks (picked, note.onset - 0.05, note.onset + 0.5);
        ASSERT_GE (a, 0);
        ASSERT_GE (b, 0);
        // Equality is allowed, as a lead shorter than a 5 ms window can vanish in the rounding.
        EXPECT_LE (b, a) << "key " << note.key;
        lead += (a - b) * 1000.0 / reedRate;
    }
    lead /= (double) phrase.truth.size();
    RecordProperty ("mean_lead_ms", std::to_string (lead));
    std::cout << "The pick attack leads the tracked note by " << lead << " ms on average\n";
}
