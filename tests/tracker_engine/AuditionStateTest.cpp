/*
 * These tests run AuditNotes over synthetic audio and check which listed notes it lets through.
 * Audition keeps the order a hop needs: 128 samples into the analysis, the clock forward, then a
 * decision from the note list, with AuditionState carrying verdict counts and the watch on a
 * rejected pitch from hop to hop. The audio comes from an additive tone or a plucked-string model.
 * RunRepeat builds on this to list a rejected note again under a new key and to record the hops at
 * which it is rejected, repeated and released.
 */
#include "tests/support/pluck/PluckedString.h"
#include "tracker_engine/stages/trial/AuditionState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    // Keys tell detections apart, not pitches: the repeat has almost the pitch of the first note
    // but its own key, which is what makes it a new detection.
    constexpr uint64_t kFirstKey = 11;
    constexpr uint64_t kRepeatKey = 12;
    constexpr uint64_t kOtherKey = 13;

    // An additive note: harmonics 1 to 8 at amplitude/h, rising from -60 dB to full level over attack seconds
    // (evenly in dB), ringing out with a 60-dB decay of ringSeconds, and from damp seconds on falling 60 dB in
    // dampSeconds.
    struct Tone
    {
        // A MIDI number that may be fractional; 52 gives 440 · 2^(-17/12) = 164.8 Hz.
        float pitch = 52.0f;
        double amplitude = 0.5;
        double start = 0.0;
        double attack = 0.002;
        // Measured on the clock of the whole render, unlike attack, which counts from the tone's
        // start. The default lies beyond the end of the renders here, so the tone is not damped.
        double damp = 1e9;
        double dampSeconds = 0.04;
        double ringSeconds = 3.0;
    };

    // Tones are summed without limiting, and an empty tone list leaves just the background sine.
    std::vector<float> Render (const std::vector<Tone>& tones, double seconds, int32_t rate,
                               double backgroundHz = 0.0, double backgroundAmplitude = 0.0)
    {
        std::vector<float> samples (static_cast<size_t> (seconds * rate));
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            double x = backgroundAmplitude * std::sin (2.0 * std::numbers::pi * backgroundHz * t);
            for (const auto& tone : tones)
            {
                if (t < tone.start)
                    continue;
                const double age = t - tone.start;
                // Ring, attack and damping are added in decibels, so they multiply as gains.
                // Halfway through a 2-ms attack the level is -30 dB, a gain of 0.032; 20 ms into a
                // 40-ms damping another 30 dB are gone.
                double db = -60.0 * age / tone.ringSeconds;
                if (age < tone.attack)
                    db += -60.0 * (1.0 - age / tone.attack);
                if (t > tone.damp)
                    db -= 60.0 * (t - tone.damp) / tone.dampSeconds;
                const double gain = tone.amplitude * std::pow (10.0, db / 20.0);
                const double f0 = 440.0 * std::exp2 ((tone.pitch - 69.0) / 12.0);
                // Harmonics stop below 0.45 of the rate so that none folds back under the Nyquist
                // frequency. Phase runs on the tone's age, so a tone has the same shape wherever
                // it starts.
                for (int h = 1; h <= 8 && h * f0 < 0.45 * rate; ++h)
                    x += gain / h * std::sin (2.0 * std::numbers::pi * h * f0 * age + 0.7 * h);
            }
            samples[i] = static_cast<float> (x);
        }
        return samples;
    }

    // A plucked string from the project's string model at start seconds, damped at dampAt seconds.
    std::vector<float> Pluck (float pitch, double dampAt, double seconds, int32_t rate, double start = 0.0)
    {
        PluckedString string (rate);
        std::vector<float> samples (static_cast<size_t> (seconds * rate));
        // Samples before the start stay zero and do not advance the string.
        for (size_t i = static_cast<size_t> (start * rate); i < samples.size(); ++i)
        {
            if (i == static_cast<size_t> (start * rate))
                string.Pluck (pitch, 0.8f, {}, 5);
            // Damping falls on one exact sample, ahead of that sample's output. A dampAt before
            // start or past the end is never met, which is how 1e9 leaves a string ringing.
            if (i == static_cast<size_t> (dampAt * rate))
                string.Damp (0.04);
            samples[i] = string.Next();
        }
        return samples;
    }

    // The result keeps the length of a: a longer b is cut off and a shorter one leaves the rest of
    // a as it was.
    std::vector<float> Mix (std::vector<float> a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            a[i] += b[i];
        return a;
    }

    // The audition as the legato stream runs it: hop by hop, the analysis first, then the decision on the hop's
    // note list.
    struct Audition
    {
        explicit Audition (int32_t rate) : analysis (std::make_unique<trial::AuditionAnalysis> (rate)) {}

        // Reads 128 samples from the pointer without a check, so callers loop only while a whole
        // hop remains.
        trial::AuditionNoteList Hop (const float* samples, const trial::AuditionNoteList& in)
        {
            for (int32_t i = 0; i < 128; ++i)
                analysis->PushSample (samples[i]);
            // The clock moves before the decision, so it gives the sample count at the end of the
            // hop and is at least 128 when AuditNotes sees it. That leaves a watchTime of 0 free
            // to mean that no watch is set.
            time += 128;
            trial::AuditionNoteList out;
            trial::AuditNotes (out, state, *analysis, time, in);
            return out;
        }

        std::unique_ptr<trial::AuditionAnalysis> analysis;
        trial::AuditionState state;
        uint64_t time = 0;
    };

    // Nothing checks the room in the list, so the notes passed must fit its array; the tests pass
    // one or two.
    trial::AuditionNoteList List (std::initializer_list<trial::AuditionNoteList::Note> notes)
    {
        trial::AuditionNoteList list;
        for (const auto& note : notes)
            list.notes[list.count++] = note;
        return list;
    }

    // Just the first count entries are looked at, since entries beyond them are not part of the
    // list.
    bool Holds (const trial::AuditionNoteList& list, uint64_t key)
    {
        for (int32_t i = 0; i < list.count; ++i)
            if (list.notes[i].key == key)
                return true;
        return false;
    }
}

constexpr int32_t kRates[] = { 44100, 48000 };
constexpr double kDamp = 0.4;

TEST (LegatoAudition, ADampedLonePluckIsLeftOutFromItsThirdDecayingVerdict)
{
    for (const int32_t rate : kRates)
    {
        SCOPED_TRACE (rate);
        const auto samples = Pluck (52.0f, kDamp, 1.0, rate);
        Audition audition (rate);
        // Stays -1 until the first hop that drops the note; from then on each hop must drop it.
        int64_t leftOutFrom = -1;
        int32_t verdictsBefore[2] {};
        for (int64_t hop = 0; (hop + 1) * 128 <= static_cast<int64_t> (samples.size()); ++hop)
        {
            const auto out = audition.Hop (samples.data() + 128 * hop, List ({ { kFirstKey, 52.0f } }));
            if (leftOutFrom < 0)
            {
                if (out.count == 1)
                {
                    // A two-place history of the verdict count over the hops that still passed the
                    // note, so that at the rejection it holds the last two.
                    verdictsBefore[0] = verdictsBefore[1];
                    verdictsBefore[1] = audition.state.slots[0].verdictCount;
                    continue;
                }
                leftOutFrom = hop;
                // The watch begins on the very hop that drops the note, with that hop's clock and
                // the note's listed pitch.
                EXPECT_EQ (audition.state.watchTime, audition.time);
                EXPECT_EQ (audition.state.watchPitch, 52.0f);
            }
            EXPECT_EQ (out.count, 0) << "let through again at hop " << hop;
        }
        ASSERT_GE (leftOutFrom, 0) << "never left out";
        // A decision is made at the end of its hop, hence hop + 1. It must come after the damping
        // at 0.4 s and before 0.46 s.
        const double seconds = static_cast<double> ((leftOutFrom + 1) * 128) / rate;
        EXPECT_GT (seconds, kDamp);
        EXPECT_LT (seconds, kDamp + 0.06);
        // Counts of 1 and 2 on the two hops before the rejection show that the third decaying
        // verdict in a row dropped the note, not an earlier one or a later one.
        EXPECT_EQ (verdictsBefore[0], 1);
        EXPECT_EQ (verdictsBefore[1], 2);
    }
}

// Notes that ring, and notes dying together, keep passing: the verdict is for lone notes fading out.
TEST (LegatoAudition, RingingNotesAndChordsAlwaysPass)
{
    for (const int32_t rate : kRates)
    {
        struct Case
        {
            const char* name;
            std::vector<float> samples;
            trial::AuditionNoteList list;
        };
        // The chord's notes are damped at the same moment as the lone pluck of the test above, so
        // company in the list is what keeps them.
        const Case cases[] = {
            { "a pluck left ringing", Pluck (52.0f, 1e9, 1.5, rate), List ({ { kFirstKey, 52.0f } }) },
            { "two plucks damped together", Mix (Pluck (52.0f, kDamp, 1.0, rate), Pluck (59.0f, kDamp, 1.0, rate)),
              List ({ { kFirstKey, 52.0f }, { kOtherKey, 59.0f } }) },
        };
        for (const auto& c : cases)
        {
            Audition audition (rate);
            for (size_t hop = 0; (hop + 1) * 128 <= c.samples.size(); ++hop)
                ASSERT_EQ (audition.Hop (c.samples.data() + 128 * hop, c.list).count, c.list.count)
                    << c.name << " at " << rate << " Hz, hop " << hop;
        }
    }
}

namespace
{
    // A damped lone pluck listed under one key until it is left out and for two hops more, then re-detected at its
    // pitch under a new key (and, from otherNoteAt seconds on, beside another note).
    struct Repeat
    {
        // Hop indices, with -1 for an event that did not happen.
        int64_t rejectedAt = -1;
        int64_t repeatFrom = -1;
        int64_t releasedAt = -1;
    };

    // Plays the samples with a list that depends on the rejection. If it falls at hop 150, the
    // first key is listed through hop 152 and the repeat from 153 on; with repeatFromHop at 160,
    // hops 153 to 159 have an empty list.
    Repeat RunRepeat (int32_t rate, const std::vector<float>& samples, double otherNoteAt = 1e9,
                      int64_t repeatFromHop = -1)
    {
        Audition audition (rate);
        Repeat run;
        for (int64_t hop = 0; (hop + 1) * 128 <= static_cast<int64_t> (samples.size()); ++hop)
        {
            // The repeat waits for a rejection even when repeatFromHop is given, since without one
            // there is nothing to hold it against.
            const bool repeat = run.rejectedAt >= 0 && hop >= (repeatFromHop >= 0 ? repeatFromHop : run.rejectedAt + 3);
            trial::AuditionNoteList list;
            if (run.rejectedAt < 0 || hop <= run.rejectedAt + 2)
                list = List ({ { kFirstKey, 52.0f } });
            if (repeat)
                list = List ({ { kRepeatKey, 52.1f } });
            // The hop's first sample decides. At 44.1 kHz, 0.6 s is sample 26460, so the other
            // note joins at hop 207, which starts at 26496 and ends at 0.604 s.
            if (repeat && static_cast<double> (hop * 128) >= otherNoteAt * rate)
                list = List ({ { kRepeatKey, 52.1f }, { kOtherKey, 59.0f } });

            const auto out = audition.Hop (samples.data() + 128 * hop, list);
            // The rejection is read from the state: watchTime first leaves 0 on the hop that drops
            // the note.
            if (run.rejectedAt < 0 && audition.state.watchTime != 0)
                run.rejectedAt = hop;
            if (repeat && run.repeatFrom < 0)
                run.repeatFrom = hop;
            // Records the first release alone; what happens to the repeat afterwards is not
            // followed.
            if (repeat && run.releasedAt < 0 && Holds (out, kRepeatKey))
                run.releasedAt = hop;
        }
        return run;
    }

    double Seconds (int64_t hop, int32_t rate) { return static_cast<double> ((hop + 1) * 128) / rate; }
}

// A re-detection at the rejected pitch soon after, while the sound is still 20 dB down, is held until the sound really
// returns; a soft repeat that never comes back within 17 dB nor rises 6 dB stays held for its whole life.
TEST (LegatoAudition, AReDetectionOfARejectedPitchIsHeldUntilTheSoundReturns)
{
    // More than 110 ms after the rejection, which comes before 0.46 s. A repeat still held here
    // shows that the hold outlasts the plain watch while the repeat stays listed.
    constexpr double kEvent = 0.6;
    // Serves both as a time past the end of the samples and, in earliest, as the mark of a case
    // that must not be released.
    constexpr double kNever = 1e9;
    for (const int32_t rate : kRates)
    {
        const double seconds = 2.2;
        const auto pluck = Pluck (52.0f, kDamp, seconds, rate);
        // A steady tone far above the note's harmonics keeps the level from falling to nothing.
        const auto floorOnly = Render ({}, seconds, rate, 3000.0, 0.006);
        // With a ring of 60 s the tone loses just 1 dB per second after its attack. The eight
        // harmonics carry 1.53 times the power of a lone sine of the same amplitude, so at 0.006
        // they lift the floor's level by about 4 dB and at 0.012 by about 8.5 dB, on either side
        // of the 6-dB rise.
        const auto soft = [&] (double amplitude, double attack) {
            return Mix (floorOnly, Render ({ { 52.0f, amplitude, kEvent, attack, 1e9, 0.04, 60.0 } }, seconds, rate));
        };
        struct Case
        {
            const char* name;
            std::vector<float> samples;
            double otherNoteAt;
            double earliest;
            double latest;
        };
        // The last two soft cases differ in attack alone: the same amplitude releases the repeat
        // within 20 ms when it starts in 2 ms, and not at all when it swells over a second.
        const Case cases[] = {
            { "nothing more is played", pluck, kNever, kNever, kNever },
            { "another note joins", pluck, kEvent, kEvent, kEvent + 0.006 },
            { "the note is plucked again", Mix (pluck, Pluck (52.0f, 1e9, seconds, rate, kEvent)), kNever, kEvent,
              kEvent + 0.02 },
            { "a soft swell rises 6 dB", Mix (pluck, soft (0.012, 1.0)), kNever, kEvent + 0.7, kEvent + 1.2 },
            { "a soft attack of the note's harmonics", Mix (pluck, soft (0.006, 0.002)), kNever, kEvent, kEvent + 0.02 },
            { "a soft repeat that never recovers", Mix (pluck, soft (0.006, 1.0)), kNever, kNever, kNever },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            const auto run = RunRepeat (rate, c.samples, c.otherNoteAt);
            // Without these two checks a run that rejected or repeated nothing would pass as a
            // repeat that was held.
            ASSERT_GE (run.rejectedAt, 0);
            ASSERT_GE (run.repeatFrom, 0);
            if (c.earliest == kNever)
            {
                EXPECT_LT (run.releasedAt, 0) << "released at " << Seconds (run.releasedAt, rate) << " s";
                continue;
            }
            ASSERT_GE (run.releasedAt, 0) << "never released";
            // Times are hop ends, about 2.9 ms apart at 44.1 kHz, so the narrowest window of 6 ms
            // leaves room for two hops.
            EXPECT_GE (Seconds (run.releasedAt, rate), c.earliest);
            EXPECT_LE (Seconds (run.releasedAt, rate), c.latest);
        }
    }
}

// With no note held, the watch ends at the first hop more than 110 ms after it was set: a re-detection before then is
// held, one after is let through.
TEST (LegatoAudition, TheDecayWatchLastsFor110ms)
{
    struct Case
    {
        int32_t rate;
        // 110 ms in samples: 0.11 · 44100 = 4851 and 0.11 · 48000 = 5280.
        uint64_t span;
    };
    for (const auto& c : { Case { 44100, 4851 }, Case { 48000, 5280 } })
    {
        SCOPED_TRACE (c.rate);
        const auto samples = Pluck (52.0f, kDamp, 1.0, c.rate);
        Audition audition (c.rate);
        int64_t rejectedAt = -1;
        int64_t endedAt = -1;
        for (int64_t hop = 0; endedAt < 0 && (hop + 1) * 128 <= static_cast<int64_t> (samples.size()); ++hop)
        {
            // After the rejection the list stays empty, so the watch runs out by time alone.
            audition.Hop (samples.data() + 128 * hop,
                          rejectedAt < 0 ? List ({ { kFirstKey, 52.0f } }) : trial::AuditionNoteList {});
            if (rejectedAt < 0 && audition.state.watchTime != 0)
                rejectedAt = hop;
            if (rejectedAt >= 0 && audition.state.watchTime == 0)
                endedAt = hop;
        }
        ASSERT_GE (endedAt, 0);
        const auto sinceRejection = [&] (int64_t hop) { return static_cast<uint64_t> (hop - rejectedAt) * 128; };
        // Together these pin the end to a single hop. At 44.1 kHz, 37 hops are 4736 samples and
        // still within the span, while 38 are 4864 and past it; at 48 kHz the step is from 41 to
        // 42 hops.
        EXPECT_GT (sinceRejection (endedAt), c.span);
        EXPECT_LE (sinceRejection (endedAt - 1), c.span);

        // One hop makes the difference: a repeat that starts while the watch still runs is held to
        // the end of the samples, one that starts on the hop that ends it passes at once.
        EXPECT_LT (RunRepeat (c.rate, samples, 1e9, endedAt - 1).releasedAt, 0);
        EXPECT_EQ (RunRepeat (c.rate, samples, 1e9, endedAt).releasedAt, endedAt);
    }
}
