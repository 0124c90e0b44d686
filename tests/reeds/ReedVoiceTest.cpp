/*
 * Checks a single reed voice sample by sample, and then the tables it is built on. ReedPlayer
 * stands in for the section: it prepares a voice, writes its control fields directly, lets
 * UpdateControls derive the design and then pulls samples. The tests judge either the sound, by
 * pitch, level and partials, or the voice's own fields, such as caches, mixes and counters, which
 * change while samples are rendered. The tap sum and table tests need no running voice and compare
 * numbers with a reference.
 */
#include "instruments/reeds/ReedTables.h"
#include "instruments/reeds/ReedVoice.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tracker_engine/live/ProcessorFeatures.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using reeds::ReedVoice;

namespace
{
    // Indexed by the voice's kind, as is ranges below; both must keep the order of the reeds
    // constants.
    const char* const names[6] = { "English horn", "bassoon", "oboe", "clarinet in Bb", "bass clarinet", "clarinet in Eb" };
    // Lowest and highest note, both included. They match the tables' first notes and note counts,
    // for example 22 to 69 for the bassoon's 48 notes. The clarinet in Eb has no table in this
    // list of rows and spans the Bb clarinet's range moved up by 5.
    const int ranges[6][2] = { { 52, 79 }, { 22, 69 }, { 58, 89 }, { 50, 86 }, { 34, 70 }, { 55, 91 } };

    double EqualTemperament (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }

    // One reed voice started as a fresh breath at the default knobs.
    struct ReedPlayer
    {
        // The slot sets the noise seed and the vibrato phase, so two players in the same slot
        // start from the same random state.
        ReedPlayer (double fs, uint32_t kind, int32_t slot = 0) : voice (std::make_unique<ReedVoice>()), rate (fs)
        {
            voice->Prepare (slot, fs);
            voice->kind = kind;
        }

        // Sets the fields a new note needs and leaves the caches and filters as they are, so
        // calling it on a sounding voice restarts the breath without a reset.
        void Start (double pitch, double breath = 0.65, double vibrato = 0.32, double strength = 0.7)
        {
            auto& v = *voice;
            v.pressureTarget = breath;
            v.vibratoKnob = vibrato;
            // Target and smoothed pitch start equal, so the note doesn't glide in from an earlier
            // pitch.
            v.targetPitch = v.smoothedPitch = pitch;
            v.gate = v.active = true;
            v.releaseTime = v.breathTime = v.articulationTime = 0.0;
            v.swell = 0.0;
            // The swell takes 6 ms to rise from 0 to 1: at 48000 Hz the step is 1 / 288 per
            // sample.
            v.swellRate = 1.0 / (0.006 * rate);
            v.attackStrength = strength;
            v.centsCorrection = 0.0;
            // Must come last, because it works from the fields set above. The design and the taps
            // are ready when Start returns, which EdgeCases relies on.
            v.UpdateControls();
        }

        std::vector<float> Render (int32_t count)
        {
            std::vector<float> out ((size_t) count);
            // With both inputs at zero, what comes out is made by the voice alone.
            for (auto& x : out)
                x = voice->RenderSample (0.0, 0.0);
            return out;
        }

        std::unique_ptr<ReedVoice> voice;
        double rate;
    };
}

TEST (ReedVoice, EveryInstrumentSpeaksInTuneOverItsRange)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (uint32_t kind = 0; kind < 6; ++kind)
            for (int note = ranges[kind][0]; note <= ranges[kind][1]; note += 1)
            {
                ReedPlayer player (fs, kind);
                player.Start (note);
                double largest = 0.0;
                std::vector<float> out;
                // Rendered here rather than with Render, so that the pitch correction can be
                // followed on each sample and not just at the end.
                for (int i = 0; i < (int) (0.8 * fs); ++i)
                {
                    out.push_back (player.voice->RenderSample (0.0, 0.0));
                    largest = std::max (largest, std::abs (player.voice->centsCorrection));
                }
                float peak = 0.0f;
                for (const float x : out)
                {
                    ASSERT_TRUE (std::isfinite (x)) << names[kind] << " " << note;
                    peak = std::max (peak, std::abs (x));
                }
                // Under the knee of the soft clip, which is linear to 0.79.
                EXPECT_LT (peak, 0.79f) << names[kind] << " " << note;
                // Fifteen windows of 10 ms cover the first 150 ms. One of them must exceed -40 dB,
                // an RMS of 0.01, which shows that the note speaks soon enough and doesn't merely
                // get loud later.
                const int window = (int) (0.01 * fs);
                bool audible = false;
                for (int start = 0; start + window <= (int) (0.15 * fs) && ! audible; start += window)
                    audible = AudioMeasurement::Db (AudioMeasurement::Rms (out.data() + start, window)) > -40.0;
                EXPECT_TRUE (audible) << names[kind] << " " << note << " at " << fs;
                // The first 0.3 s are left out so that the attack doesn't disturb the pitch
                // reading; 0.5 s remain.
                const int from = (int) (0.3 * fs);
                const double f = AudioMeasurement::ToneFrequency (out.data() + from, (int) out.size() - from,
                                                                  EqualTemperament (note), fs);
                // The deviation is in cents, 1200 to the octave. The limit of 15 is a frequency
                // error of about 0.9 percent.
                EXPECT_NEAR (1200.0 * std::log2 (f / EqualTemperament (note)), 0.0, 15.0)
                    << names[kind] << " " << note << " at " << fs;
                // The voice may pull its own pitch by at most a semitone. A larger correction
                // would hide a badly tuned bore behind a correct reading.
                EXPECT_LE (largest, 100.0);
            }
}

TEST (ReedVoice, TheClarinetSpeaksInOddPartialsLowDown)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        ReedPlayer player (fs, reeds::ClarinetBb);
        player.Start (55.0);
        player.Render ((int) (0.5 * fs));
        const auto out = player.Render (8192);
        const auto h = AudioMeasurement::HarmonicLevels (out.data(), 8192, player.voice->f0, fs, 4);
        // h[1] is the second partial and h[2] the third. At -10 dB the even one has less than a
        // third of the odd one's amplitude.
        EXPECT_LE (AudioMeasurement::Db (h[1] / h[2]), -10.0) << fs;
        // Without this level check, near silence could pass on a ratio of two tiny numbers.
        EXPECT_GT (AudioMeasurement::Rms (out.data(), 8192), 0.01);
    }
    // A double reed has every partial.
    ReedPlayer oboe (48000.0, reeds::Oboe);
    oboe.Start (65.0);
    oboe.Render (24000);
    const auto out = oboe.Render (8192);
    const auto h = AudioMeasurement::HarmonicLevels (out.data(), 8192, oboe.voice->f0, 48000.0, 4);
    EXPECT_GT (AudioMeasurement::Db (h[1] / h[2]), -10.0);
}

TEST (ReedVoice, EdgeCases)
{
    const double fs = 48000.0;
    // An idle voice returns exactly 0.24 times the click; the clipper's value of 10 and its ceiling.
    {
        // This player is never started, so its voice is inactive and the second input has no
        // effect.
        ReedPlayer player (fs, reeds::Oboe);
        for (const double click : { 0.0, 0.5, -0.77 })
            EXPECT_EQ (player.voice->RenderSample (click, 1.0), (float) (0.24 * click));
        // Above 0.79 the excess e becomes 0.2 * e / (e + 0.2). For 10, e is 9.21, which gives 0.79
        // + 0.19575 = 0.98575; the ceiling of 0.99 is approached but not reached.
        EXPECT_NEAR (ReedVoice::SoftClip (10.0), 0.98575, 5e-6);
        EXPECT_LT (ReedVoice::SoftClip (1e6), 0.99);
        EXPECT_EQ (ReedVoice::SoftClip (-0.5), -0.5);
    }
    // Seeds and vibrato phases spread over the slots.
    for (int32_t k = 0; k < 8; ++k)
    {
        ReedPlayer player (fs, reeds::Oboe, k);
        // The product is taken in 64 bits and the sum cut to 32, so it wraps: slot 1 gives
        // 5773373582 - 4294967296 = 1478406286.
        EXPECT_EQ (player.voice->noiseState, (uint32_t) ((uint64_t) k * 2654435769u + 3118937813u) );
        // The phase keeps just the fraction of a turn: slot 3 gives 1.1459, so 0.1459.
        EXPECT_NEAR (player.voice->vibratoPhase, std::fmod (0.38196601125 * k, 1.0), 1e-12);
    }
    // Reset 0.4 s after the release, and a new design at the next note.
    {
        ReedPlayer player (fs, reeds::ClarinetBb);
        player.Start (60.0);
        player.Render (12000);
        player.voice->gate = false;
        int32_t samples = 0;
        // The bound ends the loop if the voice fails to stop. The expected count is 0.4 * 48000 =
        // 19200 samples.
        while (player.voice->active && samples < 100000)
        {
            player.voice->RenderSample (0.0, 0.0);
            ++samples;
        }
        EXPECT_NEAR (samples, 0.4 * fs, 1.0);
        // A cache key of -1 marks the cache as empty, so the next note has to build its design and
        // taps anew.
        EXPECT_EQ (player.voice->designCache[0], -1.0);
        EXPECT_EQ (player.voice->tapCache[0], -1.0);
        EXPECT_EQ (player.voice->RenderSample (0.3, 0.0), (float) (0.24 * 0.3));
        // The first tap build after the reset takes its taps at once; a later one crossfades.
        player.Start (62.0);
        // After a reset there are no old taps to fade from, so a crossfade here would blend in a
        // stale set.
        EXPECT_EQ (player.voice->crossfadeCount, 0);
        EXPECT_GT (player.voice->designCache[0], 0.0);
        player.Render (4800);
        // Moves the pitch of a sounding note by two semitones without Start, which makes the voice
        // replace taps that are in use.
        player.voice->targetPitch = 64.0;
        bool crossfaded = false;
        for (int i = 0; i < 64 && ! crossfaded; ++i)
        {
            player.voice->RenderSample (0.0, 0.0);
            // The count changes as samples pass, so it is read after each one; a single look after
            // 64 samples could miss the fade.
            crossfaded = player.voice->crossfadeCount == 31;
        }
        EXPECT_TRUE (crossfaded);
    }
    // Modes at 0.43 of the rate or above are silent.
    {
        ReedVoice v;
        v.Prepare (0, fs);
        // The modes lie at multiples of 3000 Hz and the limit at 0.43 * 48000 = 20640 Hz. The
        // sixth, at 18000, still sounds; the seventh, at 21000, and those above it get a gain of
        // exactly 0.
        v.DesignBoreModes (false, 3000.0, 0.5, 1.0, 2000.0);
        for (int k = 0; k < 10; ++k)
        {
            const bool above = (k + 1) * 3000.0 >= 0.43 * fs;
            EXPECT_EQ (v.modes[k].gain == 0.0, above) << k;
            if (above)
            {
                // The coefficient is held at the limit's value, since the tangent runs off to
                // infinity at half the rate and turns negative beyond it.
                EXPECT_DOUBLE_EQ (v.modes[k].g, std::tan (0.43 * M_PI));
            }
        }
    }
    // The clarinet in Eb at 60 reads the Bb table at 55 and scales its reed by 1.334839854.
    {
        // The Eb instrument sounds 5 semitones above the Bb one, so 60 becomes table note 55. The
        // reed's scale is the same interval as a ratio, 2 to the power 5/12.
        ReedPlayer eb (fs, reeds::ClarinetEb), bb (fs, reeds::ClarinetBb);
        eb.Start (60.0);
        bb.Start (55.0);
        EXPECT_NEAR (eb.voice->designCache[3] / bb.voice->designCache[3], 1.334839854, 1e-9);
        EXPECT_EQ (eb.voice->tapTable, bb.voice->tapTable);
    }
    // Only the clarinets and the oboe shape the attack's level; the bassoon and English horn rise alone.
    for (uint32_t kind = 0; kind < 6; ++kind)
    {
        // Both players use slot 0 and thus the same noise seed, so attackStrength is the one
        // difference between them.
        ReedPlayer soft (fs, kind), hard (fs, kind);
        const double pitch = 0.5 * (ranges[kind][0] + ranges[kind][1]);
        soft.Start (pitch, 0.65, 0.32, 0.0);
        hard.Start (pitch, 0.65, 0.32, 1.0);
        soft.Render (1000);
        hard.Render (1000);
        const bool curve = kind == reeds::Oboe || kind >= reeds::ClarinetBb;
        // The comparison is exact: for the bassoon and the English horn the two levels must agree
        // to the last bit after 1000 samples.
        EXPECT_EQ (soft.voice->level != hard.voice->level, curve) << names[kind];
    }
}

// The tongue's stroke and the attack noise die away to exactly zero on a held note, not to the smallest subnormal
// number, which every product would stay on, many times slower, on a thread that does not flush them.
TEST (ReedVoice, DecayedLevelsEndAtZeroWithoutFlushToZero)
{
    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040) in the SSE control register,
    // so subnormal numbers really arise. With either set, the processor could hide a decay that
    // gets stuck above zero.
    const unsigned int mxcsr = _mm_getcsr();
    _mm_setcsr (mxcsr & ~0x8040u);
    ReedPlayer player (48000.0, reeds::ClarinetBb);
    player.Start (60.0);
    // Written after Start so that both decays begin at known levels, whatever the attack itself
    // would set.
    player.voice->tongueStop = 0.5;
    player.voice->attackNoise = 0.3;
    player.Render (3 * 48000);
    EXPECT_EQ (player.voice->tongueStop, 0.0);
    EXPECT_EQ (player.voice->attackNoise, 0.0);
    // The register belongs to the thread, so the old value is put back for the tests that follow.
    // The checks above are EXPECT and not ASSERT, which would return before this line.
    _mm_setcsr (mxcsr);
}

// The radiation's tap sum against the sum of the same products taken in long double, and its AVX2 build against
// its plain one, bit for bit, on taps reaching anywhere in the rings.
TEST (ReedVoice, TapSumsAddEveryTap)
{
    // The fixed seed gives the same taps and rings on each run.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    // A tap reads its delay and the sample one further back, so the largest delay is ringSize - 2
    // and the oldest sample read lies ringSize - 1 back.
    std::uniform_int_distribution<int32_t> delay (0, ReedVoice::ringSize - 2);
    // Twice the ring's length lets a tap read back without wrapping: from newest + ringSize, the
    // furthest read lands on newest + 1, which is still inside.
    std::vector<float> mouth (2 * ReedVoice::ringSize), bore (2 * ReedVoice::ringSize);
    for (size_t i = 0; i < mouth.size(); ++i)
    {
        mouth[i] = value (random);
        bore[i] = value (random);
    }
    auto set = std::make_unique<ReedVoice::TapSet>();
    // A count of 0 checks the empty set, whose sum must be zero. The other two are multiples of
    // 64, so this test doesn't cover a count that leaves part of a vector over.
    for (const int32_t count : { 0, 64, 128 })
        for (const int32_t newest : { 0, 100, ReedVoice::ringSize - 1 })
        {
            set->count = count;
            long double expected = 0.0L;
            const float* mouthNow = mouth.data() + newest + ReedVoice::ringSize;
            const float* boreNow = bore.data() + newest + ReedVoice::ringSize;
            for (int32_t k = 0; k < count; ++k)
            {
                const int32_t d = set->delay[k] = delay (random);
                set->w0[k] = value (random);
                set->w1[k] = value (random);
                set->w2[k] = value (random);
                set->w3[k] = value (random);
                expected += (long double) set->w0[k] * mouthNow[-d] + (long double) set->w1[k] * mouthNow[-d - 1]
                            + (long double) set->w2[k] * boreNow[-d] + (long double) set->w3[k] * boreNow[-d - 1];
            }
            const double plain = ReedVoice::TapSumPlain (*set, mouthNow, boreNow);
            EXPECT_NEAR (plain, (double) expected, 1e-5) << count << " taps";
            // On a processor without AVX2 these instructions would fault, so the comparison is
            // skipped there.
            if (live::processorHasAvx2)
            {
                // Equality holds only while both builds add in the same order and grouping, as
                // float addition is not associative. Reordering one of them means changing the
                // other too.
                EXPECT_EQ (ReedVoice::TapSumAvx2 (*set, mouthNow, boreNow), plain) << count << " taps";
            }
        }
}

TEST (ReedVoice, VibratoDepthFollowsTheKnob)
{
    const double fs = 48000.0;
    // Takes the largest swing over one second, after 1.7 s for the vibrato to settle. The callers
    // compare ratios, so each instrument's own depth cancels out. For a double reed, 1.0 / 0.32
    // would be 3.125, so a ratio of 2.2 shows the cap at work.
    auto depth = [fs] (uint32_t kind, double knob)
    {
        ReedPlayer player (fs, kind);
        player.Start (0.5 * (ranges[kind][0] + ranges[kind][1]), 0.65, knob);
        player.Render ((int) (1.7 * fs));
        double largest = 0.0;
        for (int i = 0; i < (int) (1.0 * fs); ++i)
        {
            player.voice->RenderSample (0.0, 0.0);
            largest = std::max (largest, std::abs (player.voice->vibratoValue));
        }
        return largest;
    };
    // A double reed's depth is the knob over 0.32, capped at 2.2; a clarinet's grows from its table's depth to 1.
    for (const uint32_t kind : { reeds::EnglishHorn, reeds::Bassoon, reeds::Oboe })
        EXPECT_NEAR (depth (kind, 1.0) / depth (kind, 0.32), 2.2, 0.05) << names[kind];
    for (const uint32_t kind : { reeds::ClarinetBb, reeds::BassClarinet })
        EXPECT_GT (depth (kind, 1.0) / depth (kind, 0.32), 10.0) << names[kind];
}

TEST (ReedVoice, TheBassClarinetsTimbreFiltersSitBetween45And53)
{
    const double fs = 48000.0;
    // Both ends are excluded: 45 and 53 stay unfiltered, while 46 is inside.
    for (const auto& [pitch, filtered] : { std::pair { 45.0, false }, { 46.0, true }, { 53.0, false } })
    {
        ReedPlayer player (fs, reeds::BassClarinet);
        player.Start (pitch, 0.94);
        player.Render ((int) (0.4 * fs));
        auto& v = *player.voice;
        EXPECT_EQ (v.cutMixTarget > 0.0, filtered) << pitch;
        // Loud: the comb stays off.
        EXPECT_EQ (v.combMixTarget, 0.0) << pitch;
        if (filtered)
        {
            // The cut follows the note at 17 times its fundamental, not at a fixed frequency.
            EXPECT_NEAR (v.cutFrequency / v.f0, 17.0, 0.05);
        }
    }
    // Soft, the comb follows one period, never beyond its 2048 samples, and clears once its mix has faded.
    ReedPlayer soft (fs, reeds::BassClarinet);
    // At 47 the fundamental is about 123.5 Hz, so one period is some 389 samples, well inside the
    // comb's 2048.
    soft.Start (47.0, 0.2);
    for (int i = 0; i < (int) (0.6 * fs); ++i)
    {
        soft.voice->RenderSample (0.0, 0.0);
        ASSERT_LE (soft.voice->combFill, 2048);
    }
    EXPECT_GT (soft.voice->combMix, 0.0);
    // 60 lies outside the filtered notes, so the comb has to fade out on a voice that is still
    // sounding. Its fill may drop to 0 only when the mix has, or the cut would be heard.
    soft.voice->targetPitch = 60.0;
    for (int i = 0; i < (int) (1.0 * fs) && soft.voice->combFill != 0; ++i)
        soft.voice->RenderSample (0.0, 0.0);
    EXPECT_EQ (soft.voice->combFill, 0);
    EXPECT_EQ (soft.voice->combMix, 0.0);
}

TEST (ReedVoice, RandomControlsStayFinite)
{
    std::mt19937 random (163);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    ReedPlayer player (44100.0, reeds::Bassoon, 5);
    // 300 steps of 800 samples are 240000 samples, about 5.4 s. The voice is kept throughout, so
    // each change lands on whatever state the earlier ones left.
    for (int step = 0; step < 300; ++step)
    {
        auto& v = *player.voice;
        // One draw picks the change: 20 percent switch the instrument in mid-note, 20 percent move
        // the pitch to between -20 and 140, far outside the tables, 15 percent restart the note,
        // 10 percent release it and the rest move breath, lips and vibrato. The remainder by 6
        // keeps the kind valid even if the draw rounds up to 1.
        const double r = unit (random);
        if (r < 0.2)
            v.kind = (uint32_t) (unit (random) * 6.0) % 6;
        else if (r < 0.4)
            v.targetPitch = -20.0 + 160.0 * unit (random);
        else if (r < 0.55)
            player.Start (20.0 + 75.0 * unit (random), unit (random), unit (random), unit (random));
        else if (r < 0.65)
            v.gate = false;
        else
        {
            v.pressureTarget = 1.2 * unit (random);
            v.lipsTarget = unit (random);
            v.vibratoKnob = unit (random);
        }
        for (int i = 0; i < 800; ++i)
        {
            const float x = v.RenderSample (unit (random) - 0.5, 2.0 * unit (random) - 1.0);
            ASSERT_TRUE (std::isfinite (x)) << step;
            // 0.99 is the soft clip's ceiling, so reaching it would mean that a sample got past
            // the clipper.
            ASSERT_LT (std::abs (x), 0.99f) << step;
        }
    }
}

namespace
{
    // Reads one float from a table that holds three layers per note, one after the other. Clarinet
    // note 68, layer 1, is record (68 - 50) * 3 + 1 = 55 and starts at word 55 * 334 = 18370.
    // Nothing checks the range, so note and layer must exist in the table.
    float Word (const uint32_t* table, int recordWords, int firstNote, int note, int layer, int word)
    {
        float f;
        const uint32_t bits = table[((size_t) (note - firstNote) * 3 + (size_t) layer) * (size_t) recordWords + (size_t) word];
        // Copying the bits gives the stored float without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy (&f, &bits, 4);
        return f;
    }
}

TEST (ReedTables, ThePublishedRowsComeBackExactly)
{
    using namespace reeds::reedTables;
    const struct
    {
        const uint32_t* table;
        int recordWords, first, note, layer;
        float head[7];
    } rows[] = {
        { bassClarinet, 782, 34, 34, 0, { 0.1076f, 0.1608f, 0.2411f, 0.461f, 17.66f, 6.108f, 7.148f } },
        { bassClarinet, 782, 34, 52, 1, { 0.04777f, 0.1828f, 0.2586f, 0.5067f, 0.2124f, 5.717f, 14.37f } },
        { clarinet, 334, 50, 68, 1, { 0.05515f, 0.4523f, 0.6036f, 1.017f, 12.34f, 5.722f, 19.19f } },
        { oboe, 266, 58, 74, 1, { 0.0353f, 0.4706f, 0.7758f, 0.9982f, 3.151f, 4.175f, 9.514f } },
        { bassoon, 519, 22, 46, 1, { 0.03237f, 0.2447f, 0.4076f, 1.026f, -0.562f, 4.255f, 5.15f } },
        { englishHorn, 263, 52, 66, 1, { 0.03705f, 0.1916f, 0.4989f, 0.786f, 5.305f, 4.345f, 7.668f } },
    };
    // Compared exactly, since each entry must be the float nearest to its decimal value; a
    // rounding step on the way into the table would show here.
    for (const auto& row : rows)
        for (int s = 0; s < 7; ++s)
            EXPECT_EQ (Word (row.table, row.recordWords, row.first, row.note, row.layer, s), row.head[s])
                << row.note << " " << s;
    const float tail[7] = { 0.035f, 79.79f, 50.03f, 25.24f, 2.411f, 1.074f, 0.9057f };
    // The tail follows the 7 head words and 5 * 64 weight words, so it starts at word 327 and its
    // seventh value is word 333, the last of the record's 334.
    for (int s = 0; s < 7; ++s)
        EXPECT_EQ (Word (clarinet, 334, 50, 68, 1, 7 + 5 * 64 + s), tail[s]) << s;

    // No weight reaches the int16 limits.
    const struct { const uint32_t* table; int recordWords, notes, components, frames; } all[] = {
        { bassClarinet, 782, 37, 6, 128 }, { clarinet, 334, 37, 5, 64 }, { oboe, 266, 32, 4, 64 },
        { bassoon, 519, 48, 4, 128 }, { englishHorn, 263, 28, 4, 64 } };
    for (const auto& t : all)
        for (int r = 0; r < t.notes * 3; ++r)
            for (int w = 0; w < t.components * t.frames; ++w)
            {
                // Skips the head; each weight word then packs two signed 16-bit values, low half
                // first. Widening to int before abs keeps -32768 from overflowing, and the check
                // rejects both it and 32767 in either sign.
                const uint32_t word = t.table[(size_t) r * (size_t) t.recordWords + 7 + (size_t) w];
                for (const int16_t value : { (int16_t) (word & 0xffffu), (int16_t) (word >> 16) })
                    ASSERT_LT (std::abs ((int) value), 32767);
            }
}
