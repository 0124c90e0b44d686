/*
 * Checks the single tape track beneath the engine, from its hash and tables to its rendered
 * samples. A seed made from track and key feeds the hash, which together with the interpolated
 * table rows gives SetUpTapeTrack its pitch and voices; RenderTapeTrack then plays the record in
 * chunks of up to 32 samples. The record carries state from chunk to chunk, so it must be set up
 * before it is rendered, and the same set-up and calls must give the same samples to the last bit.
 */
#include "modules/synths/keyboards/TapeTrack.h"
#include "modules/synths/keyboards/TapeTrackPlayback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (TapeTrack, TrackRandomIsTheSeededXorShiftHash)
{
    // Reference values worked out separately from the hash's definition.
    struct Case
    {
        int32_t track, key;
        uint32_t seed;
        uint32_t n;
        double value;
    };
    // The rows with n = 0xffffffff rely on unsigned wrap-around: seed + n comes out as seed - 1.
    // Entry 105 is the one that detunes a track in the set-up test below.
    const Case cases[] = {
        { 0, 69, 0x847fa528u, 0, -0.06443677563220263 },
        { 0, 69, 0x847fa528u, 11, 0.9216189840808511 },
        { 0, 69, 0x847fa528u, 105, 0.19969734689220786 },
        { 1, 53, 0x847b639du, 0, 0.5549285211600363 },
        { 1, 53, 0x847b639du, 105, -0.990382676012814 },
        { 2, 89, 0x848572a6u, 11, -0.02389266202226281 },
        { 2, 89, 0x848572a6u, 0xffffffffu, 0.7037561829201877 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ (TrackSeed (c.track, c.key), c.seed) << c.track << " " << c.key;
        EXPECT_DOUBLE_EQ (TrackRandom (c.seed, c.n), c.value) << c.track << " " << c.key << " " << c.n;
    }
    // A hash of 0 maps to -1.0, the bottom of the range.
    EXPECT_EQ (TrackRandom (0xffffffffu, 1), -1.0) << "seed + n wraps to 0, which hashes to 0";
}

TEST (TapeTrack, ZoneAndFormantRowsInterpolateByKeyAndHoldBeyondTheTable)
{
    struct Case
    {
        int32_t track;
        double key;
        int32_t column;
        double value;
    };
    // Flute key 69 lies 5 semitones into an 11 semitone gap between rows, which gives about
    // -2.2865 cents. Keys such as flute 40 or brass 85 lie outside their track's rows and take the
    // end row unchanged.
    const Case zones[] = {
        { TapeTrack::flute, 69, TapeTrack::tuning, -0.93118 + (-3.9129 + 0.93118) * 5.0 / 11.0 },
        { TapeTrack::flute, 40, TapeTrack::tuning, 2.0874 },
        { TapeTrack::flute, 31, TapeTrack::level, 0.35387 },
        { TapeTrack::cello, 57, TapeTrack::attackTime, 0.035 + (0.064 - 0.035) * 4.0 / 7.0 },
        { TapeTrack::cello, 89, TapeTrack::attackBrightness, -6 },
        { TapeTrack::brass, 30, TapeTrack::h1Gain, -3.92042 },
        { TapeTrack::brass, 85, TapeTrack::vibratoHz, 5.8 },
        { TapeTrack::brass, 73, TapeTrack::h3Gain, 1.93051 + (2.3938 - 1.93051) * 0.5 },
    };
    for (const Case& c : zones)
    {
        const auto zone = InterpolatedZone (c.track, c.key);
        EXPECT_NEAR (zone[(size_t) c.column], c.value, 1e-12) << c.track << " " << c.key << " " << c.column;
        // The zone's key column is interpolated like the others, so it returns the key itself
        // inside the table and the end row's key outside: brass 30 gives 43, brass 85 gives 77.
        EXPECT_DOUBLE_EQ (zone[TapeTrack::zoneKey], std::clamp (c.key, c.track == TapeTrack::brass ? 43.0 : c.track == TapeTrack::flute ? 55.0 : 31.0,
                                                                c.track == TapeTrack::brass ? 77.0 : 89.0));
    }
    // Key 63 falls midway between two rows, hence the plain mean.
    EXPECT_NEAR (InterpolatedFormantGains (TapeTrack::cello, 63)[8], (-4.11613 + -2.80304) / 2.0, 1e-12);
    EXPECT_DOUBLE_EQ (InterpolatedFormantGains (TapeTrack::brass, 31)[1], 10.371);
    EXPECT_DOUBLE_EQ (InterpolatedFormantGains (TapeTrack::flute, 89)[0], 0.27411);
}

TEST (TapeTrack, SetUpGivesPitchAndVoicesFromKeyTablesAndHash)
{
    for (const int32_t track : { 0, 1, 2 })
    {
        TapeTrack t;
        SetUpTapeTrack (t, track, 69, 48000.0);
        // f0 is the nominal pitch of the key; the detuning shows only in the voice frequencies.
        EXPECT_DOUBLE_EQ (t.f0, 440.0);
        // The hash value scales this spread in cents, so the cello strays a little further from
        // its table than the other two.
        const double spread = track == TapeTrack::cello ? 2.1 : 1.7;
        const double cents = InterpolatedZone (track, 69)[TapeTrack::tuning] + spread * TrackRandom (TrackSeed (track, 69), 105);
        EXPECT_NEAR (t.voiceFrequency[0], 440.0 * std::pow (2.0, cents / 1200.0), 1e-9) << track;
        EXPECT_EQ (t.voiceCount, track == TapeTrack::flute ? 1 : 3);
    }

    // The cello's ensemble comes in from key 54.
    TapeTrack c53, c54;
    // Neighbouring keys on either side of the threshold: voice count and ensemble amount must
    // change at the same key.
    SetUpTapeTrack (c53, TapeTrack::cello, 53, 48000.0);
    SetUpTapeTrack (c54, TapeTrack::cello, 54, 48000.0);
    EXPECT_EQ (c53.voiceCount, 1);
    EXPECT_EQ (c53.ensemble, 0.0);
    EXPECT_EQ (c54.voiceCount, 3);
    EXPECT_DOUBLE_EQ (c54.ensemble, 1.0 / 3.0);

    // Rolloff: exp(-14 f0 / fs) under each track's cap.
    TapeTrack low, high;
    SetUpTapeTrack (low, TapeTrack::brass, 31, 48000.0);
    SetUpTapeTrack (high, TapeTrack::flute, 89, 22050.0);
    // Key 31 is about 49 Hz, and exp(-14 × 49 / 48000) is about 0.986, so the brass cap of 0.952
    // applies.
    EXPECT_DOUBLE_EQ (low.rolloff, 0.952);
    // Key 89 is 20 semitones above 440 Hz, about 1397 Hz; at 22050 Hz the formula gives about
    // 0.412, well under the cap.
    EXPECT_NEAR (high.rolloff, std::exp (-14.0 * 440.0 * std::pow (2.0, 20.0 / 12.0) / 22050.0), 1e-12);
}

TEST (TapeTrack, TheSameKeyAndTrackAreSetUpAndReplayedIdentically)
{
    for (const int32_t track : { 0, 1, 2 })
    {
        TapeTrack a, b;
        SetUpTapeTrack (a, track, 60, 44100.0);
        // A record that played before is set up anew, not only cleared.
        SetUpTapeTrack (b, (track + 1) % 3, 77, 96000.0);
        std::vector<double> scrap (32);
        // Playing a different track, key and rate first leaves b with used state, which the next
        // set-up has to replace completely.
        RenderTapeTrack (b, 0.5, 1.0 / 96000.0, 32, scrap.data());
        SetUpTapeTrack (b, track, 60, 44100.0);
        EXPECT_EQ (a.normaliser, b.normaliser);
        EXPECT_EQ (a.bandShare, b.bandShare);
        EXPECT_EQ (a.voiceFrequency, b.voiceFrequency);

        std::vector<double> outA (32), outB (32);
        // Fourteen chunks, compared exactly: state left over from the first use could show only
        // after the first of them.
        for (double t0 = 0.0; t0 < 0.01; t0 += 32.0 / 44100.0)
        {
            RenderTapeTrack (a, t0, 1.0 / 44100.0, 32, outA.data());
            RenderTapeTrack (b, t0, 1.0 / 44100.0, 32, outB.data());
            ASSERT_EQ (outA, outB) << track;
        }
    }
}

TEST (TapeTrack, EnvelopesStartFromSilenceAndTheSeriesStayBounded)
{
    // Keys 53 and 54 straddle the cello's ensemble threshold, 31 and 89 are the outer keys, and
    // 22050 Hz leaves the high keys the least room for partials.
    for (const int32_t track : { 0, 1, 2 })
        for (const int32_t key : { 31, 53, 54, 69, 89 })
            for (const double rate : { 22050.0, 48000.0 })
            {
                TapeTrack t;
                SetUpTapeTrack (t, track, key, rate);
                EXPECT_EQ (EvaluateTapeState (t, 0.0).amplitude, 0.0) << track << " " << key;
                // Steps through all 8 s of the tape at times that do not line up with the chunks.
                for (double time = 0.0; time < 8.0; time += 0.0371)
                {
                    const TapeState state = EvaluateTapeState (t, time);
                    // Staying below 1 makes the powers of the rolloff die away.
                    ASSERT_LE (state.rolloff, 0.993);
                    ASSERT_TRUE (std::isfinite (state.amplitude) && std::isfinite (state.phase[0]));
                }
                std::vector<double> out (32);
                double peak = 0.0;
                for (double t0 = 0.0; t0 < 0.3; t0 += 32.0 / rate)
                {
                    RenderTapeTrack (t, t0, 1.0 / rate, 32, out.data());
                    for (const double y : out)
                        peak = std::max (peak, std::abs (y));
                }
                EXPECT_TRUE (std::isfinite (peak));
                // A silent track would meet the upper bound, so a lower one is needed too.
                EXPECT_GT (peak, 0.02) << track << " " << key << " " << rate;
                EXPECT_LT (peak, 2.0) << track << " " << key << " " << rate;
            }
}

TEST (TapeTrack, AChunkRenderedTwiceFromTheSameStateGivesTheSameSamples)
{
    TapeTrack t;
    SetUpTapeTrack (t, TapeTrack::cello, 60, 48000.0);
    std::vector<double> out (32);
    // Twenty chunks of playing, so that the saved copy holds state in motion and not that of a
    // fresh set-up.
    for (int32_t i = 0; i < 20; ++i)
        RenderTapeTrack (t, i * 32.0 / 48000.0, 1.0 / 48000.0, 32, out.data());
    // Copying the record must capture everything that rendering changes; a field that shared data
    // with the original would make the second pass differ.
    const TapeTrack saved = t;
    std::vector<double> first (32), second (32);
    // Jumps ahead on the tape and runs it 10 % fast, so the repeat is tested away from steady
    // playback.
    RenderTapeTrack (t, 0.4, 1.1 / 48000.0, 32, first.data());
    t = saved;
    RenderTapeTrack (t, 0.4, 1.1 / 48000.0, 32, second.data());
    EXPECT_EQ (first, second);

    // The value 7 is a marker: clearing the buffer for an empty chunk would show as a change.
    std::vector<double> untouched (4, 7.0);
    RenderTapeTrack (t, 0.4, 1.0 / 48000.0, 0, untouched.data());
    EXPECT_EQ (untouched, std::vector<double> (4, 7.0)) << "nothing for m < 1";
}
