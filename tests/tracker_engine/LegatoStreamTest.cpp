#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/PluckedString.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
    std::string CreateError (int profile, double rate)
    {
        try
        {
            trial::Create (profile, "", rate);
        }
        catch (const std::invalid_argument& error)
        {
            return error.what();
        }
        return "accepted";
    }

    // A plucked E3 that rings, then is damped: the tracker and the audition both have work.
    std::vector<float> PluckThenDamp (int32_t rate)
    {
        PluckedString string (rate);
        string.Pluck (52.0, 0.8f, {}, 3);
        std::vector<float> samples (static_cast<size_t> (0.4 * rate) / 128 * 128 + 77);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            if (i == samples.size() / 2)
                string.Damp (0.04);
            samples[i] = string.Next();
        }
        return samples;
    }
}

TEST (LegatoStream, AcceptsRatesWithinHalfAHertzAndProfiles0To2)
{
    const std::string rateText = "Choose a 44.1 or 48 kHz guitar input.";
    const std::string profileText = "Unknown legato audition profile.";
    for (const double rate : { 44099.5, 47999.5, 44100.5, 22050.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (CreateError (1, rate), rateText) << rate;
        EXPECT_EQ (CreateError (3, rate), rateText) << "the rate is checked first, " << rate;
    }
    for (const int profile : { 3, -1 })
        EXPECT_EQ (CreateError (profile, 48000.0), profileText) << profile;

    // Accepted near-rates run at the exact rate: a frame every 128 samples, stamped with the samples taken.
    for (const double rate : { 44099.6, 48000.4 })
        for (const int profile : { 0, 1, 2 })
        {
            const auto engine = trial::Create (profile, "", rate);
            const auto frames = StageInvariants::Run (*engine, nullptr, 1000, 1000);
            ASSERT_EQ (frames.size(), 7u) << rate;
            EXPECT_EQ (frames.back().header, 7u * 128u);
        }
}

TEST (LegatoStream, KeepsEveryInvariantOfAStageInEveryProfile)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int profile : { 0, 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "profile " << profile << " at " << rate << " Hz");
            StageInvariants::Setup setup;
            setup.build = [=] (std::unique_ptr<live::TrackerEngine>) { return trial::Create (profile, "", rate); };
            setup.input = PluckThenDamp (rate);
            setup.wrapsInner = false;
            StageInvariants::CheckAll (setup);
        }
}

// With the scorer's pass fed by the truth, a plucked note leaves the stream as one note under one key, at its pitch,
// from shortly after its onset until its damping; in profiles 1 and 2 the key is the period check's first.
TEST (LegatoStream, APluckedNoteLeavesUnderOneKey)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int profile : { 0, 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "profile " << profile << " at " << rate << " Hz");
            PluckedGuitar guitar (rate, 9);
            PluckedNote note;
            note.onset = 0.1;
            note.duration = 0.5;
            note.string = 1;
            note.pitch = 52.0;
            guitar.Add (note);
            const auto recording = guitar.Play (1.0);

            trial::LegatoStream stream (rate, profile);
            EXPECT_TRUE (stream.Tracker().stockConfiguration);
            OracleScorer oracle (recording.truth);
            oracle.Attach (stream.Tracker().scorer);
            const auto frames = StageInvariants::Run (stream, recording.mono.data(), recording.mono.size(), 300);

            std::vector<uint64_t> keys;
            for (const auto& frame : frames)
            {
                const double seconds = static_cast<double> (frame.header) / rate;
                if (seconds > note.onset + 0.04 && seconds < note.onset + note.duration - 0.01)
                {
                    ASSERT_EQ (frame.count, 1) << seconds << " s";
                    EXPECT_NEAR (frame.notes[0].pitch, 52.0f, 0.2f) << seconds << " s";
                    if (std::find (keys.begin(), keys.end(), frame.notes[0].key) == keys.end())
                        keys.push_back (frame.notes[0].key);
                }
                if (seconds > note.onset + note.duration + 0.05)
                {
                    EXPECT_EQ (frame.count, 0) << seconds << " s";
                }
            }
            ASSERT_EQ (keys.size(), 1u);
            if (profile != 0)
            {
                EXPECT_EQ (keys[0], 1u);
            }
        }
}

namespace
{
    void Collect (void* frames, const TrackerFrame* frame)
    {
        static_cast<std::vector<TrackerFrame>*> (frames)->push_back (*frame);
    }

    // An E3 that rings for 40 hops, then slides up to F#3 over 10 hops (about 28 ms) and rings on, dying away over
    // 0.2 s; optionally F#3 is struck again at hop 70, some 50 ms after the slide arrived: from there on it rings as
    // loud as at its start, its phase running on. The slide's phase runs on smoothly: a plucked-string loop retuned
    // while it rings clicks at every step of its integer delay, which no period measurement takes for a glide, and a
    // much faster slide drops the monophonic tracker's clarity below what a confident slide needs.
    constexpr int kSlideHop = 40;
    constexpr int kSlideHops = 10;
    constexpr int kRepluckHop = 70;
    constexpr int kHops = 110;

    std::vector<float> SlideE3ToFSharp3 (int32_t rate, bool repluck)
    {
        HarmonicTone e3;
        e3.note = 52;
        e3.amplitude = 0.3f;
        e3.decaySeconds = 0.2f;
        e3.slideSemitones = 2.0;
        e3.slideDelay = kSlideHop * 128.0 / rate;
        e3.slideSeconds = kSlideHops * 128.0 / rate;
        auto samples = RenderHarmonicTones ({ e3 }, 128 * kHops, rate);
        if (repluck)
        {
            const auto restored = static_cast<float> (std::exp (kRepluckHop * 128.0 / rate / e3.decaySeconds));
            for (size_t i = kRepluckHop * 128; i < samples.size(); ++i)
                samples[i] *= restored;
        }
        return samples;
    }

    // The core's account of a slide: the old note stays at 52 under key 1 until the slide has arrived, is lost for
    // three hops, and the arrival comes as key 2 at 54, which it keeps through a re-pluck. The learned scores support
    // every note along the way.
    std::vector<ScriptedScorerHop> ScriptedSlide()
    {
        std::vector<ScriptedScorerHop> script (kHops);
        for (int h = 0; h < kHops; ++h)
        {
            auto& hop = script[static_cast<size_t> (h)];
            if (h >= 4 && h <= kSlideHop + kSlideHops)
                hop.notes.push_back ({ 1, 52, 52.0f, 164.81f, 0.1f, 1.0f, 4 * 128 });
            if (h >= kSlideHop + kSlideHops + 4)
                hop.notes.push_back ({ 2, 54, 54.0f, 185.0f, 0.1f, 1.0f, (kSlideHop + kSlideHops + 4) * 128 });
            for (int note = 51; note <= 55; ++note)
                hop.scores.push_back ({ note, { 1.0f, 1.0f, 0 } });
            if (h == 4)
                hop.struck.push_back (52);
        }
        return script;
    }

    std::vector<TrackerFrame> RunSlide (int32_t rate, int profile, bool repluck)
    {
        const auto samples = SlideE3ToFSharp3 (rate, repluck);
        ScriptedScorer scorer (ScriptedSlide());
        trial::LegatoStream stream (rate, profile);
        scorer.Attach (stream.Tracker().scorer);
        std::vector<TrackerFrame> frames;
        stream.Process (samples.data(), samples.size(), Collect, &frames);
        return frames;
    }
}

// A slide leaves as one note whose pitch moves from 52 to 54: held under its key while the core loses it, and the
// core's arrival note reported under that same key.
TEST (LegatoStream, ASlideLeavesAsOneMovingNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto frames = RunSlide (rate, 1, false);
        ASSERT_EQ (frames.size(), static_cast<size_t> (kHops));
        bool between = false;
        for (int h = 10; h < kHops; ++h)
        {
            const auto& frame = frames[static_cast<size_t> (h)];
            ASSERT_EQ (frame.count, 1) << "hop " << h;
            EXPECT_EQ (frame.notes[0].key, 1u) << "hop " << h;
            const float pitch = frame.notes[0].pitch;
            EXPECT_GT (pitch, 51.9f) << "hop " << h;
            EXPECT_LT (pitch, 54.1f) << "hop " << h;
            EXPECT_NEAR (frame.notes[0].frequency, 440.0f * std::exp2 ((pitch - 69.0f) / 12.0f), 0.01f) << "hop " << h;
            between = between || (pitch > 52.6f && pitch < 53.4f);
        }
        EXPECT_NEAR (frames[kSlideHop - 1].notes[0].pitch, 52.0f, 0.05f);
        EXPECT_TRUE (between) << "the note jumped instead of moving";
        EXPECT_NEAR (frames.back().notes[0].pitch, 54.0f, 0.05f);
    }
}

// F#3 struck again some 50 ms after the slide arrived, while the core keeps its key: in profile 2 the note takes a
// fresh key within a few hops of the pluck, once; in profile 1 it keeps its key.
TEST (LegatoStream, ARePluckAfterASlideTakesAFreshKeyInProfile2Only)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int profile : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "profile " << profile << " at " << rate << " Hz");
            const auto frames = RunSlide (rate, profile, true);
            std::vector<uint64_t> keys;
            int changedAt = -1;
            for (int h = 10; h < kHops; ++h)
            {
                const auto& frame = frames[static_cast<size_t> (h)];
                ASSERT_EQ (frame.count, 1) << "hop " << h;
                if (h > kSlideHop + kSlideHops + 3)
                {
                    EXPECT_NEAR (frame.notes[0].pitch, 54.0f, 0.15f) << "hop " << h;
                }
                if (keys.empty() || keys.back() != frame.notes[0].key)
                {
                    keys.push_back (frame.notes[0].key);
                    changedAt = h;
                }
            }
            if (profile == 1)
            {
                EXPECT_EQ (keys, (std::vector<uint64_t> { 1 }));
                continue;
            }
            ASSERT_EQ (keys, (std::vector<uint64_t> { 1, 2 }));
            EXPECT_GE (changedAt, kRepluckHop);
            EXPECT_LE (static_cast<double> (changedAt + 1 - kRepluckHop) * 128 / rate, 0.015);
        }
}
