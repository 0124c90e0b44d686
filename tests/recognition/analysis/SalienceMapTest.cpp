/*
 * Checks the salience map against a slow second computation and against hand-picked spectra. The
 * reference visits quarter-bin fundamentals in a fixed order, sums up to eleven harmonics for each
 * and keeps the best sum per note, so a tie falls to the candidate visited first. Map runs the
 * tested function on an empty record, and the tests compare its salience and fundamentalBin arrays
 * note by note. The last test instead sends synthetic tones through Analyse and checks that a
 * tone's own note beats its octaves and fifths.
 */
#include "trackers/recognition/analysis/SalienceMap.h"

#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace
{
    // What differs between the two sample rates. Fundamentals are counted in quarter bins, so
    // quarter 48 is 12.0 bins, about 64.6 Hz at 44.1 kHz. Both ends of the range are inclusive,
    // and the split quarter itself belongs to the lower part.
    struct Rate
    {
        const char* name;
        void (*compute) (SalienceAnalysis&, const float*) noexcept;
        double binWidth;
        int32_t firstQuarter;
        int32_t lastQuarter;
        int32_t splitQuarter;
        int32_t topNote;
    };

    const Rate k44100 { "44.1 kHz", ComputeSalienceMap44100, 44100.0 / 8192.0, 48, 1008, 920, 88 };
    const Rate k48000 { "48 kHz", ComputeSalienceMap48000, 48000.0 / 8192.0, 44, 981, 874, 89 };

    int32_t NoteOfBin (double bins, double binWidth)
    {
        // The 0.5 before the floor rounds to the nearest semitone. 440 Hz lies six octaves above
        // 6.875 Hz, so it gives 72 - 3 = 69, its MIDI number. At 44.1 kHz, 12.0 bins gives about
        // 36.29 and so note 36, while 11.75 bins gives about 35.92 and so note 35.
        return static_cast<int32_t> (std::floor (12.0 * std::log2 (bins * binWidth / 6.875) - 3.0 + 0.5));
    }

    // The map straight from its definition: every quarter bin is ranked by phase, then (above the split point)
    // ascending, or (below it) by its representative doubled into (T/2, T], descending, and the number of halvings.
    struct Reference
    {
        std::vector<float> salience;
        std::vector<float> fundamental;
    };

    std::vector<int32_t> ReferenceOrder (const Rate& rate)
    {
        // The field order is the sort order: phase, key within the phase, halvings, and last the
        // quarter itself, which is read back afterwards. The representative is stored negated so
        // that an ascending sort visits the largest first.
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> ranked;
        for (int32_t quarter = rate.firstQuarter; quarter <= rate.lastQuarter; ++quarter)
        {
            if (quarter > rate.splitQuarter)
            {
                ranked.emplace_back (0, quarter, 0, quarter);
                continue;
            }
            int32_t representative = quarter;
            int32_t halvings = 0;
            // With a split of 920, quarter 50 doubles to 100, 200, 400 and 800 and stops there,
            // since 1600 is past the split: representative 800 with four halvings. Quarter 48 ends
            // at 768, so it is visited after 50.
            while (2 * representative <= rate.splitQuarter)
            {
                representative *= 2;
                ++halvings;
            }
            ranked.emplace_back (1, -representative, halvings, quarter);
        }
        std::sort (ranked.begin(), ranked.end());
        std::vector<int32_t> order;
        for (const auto& entry : ranked)
            order.push_back (std::get<3> (entry));
        return order;
    }

    Reference ReferenceMap (const Rate& rate, const std::vector<float>& spectrum)
    {
        // Notes that no candidate reaches keep these start values. The start must lie below 0, or
        // a silent spectrum would leave covered notes without a fundamental.
        Reference reference { std::vector<float> (92, -10000.0f), std::vector<float> (92, 0.0f) };
        for (const int32_t quarter : ReferenceOrder (rate))
        {
            const double f0 = quarter / 4.0;
            float sum = 0.0f;
            for (int32_t k = 1; k <= 11; ++k)
            {
                // Nearest bin, with halves rounded up: the third harmonic of 12.5 bins is 37.5 and
                // reads bin 38.
                const auto bin = static_cast<int32_t> (std::floor (k * f0 + 0.5));
                if (bin <= 1022)
                    sum += spectrum[bin];
            }
            const int32_t note = NoteOfBin (f0, rate.binWidth);
            // Strictly greater, so an equal sum found later never replaces an earlier one. This
            // makes the visiting order part of the result.
            if (sum > reference.salience[note])
            {
                reference.salience[note] = sum;
                reference.fundamental[note] = static_cast<float> (f0);
            }
        }
        return reference;
    }

    std::unique_ptr<SalienceAnalysis> Map (const Rate& rate, const std::vector<float>& spectrum)
    {
        auto analysis = RecognitionFixtures::EmptyRecord();
        rate.compute (*analysis, spectrum.data());
        return analysis;
    }
}

TEST (SalienceMap, CandidateRangesMatchTheirNotes)
{
    struct Case
    {
        const Rate* rate;
        int32_t candidates;
        std::map<int32_t, std::pair<double, double>> noteRanges;
    };
    // The candidate counts follow from the inclusive ranges: 1008 - 48 + 1 = 961 and 981 - 44 + 1
    // = 938. A note's range gives its first and last fundamental in bins, and one quarter bin
    // beyond either end must already be another note.
    const std::vector<Case> cases {
        { &k44100, 961, { { 36, { 12.0, 12.5 } }, { 75, { 112.5, 118.75 } }, { 88, { 238.0, 252.0 } } } },
        { &k48000, 938, { { 36, { 11.0, 11.25 } }, { 89, { 231.75, 245.25 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate->name);
        EXPECT_EQ (static_cast<int32_t> (ReferenceOrder (*c.rate).size()), c.candidates);
        EXPECT_EQ (NoteOfBin (c.rate->firstQuarter / 4.0, c.rate->binWidth), 36);
        // Stepping one quarter outside the range lands in the next note, so the lowest and highest
        // notes have their full set of candidates.
        EXPECT_EQ (NoteOfBin ((c.rate->firstQuarter - 1) / 4.0, c.rate->binWidth), 35);
        EXPECT_EQ (NoteOfBin (c.rate->lastQuarter / 4.0, c.rate->binWidth), c.rate->topNote);
        EXPECT_EQ (NoteOfBin ((c.rate->lastQuarter + 1) / 4.0, c.rate->binWidth), c.rate->topNote + 1);
        for (const auto& [note, range] : c.noteRanges)
        {
            EXPECT_EQ (NoteOfBin (range.first, c.rate->binWidth), note);
            EXPECT_EQ (NoteOfBin (range.second, c.rate->binWidth), note);
            EXPECT_NE (NoteOfBin (range.first - 0.25, c.rate->binWidth), note);
            EXPECT_NE (NoteOfBin (range.second + 0.25, c.rate->binWidth), note);
        }
    }
}

TEST (SalienceMap, SilenceGivesEachNoteItsFirstVisitedCandidate)
{
    struct Case
    {
        const Rate* rate;
        std::map<int32_t, float> firstVisited;
    };
    // Note 75 spans quarters 450 to 475 at 44.1 kHz. Quarter 460 doubles to exactly 920, the
    // largest representative, so 115.0 comes first. Note 87 straddles the split, and quarter 921
    // just above it goes ahead of everything below, giving 230.25.
    const std::vector<Case> cases {
        { &k44100, { { 36, 12.5f }, { 75, 115.0f }, { 87, 230.25f }, { 88, 238.0f } } },
        { &k48000, { { 36, 11.25f }, { 88, 218.75f }, { 89, 231.75f } } },
    };
    const std::vector<float> silence (1024, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate->name);
        const auto analysis = Map (*c.rate, silence);
        for (int32_t note = 0; note < 92; ++note)
        {
            const bool covered = note >= 36 && note <= c.rate->topNote;
            EXPECT_EQ (analysis->salience[note], covered ? 0.0f : -10000.0f) << note;
            if (! covered)
            {
                EXPECT_EQ (analysis->fundamentalBin[note], 0.0f) << note;
            }
        }
        for (const auto& [note, fundamental] : c.firstVisited)
            EXPECT_EQ (analysis->fundamentalBin[note], fundamental) << note;
    }
}

TEST (SalienceMap, MatchesItsDefinitionOnTieHeavySpectra)
{
    // Values from a small set make many sums equal, so the visiting order decides most fundamentals.
    std::mt19937 random (7);
    std::uniform_int_distribution<int> level (0, 2);
    for (const Rate* rate : { &k44100, &k48000 })
    {
        SCOPED_TRACE (rate->name);
        for (int trial = 0; trial < 20; ++trial)
        {
            // Bin values are 0, 1 or 2, so a sum is a whole number of at most 22. Floats hold that
            // exactly, which is why the comparison below can ask for equality.
            std::vector<float> spectrum (1024);
            for (auto& value : spectrum)
                value = trial % 2 == 0 ? static_cast<float> (level (random)) : (level (random) == 2 ? 1.0f : 0.0f);
            const auto analysis = Map (*rate, spectrum);
            const auto reference = ReferenceMap (*rate, spectrum);
            for (int32_t note = 0; note < 92; ++note)
            {
                ASSERT_EQ (analysis->salience[note], reference.salience[note]) << "trial " << trial << " note " << note;
                ASSERT_EQ (analysis->fundamentalBin[note], reference.fundamental[note])
                    << "trial " << trial << " note " << note;
            }
        }
    }
}

TEST (SalienceMap, ReadsBinsUpTo1022Only)
{
    std::vector<float> top (1024, 0.0f);
    // The eleventh harmonic of 93.0 bins falls exactly on bin 1023, so a map that read this bin
    // would raise that candidate's sum to 5.
    top[1023] = 5.0f;
    const auto withTop = Map (k44100, top);
    const auto silent = Map (k44100, std::vector<float> (1024, 0.0f));
    for (int32_t note = 0; note < 92; ++note)
    {
        EXPECT_EQ (withTop->salience[note], silent->salience[note]) << note;
        EXPECT_EQ (withTop->fundamentalBin[note], silent->fundamentalBin[note]) << note;
    }

    // Bin 1022 is the sixth harmonic of 170.25 bins (note 82) and the ninth of 113.5 bins (note 75).
    std::vector<float> nextToTop (1024, 0.0f);
    // Both products are 1021.5 and round up to 1022, the last bin that is read.
    nextToTop[1022] = 2.0f;
    const auto withNextToTop = Map (k44100, nextToTop);
    EXPECT_EQ (withNextToTop->salience[82], 2.0f);
    EXPECT_EQ (withNextToTop->salience[75], 2.0f);
}

TEST (SalienceMap, ASingleBinReachesEveryNoteWithAHarmonicThere)
{
    std::vector<float> spectrum (1024, 0.0f);
    spectrum[230] = 3.0f;
    const auto analysis = Map (k44100, spectrum);
    // 230.0 (note 87, first harmonic), 115.0 (note 75, second), 57.5 (note 63, fourth).
    for (const int32_t note : { 87, 75, 63 })
        EXPECT_EQ (analysis->salience[note], 3.0f) << note;
    // Neighbouring harmonics of a candidate lie at least 12 bins apart, so none can count bin 230
    // twice: its sum is 0 or 3.
    for (int32_t note = 36; note <= 88; ++note)
        EXPECT_TRUE (analysis->salience[note] == 0.0f || analysis->salience[note] == 3.0f) << note;
}

TEST (SalienceMap, HarmonicTonesPeakAtTheirOwnNoteNotItsOctavesOrFifths)
{
    using namespace RecognitionFixtures;
    struct Shape
    {
        const char* name;
        std::vector<double> amplitudes;
    };
    // Levels as the processors see them: the module scales its input by 0.1.
    auto weakFundamental = FallingHarmonics (12, 0.03);
    // Index 0 is the fundamental. Here the second harmonic is ten times as strong as it, which
    // favours the octave above; the strong third below favours the note 19 semitones up.
    weakFundamental[0] = 0.003;
    weakFundamental[1] = 0.03;
    auto strongThird = FallingHarmonics (12, 0.03);
    strongThird[0] = 0.01;
    strongThird[2] = 0.03;
    const std::vector<Shape> shapes { { "1/k", FallingHarmonics (12, 0.03) },
                                      { "weak fundamental", weakFundamental },
                                      { "strong third", strongThird } };

    for (const int32_t rate : { 44100, 48000 })
    {
        for (const auto& shape : shapes)
        {
            for (int32_t note = 36; note <= 76; note += 2)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << shape.name << ", note " << note);
                auto tone = HarmonicTone (NoteFrequency (note), rate, 8192, shape.amplitudes);
                const auto spectrum = GuitarSpectrum (tone, rate);
                auto analysis = EmptyRecord();
                analysis->Analyse (spectrum.data(), rate, 8, 1.5f);

                // An octave below, a fifth, an octave and an octave plus a fifth above. Traps
                // outside notes 36 to 88 are skipped: for note 36 the octave below is 24, and for
                // note 76 the last trap is 95.
                for (const int32_t trap : { note - 12, note + 7, note + 12, note + 19 })
                {
                    if (trap >= 36 && trap <= 88)
                    {
                        EXPECT_GT (analysis->salience[note], analysis->salience[trap]) << "trap " << trap;
                    }
                }
                // The tolerance is in bins. It says little at the bottom, where note 36 spans just
                // 12.0 to 12.5 bins at 44.1 kHz, but higher notes are wider and must be located
                // within them.
                EXPECT_NEAR (analysis->fundamentalBin[note], NoteFrequency (note) / (rate / 8192.0), 0.5);
            }
        }
    }
}
