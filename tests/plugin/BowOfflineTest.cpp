// The bowed examples in the built VST3, as a guitarist meets them in a DAW: the guitar phrase tracked by Tavrel 3 and
// bowed by the section, whose every note stays on the note played, frame by frame.
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tools/track_offline/TruthNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#ifdef QUORVANE_EXAMPLE_RECORDING
namespace
{
    constexpr int bowedRate = 48000;

    class BowOffline : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("bow-offline-" + juce::Uuid().toString()) };
    };

    // The 50 ms frames of each played note that sounds alone, from 0.1 s after its onset (the tracker has it and the
    // bow lands within 40 ms, and the first 60 ms are the bow's attack) to its offset, whose pitch by YIN (with room for an
    // octave, a twelfth and a double octave above) lies more than 50 cents from its key.
    std::string PhraseFramesOffTheirNote (const std::vector<float>& out, const std::vector<TruthNote>& played, int& framesRead)
    {
        std::ostringstream off;
        const auto frame = (int) (0.05 * bowedRate);
        for (std::size_t n = 0; n < played.size(); ++n)
        {
            const auto& note = played[n];
            bool alone = true;
            for (std::size_t m = 0; m < played.size(); ++m)
                alone = alone && (m == n || played[m].offset <= note.onset || played[m].onset >= note.offset);
            if (! alone)
                continue;
            const double f = 440.0 * std::exp2 ((note.key - 69) / 12.0);
            const auto lag = (int) std::ceil (bowedRate / (0.75 * f));
            for (auto at = (int) ((note.onset + 0.1) * bowedRate); at + frame + lag < (int) (note.offset * bowedRate)
                                                               && at + frame + lag < (int) out.size();
                 at += frame)
            {
                ++framesRead;
                const double pitch = AudioMeasurement::YinF0 (out.data() + at, frame + lag + 1, bowedRate, 0.75 * f, 4.5 * f);
                const double cents = pitch > 0.0 ? 1200.0 * std::log2 (pitch / f) : 9999.0;
                if (std::abs (cents) > 50.0)
                    off << " [key " << note.key << " at " << (double) at / bowedRate << " s: " << std::lround (cents) << " cents]";
            }
        }
        return off.str();
    }
}

// Both bowed examples over the phrase, heard as a host plays them: the open strings and the scale run, played one at a
// time, never jump to an octave or a twelfth above, in the attack or as the plucked note decays.
TEST_F (BowOffline, ThePhraseBowedStaysOnThePlayedNotes)
{
    std::string error;
    const auto played = ParseNoteList (juce::File (QUORVANE_EXAMPLE_RECORDING).getSiblingFile ("guitar-phrase-notes.tsv")
                                           .loadFileAsString().toStdString(), error);
    ASSERT_TRUE (played) << error;
    for (const char* patch : { "synths/bow-solo-cello.patch", "synths/bow-mixed-quartet.patch" })
    {
        SCOPED_TRACE (patch);
        juce::String printed;
        const auto failure = RunOfflineHost (QUORVANE_EXAMPLE_RECORDING,
                                             { "--patch", juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile (patch).getFullPathName(),
                                               "--out", Path ("bowed.wav") },
                                             &printed);
        ASSERT_TRUE (failure.isEmpty()) << failure;
        // Heard as a host plays it, the latency the plug-in tells it taken off.
        auto out = FirstChannelOf (juce::File (Path ("bowed.wav")));
        const int latency = ToldLatency (printed).first;
        ASSERT_GE (latency, 0) << printed;
        out.erase (out.begin(), out.begin() + std::min<std::ptrdiff_t> (latency, (std::ptrdiff_t) out.size()));
        int framesRead = 0;
        EXPECT_EQ (PhraseFramesOffTheirNote (out, *played, framesRead), "");
        // Six frames of each of the phrase's open strings, two of each of the eight notes of its run.
        EXPECT_GE (framesRead, 50);
    }
}
#endif
