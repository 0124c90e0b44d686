/*
 * Feeds the splitter blocks of 128 mono samples with a note list, then reads the tracks and the
 * residual from Output(). Synthetic notes with known partials serve as the truth, and small
 * helpers rebuild the input, find a track by its id and compare shape and pitch. Voices and retune
 * targets carry over from one Process call to the next, so each test makes its own splitter and
 * plays its blocks in order. Other tests cover voice allocation, refused settings, and silent or
 * non-finite input.
 */
#include "modules/amps/halvek/StringSplitter.h"

#include "tests/support/pluck/PluckedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using halvek_amp::SplitterConfig;
using halvek_amp::StringSplitter;

namespace
{
    constexpr double rate = 48000.0;

    // Rounds the key to the nearest semitone while pitch keeps its fraction: 45.3 gives key 45 and
    // 45.55 gives key 46.
    VeskNote Note (int32_t nid, float pitch)
    {
        VeskNote note;
        note.nid = nid;
        note.age = 1;
        note.key = (int32_t) std::floor (pitch + 0.5f);
        note.pitch = pitch;
        note.currentPitch = pitch;
        return note;
    }

    VeskNoteList List (std::initializer_list<VeskNote> notes)
    {
        VeskNoteList list;
        for (const auto& note : notes)
            list.notes[list.count++] = note;
        return list;
    }

    // Equal temperament with pitch 69 at 440 Hz: pitch 45 lies two octaves below at 110 Hz, pitch
    // 52 at about 164.81 Hz.
    double Frequency (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }

    // A harmonic note: partials 1..8 at 1/k of the level, each with its own starting phase.
    struct HarmonicNote
    {
        double f0;
        double level;
        double phase;

        // Depends on n alone, so a sample can be computed once for the input and again as the
        // truth for its track. Partial k starts at k times phase, which shifts the waveform in
        // time and keeps its shape.
        double At (int64_t n) const
        {
            double sum = 0.0;
            for (int k = 1; k <= 8; ++k)
                sum += level / k * std::sin (2.0 * std::numbers::pi * k * f0 * n / rate + phase * k);
            return sum;
        }
    };

    // Sums a track's slot and the residual back into the mono signal, as readers of the plane do.
    std::vector<float> Reassemble (const StringBuffer& plane)
    {
        // Starts from mix, the residual. No record may hold more entries than plane.count, since
        // the additions below index this vector without a check.
        std::vector<float> sum (plane.mix, plane.mix + plane.count);
        for (const auto& record : plane.strings)
            if (record.id != 0)
                for (int64_t j = 0; j < record.count; ++j)
                    sum[(size_t) j] += record.entries[j].sample;
        return sum;
    }

    int32_t SlotOf (const StringBuffer& plane, uint64_t id)
    {
        for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
            if (plane.strings[s].id == id)
                return s;
        return -1;
    }

    // Normalised dot product with no mean removed: a track at half the level still scores 1, while
    // a shift in time lowers the score. b must be at least as long as a.
    double Correlation (const std::vector<double>& a, const std::vector<double>& b)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            ab += a[i] * b[i];
            aa += a[i] * a[i];
            bb += b[i] * b[i];
        }
        // The tiny addend keeps an all-zero track from dividing by zero; it scores 0 instead of
        // NaN.
        return ab / std::sqrt (aa * bb + 1e-30);
    }

    double Cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }
}

TEST (StringSplitter, TracksAndResidualSumToTheInputThroughAllocationsAndReleases)
{
    StringSplitter splitter (rate);
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    // All three tones sound through the whole run, whatever the list says. With no notes held,
    // their energy still has to come out in fading tracks or in the residual.
    const HarmonicNote a { 110.0, 0.2, 0.3 }, b { Frequency (52), 0.15, 1.1 }, c { Frequency (59), 0.1, 2.0 };
    int64_t n = 0;
    double worst = 0.0;
    for (int block = 0; block < 120; ++block)
    {
        // Notes come and go, so voices start, are released mid-sound, fade and come back.
        VeskNoteList notes;
        // Id 2 stays across the first change but moves from pitch 52 to 52.2, id 1 leaves at block
        // 40 and returns at block 60, and the longest list asks for six notes at once.
        if (block < 40)
            notes = List ({ Note (1, 45), Note (2, 52) });
        else if (block < 60)
            notes = List ({ Note (2, 52.2f), Note (3, 59) });
        else if (block < 80)
            notes = List ({ Note (1, 45), Note (3, 59), Note (4, 64), Note (5, 40), Note (6, 69), Note (7, 71) });
        else if (block < 90)
            notes = List ({});
        else
            notes = List ({ Note (8, 47) });
        float input[128];
        for (float& x : input)
        {
            x = (float) (a.At (n) + b.At (n) + c.At (n)) + noise (random);
            ++n;
        }
        splitter.Process (notes, input, 128, block % 3 == 0);
        const auto sum = Reassemble (splitter.Output());
        ASSERT_EQ (sum.size(), 128u);
        for (int j = 0; j < 128; ++j)
            worst = std::max (worst, (double) std::abs (sum[(size_t) j] - input[j]));
    }
    EXPECT_LT (worst, 1e-4);
}

// Runs for 560 blocks, about 1.5 s, to give a slow build-up time to show. The limit is the peak of
// the whole chord, so a single track must stay below what the five notes reach together.
TEST (StringSplitter, AChordWhosePartialsCoincideStaysBounded)
{
    // C3, E3, G3, C4, E4: every partial of C4 and E4 lies on one of C3 and E3, and G3 shares more; with three or more
    // estimators on one frequency a lagging adaptation rings up without bound.
    StringSplitter splitter (rate);
    const float pitches[5] = { 48, 52, 55, 60, 64 };
    VeskNoteList notes;
    std::vector<HarmonicNote> chord;
    for (int v = 0; v < 5; ++v)
    {
        notes.notes[notes.count++] = Note (60 + v, pitches[v]);
        chord.push_back ({ Frequency (pitches[v]), 0.05, 0.7 * v });
    }
    double inputPeak = 0.0, trackPeak = 0.0;
    int64_t n = 0;
    for (int block = 0; block < 560; ++block)
    {
        float input[128];
        for (float& x : input)
        {
            double sum = 0.0;
            for (const auto& note : chord)
                sum += note.At (n);
            x = (float) sum;
            inputPeak = std::max (inputPeak, std::abs (sum));
            ++n;
        }
        splitter.Process (notes, input, 128, block % 100 > 50);
        for (const auto& record : splitter.Output().strings)
            for (int64_t j = 0; j < record.count; ++j)
                trackPeak = std::max (trackPeak, (double) std::abs (record.entries[j].sample));
    }
    EXPECT_LT (trackPeak, inputPeak);
}

// The notes are a fifth apart, so the third partial of the low one (330 Hz) and the second of the
// high one (329.63 Hz) nearly coincide. Their beat of 0.37 Hz is far slower than this 0.3 s run,
// and the limit of 0.9 leaves room for an uneven share.
TEST (StringSplitter, SeparatesTwoHarmonicNotesIntoTheirOwnTracks)
{
    StringSplitter splitter (rate);
    const HarmonicNote low { 110.0, 0.2, 0.4 }, high { Frequency (52), 0.2, 1.7 };
    const auto notes = List ({ Note (11, 45), Note (12, 52) });
    std::vector<double> lowTrack, highTrack, lowTruth, highTruth;
    int64_t n = 0;
    double lowFrequency = 0.0, highFrequency = 0.0;
    for (int block = 0; block < 113; ++block)
    {
        float input[128];
        for (int j = 0; j < 128; ++j)
            input[j] = (float) (low.At (n + j) + high.At (n + j));
        splitter.Process (notes, input, 128, false);
        const auto& plane = splitter.Output();
        const int32_t l = SlotOf (plane, 11), h = SlotOf (plane, 12);
        ASSERT_GE (l, 0);
        ASSERT_GE (h, 0);
        // Leaves out the first 0.1 s, 4800 samples, while the voices adapt. The truth is taken at
        // the same n as the track, so a late track would lower the correlation.
        for (int j = 0; j < 128; ++j, ++n)
            if (n >= (int64_t) (0.1 * rate))
            {
                lowTrack.push_back (plane.strings[l].entries[j].sample);
                highTrack.push_back (plane.strings[h].entries[j].sample);
                lowTruth.push_back (low.At (n));
                highTruth.push_back (high.At (n));
            }
        lowFrequency = plane.strings[l].entries[127].frequency;
        highFrequency = plane.strings[h].entries[127].frequency;
    }
    EXPECT_GE (Correlation (lowTrack, lowTruth), 0.9);
    EXPECT_GE (Correlation (highTrack, highTruth), 0.9);
    EXPECT_NEAR (Cents (lowFrequency, 110.0), 0.0, 5.0);
    EXPECT_NEAR (Cents (highFrequency, Frequency (52)), 0.0, 5.0);
}

TEST (StringSplitter, AmplitudeOfAPluckedStringFollowsItsEnvelope)
{
    StringSplitter splitter (rate);
    PluckedString string ((int) rate);
    PluckedString::Settings settings;
    settings.decaySeconds = 1.2;
    string.Pluck (45.0, 0.8f, settings, 3);
    const auto notes = List ({ Note (21, 45) });
    // 20 ms windows: the pluck's RMS against the track's mean amplitude, which is the note's RMS level.
    constexpr int window = 960;
    // These sums live outside the block loop because a window is 7.5 blocks long, so every other
    // window ends in the middle of a block.
    double squares = 0.0, amplitudes = 0.0;
    std::vector<double> ratios;
    std::vector<double> levels;
    for (int block = 0; block < 375; ++block)
    {
        float input[128];
        for (float& x : input)
            x = string.Next();
        splitter.Process (notes, input, 128, false);
        const auto& record = splitter.Output().strings[0];
        ASSERT_EQ (record.id, 21u);
        for (int j = 0; j < 128; ++j)
        {
            squares += (double) input[j] * input[j];
            amplitudes += record.entries[j].amplitude;
            // Counts samples from 1, so n is a multiple of 960 exactly at the last sample of a
            // window.
            const int64_t n = (int64_t) block * 128 + j + 1;
            if (n % window == 0)
            {
                if (n >= (int64_t) (0.1 * rate))
                {
                    const double rms = std::sqrt (squares / window);
                    ratios.push_back (amplitudes / window / rms);
                    levels.push_back (amplitudes / window);
                }
                squares = amplitudes = 0.0;
            }
        }
    }
    // The pluck's brightest start lies partly above the 16 partials a voice follows.
    for (size_t i = 0; i < ratios.size(); ++i)
        EXPECT_TRUE (ratios[i] > 0.55 && ratios[i] < 1.25) << "window " << i << ": " << ratios[i];
    // Compares the window ending at 1 s with the one ending at 0.1 s. The ratios alone would also
    // accept a string that never decayed.
    EXPECT_LT (levels.back(), 0.3 * levels.front()) << "the level falls with the string";
}

TEST (StringSplitter, SelectsAndAllocatesVoicesAsTheNotesAsk)
{
    StringSplitter splitter (rate);
    // Silence is enough here, because voices are assigned from the note list and not from what is
    // heard.
    float silence[128] {};
    const auto run = [&] (const VeskNoteList& notes, int blocks = 1) {
        for (int b = 0; b < blocks; ++b)
            splitter.Process (notes, silence, 128, false);
    };

    // Pitch 45: slot 0, partials at whole multiples of 110 Hz, all active at 48 kHz.
    run (List ({ Note (5, 45) }));
    const auto& first = splitter.Voice (0);
    ASSERT_TRUE (first.active);
    EXPECT_EQ (first.key, 5u);
    EXPECT_EQ (splitter.Output().strings[0].id, 5u);
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_TRUE (first.partials[(size_t) k].active) << k;
        EXPECT_NEAR (first.partials[(size_t) k].frequency, 110.0 * (k + 1), 1e-6) << k;
    }

    // Pitch 108 (4186 Hz): only partials below 0.45 of the rate.
    run (List ({ Note (5, 45), Note (6, 108) }));
    const auto& top = splitter.Voice (1);
    ASSERT_EQ (top.key, 6u);
    // The limit is 21600 Hz: the fifth partial at about 20930 Hz is active and the sixth at about
    // 25116 Hz is not, which leaves five of sixteen.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (top.partials[(size_t) k].active, Frequency (108) * (k + 1) < 0.45 * rate) << k;

    // Seven valid notes: six tracks, and the two that already had one keep it ahead of lower new ids.
    run (List ({ Note (1, 40), Note (2, 41), Note (3, 42), Note (4, 43), Note (5, 45), Note (6, 108), Note (7, 50) }));
    // Ids 5 and 6 hold their tracks and 1 to 4 take the other four, so 7 goes without. Released
    // tracks are skipped because they may still be fading, and sorting makes the slot order
    // irrelevant.
    std::vector<uint64_t> tracked;
    for (const auto& record : splitter.Output().strings)
        if (record.id != 0 && record.released == 0)
            tracked.push_back (record.id);
    std::sort (tracked.begin(), tracked.end());
    EXPECT_EQ (tracked, (std::vector<uint64_t> { 1, 2, 3, 4, 5, 6 }));

    // One id twice, or a pitch out of range: the assignment stays as it was.
    const auto assignment = [&] {
        std::vector<std::pair<uint64_t, bool>> slots;
        for (int s = 0; s < 8; ++s)
            slots.emplace_back (splitter.Voice (s).key, splitter.Voice (s).active && ! splitter.Voice (s).released);
        return slots;
    };
    run (List ({ Note (5, 45), Note (6, 108) }));
    const auto before = assignment();
    run (List ({ Note (5, 45), Note (6, 108), Note (9, 50), Note (9, 52) }));
    EXPECT_EQ (assignment(), before) << "an id twice";
    run (List ({ Note (5, 45), Note (6, 108), Note (10, 110) }));
    EXPECT_EQ (assignment(), before) << "pitch 110";

    // A note that ends is released; its slot keeps the id until the voice has faded below 1e-5.
    run (List ({ Note (6, 108) }));
    EXPECT_TRUE (splitter.Voice (0).released);
    EXPECT_EQ (splitter.Output().strings[0].id, 5u);
    EXPECT_EQ (splitter.Output().strings[0].released, 1);
    // 40 blocks are 5120 samples, about 107 ms, by which time the fade is over and the slot is
    // free.
    run (List ({ Note (6, 108) }), 40);
    EXPECT_FALSE (splitter.Voice (0).active);
    EXPECT_EQ (splitter.Output().strings[0].id, 0u);

    // An empty list releases every voice.
    run (List ({}));
    for (int s = 0; s < 8; ++s)
        EXPECT_TRUE (! splitter.Voice (s).active || splitter.Voice (s).released) << s;
}

// A hop is 4 ms in whole samples: 44100 Hz gives 176.4, cut to 176, and 48000 Hz gives exactly
// 192.
TEST (StringSplitter, HopFollowsTheRate)
{
    EXPECT_EQ (StringSplitter (44100.0).Hop(), 176);
    EXPECT_EQ (StringSplitter (48000.0).Hop(), 192);
}

TEST (StringSplitter, ReTuneMovesASharpNoteToTheTemperedPitchWithHysteresis)
{
    StringSplitter splitter (rate);
    // Kept across calls to play, so a new pitch continues the waveform without a jump.
    double phase = 0.0;
    const auto play = [&] (float pitch, int blocks) {
        const double f0 = Frequency (pitch);
        const auto notes = List ({ Note (31, pitch) });
        for (int b = 0; b < blocks; ++b)
        {
            float input[128];
            for (float& x : input)
            {
                double sum = 0.0;
                for (int k = 1; k <= 6; ++k)
                    sum += 0.2 / k * std::sin (k * phase);
                x = (float) sum;
                phase += 2.0 * std::numbers::pi * f0 / rate;
            }
            splitter.Process (notes, input, 128, true);
        }
    };

    play (45.3f, 120);
    const auto* entry = splitter.FindRetune (31);
    ASSERT_NE (entry, nullptr);
    ASSERT_TRUE (entry->tuned);
    EXPECT_EQ (entry->target, 45.0);
    // Correction is target minus played pitch in semitones: 45 - 45.3 = -0.3.
    EXPECT_NEAR (entry->correction, -0.3, 0.03);
    const auto& record = splitter.Output().strings[0];
    // Uncorrected, the track would read about 111.9 Hz, 30 cents sharp and far outside the limit
    // of 3.
    EXPECT_NEAR (Cents (record.entries[127].frequency, 110.0), 0.0, 3.0) << "the track sounds at the tempered pitch";

    // 45.55 is nearer to 46, so plain rounding would move the target here; it is 0.55 from the old
    // one and stays.
    play (45.55f, 60);
    EXPECT_EQ (splitter.FindRetune (31)->target, 45.0) << "within 0.6 semitones the target stays";
    play (45.7f, 60);
    EXPECT_EQ (splitter.FindRetune (31)->target, 46.0) << "beyond 0.6 semitones it moves";
    EXPECT_NEAR (splitter.FindRetune (31)->correction, 0.3, 0.03);
}

TEST (StringSplitter, RefusesConfigurationsItCannotRun)
{
    // True needs both a std::runtime_error and this exact message. A constructor that succeeds
    // gives false, and an exception of another type escapes and fails the test.
    const auto refuses = [] (double sampleRate, SplitterConfig config) {
        try
        {
            StringSplitter splitter (sampleRate, config);
        }
        catch (const std::runtime_error& error)
        {
            return std::string (error.what()) == "Could not prepare the Halvek Amp splitter.";
        }
        return false;
    };
    const SplitterConfig defaults;
    auto zeroDecay = defaults, nanDecay = defaults, steepLast = defaults, steepOther = defaults;
    zeroDecay.partialDecay[3] = 0.0;
    // Ordinary comparisons with NaN are false, so a check for decay <= 0 alone would let it
    // through.
    nanDecay.partialDecay[0] = std::numeric_limits<double>::quiet_NaN();
    // The place matters as well as the value: 241 at index 15 is refused, while 500 at index 7 is
    // accepted.
    steepLast.partialDecay[15] = 241.0;
    steepOther.partialDecay[7] = 500.0;
    EXPECT_TRUE (refuses (31999.0, defaults));
    EXPECT_TRUE (refuses (192001.0, defaults));
    EXPECT_TRUE (refuses (48000.0, zeroDecay));
    EXPECT_TRUE (refuses (48000.0, nanDecay));
    EXPECT_TRUE (refuses (48000.0, steepLast));
    EXPECT_FALSE (refuses (32000.0, defaults));
    EXPECT_FALSE (refuses (192000.0, defaults));
    EXPECT_FALSE (refuses (48000.0, steepOther));
}

TEST (StringSplitter, SilenceLeavesNoDenormalsAndNonFiniteInputCountsAsSilence)
{
    StringSplitter splitter (rate), reference (rate);
    const HarmonicNote note { 110.0, 0.3, 0.0 };
    const auto notes = List ({ Note (41, 45), Note (42, 57) });
    int64_t n = 0;
    // The tone stops after 40 blocks and 1960 silent ones follow, over 5 s, with both notes still
    // held, so decaying values have time to become very small.
    for (int block = 0; block < 2000; ++block)
    {
        float input[128], clean[128];
        for (int j = 0; j < 128; ++j, ++n)
        {
            clean[j] = block < 40 ? (float) note.At (n) : 0.0f;
            input[j] = clean[j];
            // Every seventh sample becomes zero in both signals, then every second one of these is
            // replaced in input alone: NaN at 0, 28, 56, 84 and 112, infinity at 14, 42, 70, 98
            // and 126.
            if (block == 20 && j % 7 == 0)
                input[j] = clean[j] = 0.0f;
            if (block == 20 && j % 14 == 0)
                input[j] = j % 28 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        }
        splitter.Process (notes, input, 128, false);
        reference.Process (notes, clean, 128, false);
        // Looks one block after the bad samples and asks for exact equality, so a trace of them in
        // the state that reaches the residual shows here. A NaN would fail too, as it never equals
        // itself.
        if (block == 21)
        {
            for (int j = 0; j < 128; ++j)
                ASSERT_EQ (splitter.Output().mix[j], reference.Output().mix[j]) << j;
        }
    }
    const auto normalOrZero = [] (double x) { return std::fpclassify (x) != FP_SUBNORMAL; };
    for (int s = 0; s < 8; ++s)
    {
        const auto& voice = splitter.Voice (s);
        for (const auto& p : voice.partials)
        {
            EXPECT_TRUE (normalOrZero (p.estRe) && normalOrZero (p.estIm)) << s;
            EXPECT_TRUE (normalOrZero (p.accRe) && normalOrZero (p.accIm)) << s;
        }
        for (const auto& entry : splitter.Output().strings[s].entries)
        {
            EXPECT_TRUE (normalOrZero (entry.sample) && normalOrZero (entry.amplitude)) << s;
            EXPECT_TRUE (std::isfinite (entry.sample));
        }
    }
    for (const float r : splitter.Output().mix)
        EXPECT_TRUE (normalOrZero (r));
}
