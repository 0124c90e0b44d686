#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/track_offline/TrackerEngineRun.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

// The known answers of a ringing string, played on the plucked-string model through both kinds of the library at
// both rates: a re-pluck is a new note, a note picked over a ringing one is heard while it rings, a lone string is one
// note, and a bend or vibrato stays one note. The floors are absolute; where one is under the whole answer, it is the
// figure both kinds reach today at that rate.
namespace
{
    constexpr double kWithin = 0.060;

    std::vector<TrackedNote> Track (int kind, const PluckedRecording& recording)
    {
        auto* engine = CreateTrackerEngine (kind, static_cast<double> (recording.sampleRate));
        if (engine == nullptr)
        {
            ADD_FAILURE() << "the library builds no engine of kind " << kind;
            return {};
        }
        auto heard = RunTrackerEngine (engine, recording.mono, recording.sampleRate);
        DestroyTrackerEngine (engine);
        return heard;
    }

    // The heard note of the played key that starts within kWithin of the strike.
    const TrackedNote* HeardAt (const std::vector<TrackedNote>& heard, const TruthNote& played)
    {
        for (const auto& note : heard)
            if (note.key == played.key && note.onset >= played.onset && note.onset <= played.onset + kWithin)
                return &note;
        return nullptr;
    }

    std::string Listing (const std::vector<TrackedNote>& heard)
    {
        std::string text;
        for (const auto& note : heard)
            text += " " + std::to_string (note.key) + "@" + std::to_string (note.onset);
        return text;
    }

    class RingingStringAnswers : public testing::TestWithParam<int>
    {
    };
}

// The A, D and G strings struck again 150, 250, 350 and 500 ms after the strike before.
TEST_P (RingingStringAnswers, EachRepluckIsANewNoteWithin60Ms)
{
    const auto recording = GuitarPhrases::Replucks (GetParam());
    std::array<int, 2> found {};
    for (const int kind : { 0, 1 })
    {
        const auto heard = Track (kind, recording);
        for (const auto& played : recording.truth)
            found[(size_t) kind] += HeardAt (heard, played) != nullptr ? 1 : 0;
        EXPECT_GE (found[(size_t) kind], GetParam() == 44100 ? 12 : 11) << "kind " << kind << ", of " << recording.truth.size() << ":"
                                             << Listing (heard);
        EXPECT_EQ (heard.size(), (size_t) found[(size_t) kind]) << "kind " << kind << ":" << Listing (heard);
    }
    EXPECT_GE (found[1], found[0]);
}

// Octaves, major sevenths and minor ninths picked 0.1 to 0.3 s over a ringing low note: each note heard within 60 ms,
// the upper one as long as the low one rings, and kind 1 scores no lower than kind 0.
TEST_P (RingingStringAnswers, AnUpperNoteOverARingingOneIsHeardWhileItRings)
{
    const auto recording = GuitarPhrases::OverARingingNote (GetParam());
    const int pairs = (int) recording.truth.size() / 2;
    std::array<double, 2> f1 {};
    for (const int kind : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "kind " << kind);
        const auto heard = Track (kind, recording);
        int lows = 0;
        int uppers = 0;
        int held = 0;
        for (int pair = 0; pair < pairs; ++pair)
        {
            const auto* low = HeardAt (heard, recording.truth[(size_t) (2 * pair)]);
            const auto* upper = HeardAt (heard, recording.truth[(size_t) (2 * pair + 1)]);
            lows += low != nullptr ? 1 : 0;
            uppers += upper != nullptr ? 1 : 0;
            // Both strings are damped together.
            held += low != nullptr && upper != nullptr && upper->offset >= low->offset - kWithin ? 1 : 0;
        }
        EXPECT_EQ (lows, pairs) << Listing (heard);
        EXPECT_GE (uppers, kind == 1 ? pairs : GetParam() == 44100 ? 8 : 7) << Listing (heard);
        EXPECT_GE (held, GetParam() == 44100 ? 7 : 6) << Listing (heard);
        const int matched = lows + uppers;
        EXPECT_LE ((int) heard.size() - matched, 2) << Listing (heard);
        f1[(size_t) kind] = 2.0 * matched / (double) (recording.truth.size() + heard.size());
    }
    EXPECT_GE (f1[1], f1[0]);
}

// A lone open string rings ten seconds: none of its harmonics is heard as a note of its own, and the string's note
// keeps its key but for at most two re-keyings (the A string at 48 kHz takes both). Half the strings at each rate.
TEST_P (RingingStringAnswers, ALoneRingingStringIsOneNote)
{
    const int rate = GetParam();
    for (const int kind : { 0, 1 })
        for (const int string : rate == 44100 ? std::array { 0, 2, 4 } : std::array { 1, 3, 5 })
        {
            SCOPED_TRACE (testing::Message() << "kind " << kind << ", string " << string);
            const auto recording = GuitarPhrases::LoneString (rate, string);
            const auto heard = Track (kind, recording);
            ASSERT_NE (HeardAt (heard, recording.truth[0]), nullptr) << Listing (heard);
            const auto others = std::count_if (heard.begin(), heard.end(), [&] (const TrackedNote& note)
                                               { return note.key != recording.truth[0].key; });
            EXPECT_EQ (others, 0) << Listing (heard);
            EXPECT_LE (heard.size(), 3u) << Listing (heard);
        }
}

// Bends of one and two semitones up and down, and vibrato of 30 cents: one note each, from the strike.
TEST_P (RingingStringAnswers, BendsAndVibratoStayOneNote)
{
    for (const auto& phrase : { GuitarPhrases::Bends (GetParam()), GuitarPhrases::Vibrato (GetParam()) })
        for (const int kind : { 0, 1 })
        {
            const auto heard = Track (kind, phrase.recording);
            for (const auto& played : phrase.recording.truth)
            {
                const auto starting = std::count_if (heard.begin(), heard.end(), [&] (const TrackedNote& note)
                                                     { return note.onset >= played.onset - 0.01 && note.onset < played.offset; });
                EXPECT_EQ (starting, 1) << "kind " << kind << ", note " << played.key << " at " << played.onset << ":"
                                        << Listing (heard);
                EXPECT_NE (HeardAt (heard, played), nullptr) << "kind " << kind << ", note " << played.key;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Rates, RingingStringAnswers, testing::Values (44100, 48000));
