// The Sampler in the built VST3, as a guitarist meets it in a DAW: Tavrel 3 tracks a plucked phrase and the Sampler
// plays each tracked note from a bank of plucked-string samples kept in the patch's own folder; the host's saved state
// brings bank and layer back.
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckBank.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    class SamplerOffline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            ASSERT_TRUE (WritePluckBankPatch (folder.getChildFile ("plucks.patch")));

            // The phrase: single notes across the bank's range, each damped before the next.
            PluckedGuitar guitar (rate, 7);
            double onset = 0.3;
            for (const int key : { 45, 50, 57, 62, 69, 55 })
            {
                PluckedNote note;
                note.onset = onset;
                note.duration = 0.9;
                note.pitch = key;
                guitar.Add (note);
                onset += 1.1;
            }
            phrase = guitar.PlayScaledTo (onset + 1.0, 0.5);
            ASSERT_TRUE (WriteFixtureRecording (folder, "phrase", phrase.mono, rate, phrase.truth));
        }
        void TearDown() override { folder.deleteRecursively(); }

        juce::String Run (const juce::StringArray& options) { return RunOfflineHost (Path ("phrase.wav"), options); }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        std::vector<float> Output (const juce::String& name) const { return FirstChannelOf (folder.getChildFile (name)); }

        // The played fundamental nearest the key, found to a tenth of a cent on the Goertzel amplitude.
        static double CentsFromKey (const std::vector<float>& out, double from, int count, int key)
        {
            const double f = 440.0 * std::pow (2.0, (key - 69) / 12.0);
            double best = 0.0, bestCents = 0.0;
            for (double cents = -40.0; cents <= 40.0; cents += 0.1)
            {
                const double a = AudioMeasurement::GoertzelAmplitude (out.data() + (size_t) (from * rate), count,
                                                                      f * std::pow (2.0, cents / 1200.0), rate);
                if (a > best)
                {
                    best = a;
                    bestCents = cents;
                }
            }
            return bestCents;
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("sampler-offline-" + juce::Uuid().toString()) };
        PluckedRecording phrase;
    };
}

TEST_F (SamplerOffline, TrackedNotesPlayAtTheirPitchAndTheStateBringsTheBankBack)
{
    ASSERT_EQ (Run ({ "--patch", Path ("plucks.patch"), "--out", Path ("out.wav"), "--save-state", Path ("saved.state") }), "");
    const auto out = Output ("out.wav");
    ASSERT_FALSE (out.empty());
    // The notes as played: the chain sends no MIDI, so the tracked notes are heard in the sampler's output only.
    for (const auto& note : phrase.truth)
    {
        const int count = (int) ((note.offset - note.onset - 0.3) * rate);
        EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (out.data() + (size_t) ((note.onset + 0.2) * rate), count)), -100.0)
            << "key " << note.key;
        EXPECT_NEAR (CentsFromKey (out, note.onset + 0.2, count, note.key), 0.0, 5.0)
            << "key " << note.key << " at " << note.onset << " s";
    }

    // The string is damped at the note's end; its tracked note ends soon after, and 100 ms later the sampler is quiet.
    const double quiet = phrase.truth.back().offset + 0.2;
    ASSERT_LT (quiet * rate, (double) out.size());
    const auto tail = (int) (out.size() - (size_t) (quiet * rate));
    EXPECT_LT (AudioMeasurement::Db (AudioMeasurement::Peak (out.data() + (size_t) (quiet * rate), tail)), -80.0);

    ASSERT_EQ (Run ({ "--load-state", Path ("saved.state"), "--out", Path ("restored.wav") }), "");
    const auto restored = Output ("restored.wav");
    ASSERT_EQ (restored.size(), out.size());
    const double level = AudioMeasurement::Rms (out.data(), (int) out.size());
    EXPECT_GT (AudioMeasurement::Db (level), -100.0);
    EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (restored.data(), (int) restored.size()) / level), 0.0, 1.0);
}
