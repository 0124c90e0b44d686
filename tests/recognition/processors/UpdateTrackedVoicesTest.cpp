/*
 * Checks how UpdateTrackedVoices carries the voices of a frame from one hop to the next, and the
 * two pitch measurements MeasureNotePitch and RefinePitchByPeriod. Hop bundles the inputs of one
 * update with neutral defaults: cells that measure each note at its own pitch, a front end that
 * has heard nothing, old note ages and zero partials. A test fills a frame with AddVoice, changes
 * the inputs it cares about and calls Run with the mask of recognised notes. The voices are then
 * read back from the frame. Note ids come from the global counter NextNoteId, so they are compared
 * with a value loaded before Run.
 */
#include "trackers/recognition/processors/UpdateTrackedVoices.h"

#include "rack_api/SkelmorFrame.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    using namespace RecognitionFixtures;

    constexpr int32_t kRate = 44100;
    constexpr double kFftBinWidth = 44100.0 / 8192.0;
    // Pitches are in semitones, so a hundredth of one is a cent; tolerances are written as
    // multiples of it.
    constexpr float kCents = 0.01f;

    // A hop's record whose salience cells measure every note at its own pitch.
    std::unique_ptr<SalienceAnalysis> CellsAtTheirNotes()
    {
        auto analysis = EmptyRecord();
        analysis->binWidthHz = static_cast<float> (kFftBinWidth);
        for (int32_t note = 0; note < SalienceAnalysis::kNoteCount; ++note)
        {
            analysis->fundamentalBin[note] = static_cast<float> (NoteFrequency (note) / kFftBinWidth);
            // Equal salience everywhere means that no neighbouring cell can beat a note's own one.
            analysis->salience[note] = 1.0f;
        }
        return analysis;
    }

    // The front end after hearing a sine at pitch (or nothing, pitch 0) for a whole window.
    std::shared_ptr<GuitarSpectrumProcessor> Hearing (double pitch)
    {
        auto frontEnd = GuitarSpectrumProcessor::Create (kRate, GuitarSpectrumProcessor::Window::Monophonic);
        if (pitch > 0.0)
        {
            // 2048 samples last about 46 ms at 44.1 kHz. For pitch 0 the push is skipped
            // altogether, so the history holds no signal to refine by.
            std::vector<float> sine (2048);
            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = static_cast<float> (0.1 * std::sin (2.0 * std::numbers::pi * NoteFrequency (pitch) * i / kRate));
            frontEnd->PushSamples (sine.data(), static_cast<int32_t> (sine.size()), 1.0f);
        }
        return frontEnd;
    }

    struct Hop
    {
        std::unique_ptr<SalienceAnalysis> analysis = CellsAtTheirNotes();
        std::shared_ptr<GuitarSpectrumProcessor> frontEnd = Hearing (0.0);
        uint8_t ages[92] = {};
        float partials[92][12] = {};
        int32_t monophonic = 0;
        int32_t followPitch = 0;

        Hop()
        {
            // An age of 200 is older than any voice these tests add, so a note continues its voice
            // unless the test lowers its age.
            std::fill (std::begin (ages), std::end (ages), uint8_t { 200 });
        }

        void Run (SkelmorFrame& frame, NoteMask notes)
        {
            UpdateTrackedVoices (frame, notes, ages, monophonic, followPitch, kFftBinWidth, *analysis, partials, kRate,
                                 *frontEnd);
        }
    };

    // The reference names a slot of the frame and not a voice for good: Run may move voices to
    // other slots, so use it only before Run and read frame.voices afterwards.
    SkelmorFrame::Voice& AddVoice (SkelmorFrame& frame, int32_t key, int32_t nid, int32_t age, int32_t string = -1)
    {
        auto& voice = frame.voices[frame.count++];
        InitVoice (voice, nid, key, false, string, static_cast<float> (key), 100.0f, 0.5f);
        voice.age = age;
        return voice;
    }

    NoteMask Notes (std::initializer_list<int32_t> keys)
    {
        NoteMask mask = 0;
        for (const int32_t key : keys)
            mask |= NoteBit (key);
        return mask;
    }
}

TEST (UpdateTrackedVoices, EndsEveryVoiceWhenNoNoteIsRecognised)
{
    SkelmorFrame frame;
    AddVoice (frame, 45, 7, 3);
    AddVoice (frame, 52, 8, 3);
    const int32_t nextId = NextNoteId.load();
    Hop hop;
    hop.Run (frame, 0);
    EXPECT_EQ (frame.count, 0);
    EXPECT_EQ (NextNoteId.load(), nextId);
}

TEST (UpdateTrackedVoices, ContinuesTheVoicesOfTheRecognisedNotes)
{
    SkelmorFrame frame;
    AddVoice (frame, 45, 7, 3, 5);
    AddVoice (frame, 52, 8, 3, 0);
    const int32_t nextId = NextNoteId.load();
    Hop hop;
    hop.Run (frame, Notes ({ 45, 52 }));

    ASSERT_EQ (frame.count, 2);
    EXPECT_EQ (NextNoteId.load(), nextId);
    const int32_t keys[] = { 45, 52 };
    const int32_t strings[] = { 5, 0 };
    for (int32_t v = 0; v < 2; ++v)
    {
        const auto& voice = frame.voices[v];
        EXPECT_EQ (voice.nid, 7 + v);
        EXPECT_EQ (voice.string, strings[v]) << "strings are reassigned only when the voices change";
        EXPECT_EQ (voice.age, 4);
        EXPECT_NEAR (voice.NewestPitch(), keys[v], 0.1f * kCents);
        // Starting a voice leaves the head at 16, and this one hop pushes a single pitch, which
        // makes 17.
        EXPECT_EQ (voice.pitchHead, 17);
        EXPECT_EQ (HistoryValue (voice.aux, voice.auxHead, 0), -5.0f);
        // Index h holds harmonic h + 1, and the tolerance grows with the frequency so that it
        // stays at one part in ten thousand.
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            EXPECT_NEAR (voice.harmonics[h].frequency, (h + 1) * NoteFrequency (keys[v]), 1e-4 * (h + 1) * NoteFrequency (keys[v]));
    }
}

TEST (UpdateTrackedVoices, StartsNewNotesInAscendingOrderWithConsecutiveIds)
{
    SkelmorFrame frame;
    Hop hop;
    for (const int32_t key : { 48, 52, 60 })
        for (int32_t h = 1; h <= 11; ++h)
            hop.partials[key][h] = 0.1f;
    const int32_t firstId = NextNoteId.load();
    // The mask forgets the order of the list, so ids and slots follow the ascending keys 48, 52,
    // 60.
    hop.Run (frame, Notes ({ 60, 48, 52 }));

    ASSERT_EQ (frame.count, 3);
    EXPECT_EQ (NextNoteId.load(), firstId + 3);
    const int32_t keys[] = { 48, 52, 60 };
    for (int32_t v = 0; v < 3; ++v)
    {
        SCOPED_TRACE (keys[v]);
        const auto& voice = frame.voices[v];
        EXPECT_EQ (voice.key, keys[v]);
        EXPECT_EQ (voice.nid, firstId + v);
        EXPECT_EQ (voice.age, 1);
        EXPECT_NE (voice.string, -1);
        EXPECT_EQ (voice.pitchHead, 16);
        for (int32_t i = 0; i < SkelmorFrame::historyLength; ++i)
        {
            // The first pitch fills sixteen slots, 1 to 16, with the head on the newest; slot 0
            // and those above 16 keep their zeros.
            const bool filled = i >= 1 && i <= 16;
            EXPECT_EQ (voice.pitch[i], filled ? static_cast<float> (keys[v]) : 0.0f) << i;
            EXPECT_EQ (voice.brightness[i], filled ? 0.5f : 0.0f) << i;
            EXPECT_EQ (voice.aux[i], 0.0f) << i;
        }
        EXPECT_EQ (voice.pressureHead, 17);
        // Eleven partials of 0.1 add up to 1.1, and ten times that sum gives the pressure and the
        // strike of 11.
        EXPECT_FLOAT_EQ (voice.NewestPressure(), 11.0f);
        EXPECT_FLOAT_EQ (voice.strike, 11.0f);
        EXPECT_EQ (voice.harmonics[0].frequency, 0.0) << "a new voice gets its harmonics from the next hop on";
    }
}

// Keys 40 to 47 fill the eight slots. Note 60 finds no room, yet the counter still moves on by
// one, so ids may have gaps and must not be used to count voices.
TEST (UpdateTrackedVoices, TakesAnIdButStartsNoVoiceBeyondEight)
{
    SkelmorFrame frame;
    for (int32_t v = 0; v < 8; ++v)
        AddVoice (frame, 40 + v, 100 + v, 3);
    // All eight keys have to stay in the mask; dropping one would end its voice and free a slot
    // for note 60.
    NoteMask held = 0;
    for (int32_t v = 0; v < 8; ++v)
        held |= NoteBit (40 + v);
    const int32_t nextId = NextNoteId.load();
    Hop hop;
    hop.Run (frame, held | NoteBit (60));
    EXPECT_EQ (frame.count, 8);
    EXPECT_EQ (NextNoteId.load(), nextId + 1);
}

// The cases sit on both sides of each limit. Ages 14 and 3 are 11 hops apart and restart, 12 and 3
// are only 9 apart and do not. Ages 40 and 10 are 30 apart but the note is no longer young enough,
// while at 30 and 9 it still is. Age 1 restarts even a voice of age 2.
TEST (UpdateTrackedVoices, RestartsAVoiceStruckAgain)
{
    struct Case
    {
        int32_t voiceAge;
        uint8_t noteAge;
        bool restarted;
    };
    // A note younger than the voice restarts it when it is a fresh attack or began a restrike span (10 hops) after
    // the voice; a note only a few hops younger is the same pluck, admitted later by the hypothesis now best.
    for (const auto& c : { Case { 14, 3, true }, Case { 2, 1, true }, Case { 2, 2, false }, Case { 40, 10, false },
                           Case { 4, 3, false }, Case { 10, 9, false }, Case { 12, 3, false }, Case { 30, 9, true } })
    {
        SCOPED_TRACE (testing::Message() << "voice age " << c.voiceAge << ", note age " << int { c.noteAge });
        SkelmorFrame frame;
        AddVoice (frame, 52, 7, c.voiceAge);
        // The second voice shows what a restart does to the order: note 59 keeps id 8 and moves
        // down to slot 0, and note 52 returns behind it under a new id.
        AddVoice (frame, 59, 8, 5);
        Hop hop;
        hop.ages[52] = c.noteAge;
        for (int32_t h = 1; h <= 11; ++h)
            hop.partials[52][h] = 0.2f;
        const int32_t nextId = NextNoteId.load();
        hop.Run (frame, Notes ({ 52, 59 }));

        ASSERT_EQ (frame.count, 2);
        if (c.restarted)
        {
            EXPECT_EQ (frame.voices[0].nid, 8);
            EXPECT_EQ (frame.voices[1].key, 52);
            EXPECT_EQ (frame.voices[1].nid, nextId);
            EXPECT_EQ (frame.voices[1].age, 1);
            // Ten times the sum of eleven partials of 0.2 is 22.
            EXPECT_FLOAT_EQ (frame.voices[1].strike, 22.0f);
        }
        else
        {
            EXPECT_EQ (frame.voices[0].nid, 7);
            EXPECT_EQ (frame.voices[0].age, c.voiceAge + 1);
            EXPECT_EQ (NextNoteId.load(), nextId);
        }
    }
}

// From level 1.0, a voice of age 3 takes the larger of old and measured level: 2.0 is adopted and
// 0.0 ignored. At age 8 it can no longer rise, and one hop lowers it to 0.9 at most: 0.5 gives
// 0.9, while 0.95 is within reach and taken as it is.
TEST (UpdateTrackedVoices, LetsHarmonicLevelsRiseEarlyAndOnlyFallLater)
{
    struct Case
    {
        int32_t age;
        float measured;
        float level;
    };
    for (const auto& c : { Case { 3, 2.0f, 2.0f }, Case { 3, 0.0f, 1.0f }, Case { 8, 2.0f, 1.0f },
                           Case { 8, 0.5f, 0.9f }, Case { 8, 0.95f, 0.95f } })
    {
        SCOPED_TRACE (testing::Message() << "age " << c.age << ", measured " << c.measured);
        SkelmorFrame frame;
        auto& voice = AddVoice (frame, 52, 7, c.age);
        AddVoice (frame, 64, 8, c.age);
        // The levels must be set before Run, which compares them with the partials of this hop.
        for (auto& harmonic : voice.harmonics)
            harmonic.level = 1.0f;
        Hop hop;
        for (int32_t h = 1; h <= 11; ++h)
            hop.partials[52][h] = c.measured;
        hop.Run (frame, Notes ({ 52, 64 }));
        for (const auto& harmonic : frame.voices[0].harmonics)
            EXPECT_FLOAT_EQ (harmonic.level, c.level);
        EXPECT_NEAR (frame.voices[0].NewestPressure(), 10.0f * 11.0f * c.level, 1e-4f);
    }
}

// Period matching is meant for a single sounding note. With a second voice in the frame the pitch
// of the cell stands, although the signal is the same.
TEST (UpdateTrackedVoices, RefinesTheOnlyVoiceByItsPeriod)
{
    // The cells measure 45.0; the signal is 20 cents higher.
    for (const auto& [voices, expected] : { std::pair { 1, 45.2f }, std::pair { 2, 45.0f } })
    {
        SCOPED_TRACE (voices);
        SkelmorFrame frame;
        AddVoice (frame, 45, 7, 5);
        if (voices == 2)
            AddVoice (frame, 57, 8, 5);
        Hop hop;
        hop.frontEnd = Hearing (45.2);
        hop.Run (frame, voices == 2 ? Notes ({ 45, 57 }) : Notes ({ 45 }));
        // Three cents are far less than the 20 between the two expected pitches, so neither result
        // can pass for the other.
        EXPECT_NEAR (frame.voices[0].NewestPitch(), expected, 3.0f * kCents);
    }
}

TEST (MeasureNotePitch, TakesTheOwnCellOrAStrongerNeighbourWithinTheTolerance)
{
    auto analysis = CellsAtTheirNotes();
    const auto at = [&] (int32_t cell, double pitch, float salience) {
        analysis->fundamentalBin[cell] = static_cast<float> (NoteFrequency (pitch) / kFftBinWidth);
        analysis->salience[cell] = salience;
    };
    at (60, 60.1, -2.0f);
    at (61, 60.3, -1.0f);
    at (59, 59.9, 0.5f);

    // Cells 59, 60 and 61 are compared, and all three pitches lie within 4 % of note 60, so
    // salience decides: 0.5 beats -2 and -1.
    auto measured = MeasureNotePitch (*analysis, 60.0f, 0.04f);
    EXPECT_NEAR (measured.pitch, 59.9f, kCents) << "the lower neighbour is the strongest";
    EXPECT_EQ (measured.salience, 0.5f);

    at (59, 59.9, -3.0f);
    measured = MeasureNotePitch (*analysis, 60.0f, 0.04f);
    EXPECT_NEAR (measured.pitch, 60.3f, kCents) << "the own cell is taken whatever its salience, then bettered";
    EXPECT_EQ (measured.salience, -1.0f);

    // A semitone is about 5.9 % in frequency, so even the nearest of these pitches, 61.0, is
    // outside the tolerance and the high salience does not help.
    at (60, 61.0, 5.0f);
    at (61, 62.0, 5.0f);
    at (59, 58.0, 5.0f);
    measured = MeasureNotePitch (*analysis, 60.0f, 0.04f);
    EXPECT_EQ (measured.pitch, 0.0f) << "all three cells are more than 4 % away";
    EXPECT_EQ (measured.salience, 0.0f);

    // 91.4 belongs to cell 91, the last one, so the search must leave out the upper neighbour. The
    // measured 91.0 is about 2.3 % away and passes.
    measured = MeasureNotePitch (*analysis, 91.4f, 0.04f);
    EXPECT_NEAR (measured.pitch, 91.0f, kCents) << "cell 92 does not exist";
}

TEST (RefinePitchByPeriod, FindsThePeriodOfTheNewestSamples)
{
    for (const double pitch : { 40.0, 45.3, 52.0, 64.7, 76.0 })
    {
        SCOPED_TRACE (pitch);
        const auto frontEnd = Hearing (pitch);
        const auto& history = frontEnd->stft->history();
        // Start a tenth of a semitone off, as the salience cells may.
        const float refined = RefinePitchByPeriod (static_cast<float> (pitch) + 0.1f, { history.data(), history.count() }, kRate);
        // The start is 10 cents off and the tolerance is 5, so returning the input unchanged would
        // fail.
        EXPECT_NEAR (refined, pitch, 5.0f * kCents);
    }
}

TEST (RefinePitchByPeriod, LeavesPitchesItCannotRefineAlone)
{
    const auto frontEnd = Hearing (39.0);
    const auto& history = frontEnd->stft->history();
    // The span only borrows the samples, so frontEnd has to outlive it.
    const std::span<const float> window { history.data(), history.count() };
    EXPECT_EQ (RefinePitchByPeriod (39.0f, window, kRate), 39.0f) << "a period too long for half the history";
    // At 40 the period is about 535 samples against 567 at 39, short enough to search, and the
    // heard 39.0 then pulls the result away from its start.
    EXPECT_NE (RefinePitchByPeriod (40.0f, window, kRate), 40.0f);
    EXPECT_EQ (RefinePitchByPeriod (60.0f, window.first (600), kRate), 60.0f) << "too short a history";
    const std::vector<float> silence (1152, 0.0f);
    EXPECT_EQ (RefinePitchByPeriod (60.0f, silence, kRate), 60.0f) << "silence matches itself at every lag";

    std::vector<float> loud (1152);
    uint32_t state = 12345;
    for (auto& sample : loud)
    {
        // A fixed seed and unsigned wraparound give the same noise on every run. The upper 24 bits
        // divided by 83886.08 span 0 to 200, so the samples lie between -100 and 100.
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float> (state >> 8) / 83886.08f - 100.0f;
    }
    EXPECT_EQ (RefinePitchByPeriod (60.0f, loud, kRate), 60.0f) << "no lag matches well enough";
}
