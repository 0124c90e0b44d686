/*
 * Checks that the plucked and sampled guitar recordings, the effects and the noise beds match the
 * truth and levels they claim. The tests render a short recording and then measure it
 * independently: MeasureFrequency reads a partial's frequency from its phase, Cents turns that
 * into a pitch error, and Rms compares levels in time windows. The windows are placed around the
 * onsets and ends of the notes, so moving a note in a test means moving its windows too.
 */
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PlayerEffects.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <complex>
#include <numbers>

namespace
{
    // The frequency of the partial near `expected`, from the phase it advances between two Hann-windowed frames
    // 1024 samples apart.
    double MeasureFrequency (const std::vector<float>& samples, int rate, double startSeconds, double expected)
    {
        // Each call reads 5120 samples from start, about 0.107 s at 48000 Hz, with no check
        // against the end, so the recording has to reach that far. The true frequency must lie
        // within rate / 2048 of expected, 23.4 Hz at 48000, because a larger offset turns the
        // phase by more than half a cycle per step and is read as another frequency.
        constexpr int kLength = 4096;
        constexpr int kStep = 1024;
        const auto start = static_cast<size_t> (startSeconds * rate);
        const auto phaseAt = [&] (size_t first) {
            std::complex<double> sum;
            for (int i = 0; i < kLength; ++i)
            {
                const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / kLength);
                // The reference phase runs on the absolute sample index, so a steady partial
                // exactly at expected has the same phase in both frames and only a deviation shows
                // as an advance.
                sum += window * samples[first + static_cast<size_t> (i)]
                       * std::polar (1.0, -2.0 * std::numbers::pi * expected * (static_cast<double> (first) + i) / rate);
            }
            return std::arg (sum);
        };
        // The difference of two angles can come near a full turn; the remainder brings it back to
        // between -pi and pi. An advance of pi / 2 at 48000 Hz then means 48000 / (4 * 1024) =
        // 11.7 Hz above expected.
        const double advance = std::remainder (phaseAt (start + kStep) - phaseAt (start), 2.0 * std::numbers::pi);
        return expected + advance * rate / (2.0 * std::numbers::pi * kStep);
    }

    double Cents (double frequency, double reference)
    {
        // Signed, with 100 to a semitone; half a cent at 220 Hz is about 0.064 Hz.
        return 1200.0 * std::log2 (frequency / reference);
    }

    double FrequencyOf (double pitch)
    {
        return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
    }

    double Rms (const std::vector<float>& samples, double from, double to, int rate)
    {
        // The window is cut at the end of the recording, and one without samples gives 0 instead
        // of a division by zero.
        double sum = 0.0;
        const auto first = static_cast<size_t> (from * rate);
        const auto last = std::min (samples.size(), static_cast<size_t> (to * rate));
        for (size_t i = first; i < last; ++i)
            sum += static_cast<double> (samples[i]) * samples[i];
        return std::sqrt (sum / static_cast<double> (std::max<size_t> (1, last - first)));
    }

    PluckedRecording OneNote (int rate, double pitch, uint32_t seed, PluckedNote note = {})
    {
        PluckedGuitar guitar (rate, seed);
        // Onset, duration and pitch of the note passed in are overwritten; its other fields, such
        // as sound, are kept. The note lasts from 0.05 to 1.05 s, which the measurements starting
        // at 0.3 s rely on.
        note.onset = 0.05;
        note.duration = 1.0;
        note.pitch = pitch;
        guitar.Add (note);
        return guitar.Play (1.5);
    }
}

TEST (PluckedGuitar, SoundsExactlyAtThePitchAsked)
{
    // Fractional pitches are included because rounding to whole semitones would go unnoticed on
    // the others; on 45.37 it would show as an error of 37 cents.
    for (const int rate : { 44100, 48000 })
        for (const double pitch : { 40.0, 45.37, 52.5, 64.0, 76.81, 88.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, pitch " << pitch);
            const auto recording = OneNote (rate, pitch, 1);
            EXPECT_NEAR (Cents (MeasureFrequency (recording.mono, rate, 0.3, FrequencyOf (pitch)), FrequencyOf (pitch)),
                         0.0, 0.5);
        }
}

TEST (PluckedGuitar, StretchesUpperPartialsOfAStiffString)
{
    const int rate = 48000;
    // Stiffness has to raise the fifth partial, at 550 Hz, by more than 3 cents or about 0.95 Hz,
    // while the fundamental stays within half a cent in both cases. The search is centred on the
    // unstretched 550 Hz, so it can follow a stretch of up to 23.4 Hz.
    for (const auto& [inharmonicity, sharp] : { std::pair { 0.0, false }, std::pair { 1.0, true } })
    {
        SCOPED_TRACE (inharmonicity);
        PluckedNote note;
        note.sound.inharmonicity = inharmonicity;
        const auto recording = OneNote (rate, 45.0, 1, note);
        const double fundamental = FrequencyOf (45.0);
        EXPECT_NEAR (Cents (MeasureFrequency (recording.mono, rate, 0.3, fundamental), fundamental), 0.0, 0.5);
        const double fifth = MeasureFrequency (recording.mono, rate, 0.3, 5.0 * fundamental);
        if (sharp)
        {
            EXPECT_GT (Cents (fifth, 5.0 * fundamental), 3.0);
        }
        else
        {
            EXPECT_NEAR (Cents (fifth, 5.0 * fundamental), 0.0, 0.5);
        }
    }
}

TEST (PluckedGuitar, GivesTheSameSamplesForTheSameSeed)
{
    const auto first = OneNote (44100, 57.0, 11);
    const auto again = OneNote (44100, 57.0, 11);
    // Another seed has to change the samples but not the pitch: the 0.05 Hz allowed at 220 Hz is
    // about 0.4 cents.
    const auto other = OneNote (44100, 57.0, 12);
    EXPECT_EQ (first.mono, again.mono);
    EXPECT_NE (first.mono, other.mono);
    EXPECT_NEAR (MeasureFrequency (other.mono, 44100, 0.3, 220.0), 220.0, 0.05);
}

TEST (PluckedGuitar, StrumsStringByStringOnTheirOwnChannels)
{
    const int rate = 44100;
    PluckedGuitar guitar (rate, 2);
    // Open E major, then A minor from the A string with the low E muted, upwards.
    guitar.Strum (0.2, { 0, 2, 2, 1, 0, 0 }, 0.015, 1.5);
    guitar.Strum (1.2, { -1, 0, 2, 2, 1, 0 }, 0.010, 0.8, 0.8f, true);
    const auto recording = guitar.Play (2.5);

    // Each key is the open string, 40, 45, 50, 55, 59 or 64 from the low E up, plus the fret: fret
    // 2 on the A string gives 47. The muted string takes no time slot, so the five notes of the
    // second strum span 1.200 to 1.240 s.
    const std::vector<std::pair<double, int>> expected = {
        { 0.200, 40 }, { 0.215, 47 }, { 0.230, 52 }, { 0.245, 56 }, { 0.260, 59 }, { 0.275, 64 },
        { 1.200, 64 }, { 1.210, 60 }, { 1.220, 57 }, { 1.230, 52 }, { 1.240, 45 },
    };
    // The size check guards the indexing below, which also expects the truth in order of onset;
    // for the upward strum that is the reverse of string order.
    ASSERT_EQ (recording.truth.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& note = recording.truth[i];
        EXPECT_NEAR (note.onset, expected[i].first, 1.0 / rate) << i;
        EXPECT_EQ (note.key, expected[i].second) << i;
        EXPECT_EQ (note.pitch, static_cast<double> (expected[i].second)) << i;
    }
    // The second strum cuts the first on the strings it plays; the muted low E rings on to its own end.
    EXPECT_NEAR (recording.truth[1].offset, 1.240, 1.0 / rate);
    EXPECT_NEAR (recording.truth[0].offset, 1.7, 1.0 / rate);

    // Each string is silent on its channel until plucked, and the channels add up to the mono mix.
    for (int string = 0; string < PluckedGuitar::kStrings; ++string)
        EXPECT_EQ (Rms (recording.strings[static_cast<size_t> (string)], 0.0, 0.2 + 0.015 * string, rate), 0.0) << string;
    // Taking every 97th sample keeps the number of assertions down while still reaching across the
    // whole length.
    for (size_t i = 0; i < recording.mono.size(); i += 97)
    {
        float sum = 0.0f;
        for (const auto& channel : recording.strings)
            sum += channel[i];
        EXPECT_FLOAT_EQ (recording.mono[i], sum);
    }
}

TEST (PluckedGuitar, BendsAndStopsWhereTheNoteSays)
{
    const int rate = 48000;
    PluckedNote note;
    note.bendSemitones = 2.0;
    note.bendDelay = 0.1;
    note.bendSeconds = 0.1;
    note.duration = 0.6;
    PluckedGuitar guitar (rate, 4);
    note.onset = 0.05;
    note.pitch = 59.0;
    guitar.Add (note);
    const auto recording = guitar.Play (1.2);

    ASSERT_EQ (recording.truth.size(), 1u);
    EXPECT_FALSE (recording.truth[0].pitch.has_value()) << "a bent note has no steady pitch";
    EXPECT_EQ (recording.truth[0].key, 59);
    // The bend begins at 0.05 + 0.1 s and is complete at 0.25 s, so from 0.4 s on the string
    // stands at 59 + 2 = 61, and the measured frames end before the note is damped.
    EXPECT_NEAR (Cents (MeasureFrequency (recording.mono, rate, 0.4, FrequencyOf (61.0)), FrequencyOf (61.0)), 0.0, 3.0);

    // The ringing level serves as the yardstick, so the check does not depend on how loud the note
    // is: 1e-3 of it is 60 dB down.
    const double ringing = Rms (recording.mono, 0.3, 0.6, rate);
    EXPECT_LT (Rms (recording.mono, 0.8, 1.2, rate), ringing * 1e-3) << "damped at 0.65 s";
}

TEST (PluckedGuitar, HammersOnWithoutANewPluck)
{
    const int rate = 48000;
    // Both versions use the same seed and the same string, so the legato flag is all that differs
    // between them. The second note starts at 0.55 s, just when the first one ends.
    const auto play = [rate] (bool legato) {
        PluckedGuitar guitar (rate, 6);
        PluckedNote first;
        first.onset = 0.05;
        first.duration = 0.5;
        first.pitch = 57.0;
        first.string = 1;
        auto second = first;
        second.onset = 0.55;
        second.pitch = 59.0;
        second.legato = legato;
        guitar.Add (first);
        guitar.Add (second);
        return guitar.Play (1.2);
    };
    const auto hammered = play (true);
    const auto plucked = play (false);

    ASSERT_EQ (hammered.truth.size(), 2u);
    EXPECT_EQ (hammered.truth[1].key, 59);
    EXPECT_NEAR (hammered.truth[1].onset, 0.55, 1.0 / rate);
    EXPECT_NEAR (Cents (MeasureFrequency (hammered.mono, rate, 0.7, FrequencyOf (59.0)), FrequencyOf (59.0)), 0.0, 3.0);
    // The string rings on into the new note, far below the level a fresh pluck gives it.
    const double before = Rms (hammered.mono, 0.50, 0.55, rate);
    // The loop below rests on this: only if a fresh pluck is clearly louder than the string before
    // it does staying under half its level show that no pluck took place.
    EXPECT_GT (Rms (plucked.mono, 0.55, 0.60, rate), 1.5 * before);
    for (const double from : { 0.55, 0.60, 0.65 })
        EXPECT_LT (Rms (hammered.mono, from, from + 0.05, rate), 0.5 * Rms (plucked.mono, from, from + 0.05, rate)) << from;
}

TEST (PlayerEffects, KeepTheNotesWhereTheyArePlayed)
{
    const int rate = 44100;
    auto dry = OneNote (rate, 57.0, 7).mono;
    // Lengthened from 1.5 to 2 s before the copies are made, so that the effects, which work in
    // place, have silence to ring into.
    dry.resize (static_cast<size_t> (2.0 * rate));
    auto room = dry;
    PlayerEffects::Room (room, rate);
    auto chorus = dry;
    PlayerEffects::Chorus (chorus, rate);

    for (const auto* wet : { &room, &chorus })
    {
        ASSERT_EQ (wet->size(), dry.size());
        EXPECT_EQ (Rms (*wet, 0.0, 0.049, rate), 0.0) << "nothing before the pluck";
        EXPECT_GT (Rms (*wet, 0.05, 0.06, rate), 0.3 * Rms (dry, 0.05, 0.06, rate)) << "heard from the pluck on";
        // The limit of 10 cents, against 0.5 for a dry string, leaves room for an effect to
        // disturb the phase that the measurement rests on.
        EXPECT_NEAR (Cents (MeasureFrequency (*wet, rate, 0.3, 220.0), 220.0), 0.0, 10.0);
    }
    // After the string is damped at 1.05 s the room still rings; the chorus adds at most its 10 ms of delay.
    EXPECT_GT (Rms (room, 1.15, 1.25, rate), 10.0 * Rms (dry, 1.15, 1.25, rate));
    // The added 1e-6 keeps the bound above zero should the dry window be silent, as the comparison
    // is strict.
    EXPECT_LT (Rms (chorus, 1.15, 1.25, rate), 2.0 * Rms (dry, 1.15, 1.25, rate) + 1e-6);
}

TEST (GuitarPhrases, TheCorpusPlaysEveryStyleInEveryTimbre)
{
    std::map<std::string, std::set<std::string>> timbresByStyle;
    for (const auto& recording : GuitarPhrases::PluckedCorpus())
    {
        // The style is the part of the name from index 7 up to the next hyphen: with that hyphen
        // at index 13 it is the six characters 7 to 12.
        const auto style = recording.name.substr (7, recording.name.find ('-', 7) - 7);
        timbresByStyle[style].insert (recording.name);
        // Has to come first and stop the test, since back() on an empty list is undefined.
        ASSERT_FALSE (recording.truth.empty()) << recording.name;
        EXPECT_GT (recording.mono.size(), static_cast<size_t> (44100 * recording.truth.back().offset)) << recording.name;
        EXPECT_TRUE (std::all_of (recording.mono.begin(), recording.mono.end(),
                                  [] (float x) { return std::isfinite (x) && std::abs (x) < 1.0f; }))
            << recording.name;
    }
    // Names are gathered in sets, so two recordings of the same name count once and leave their
    // style short of four.
    EXPECT_EQ (timbresByStyle.size(), 6u);
    for (const auto& [style, names] : timbresByStyle)
        EXPECT_EQ (names.size(), 4u) << style;

    std::set<int> programs;
    std::set<int> rates;
    for (const auto& phrase : GuitarPhrases::SampledCorpus())
    {
        programs.insert (phrase.program);
        rates.insert (phrase.rate);
    }
    // Comparing whole sets fails on an unexpected program or rate as well as on a missing one.
    EXPECT_EQ (programs, (std::set<int> { 24, 25, 26, 27, 28, 29, 30, 31 }));
    EXPECT_EQ (rates, (std::set<int> { 44100, 48000 }));
}

TEST (NoiseBeds, MakeTheLevelsAsked)
{
    const int rate = 48000;
    const auto pink = NoiseBeds::PinkNoise (rate, 2.0, -70.0, 5);
    // With an RMS of 1.0 as 0 dB, -70 dB is 10^(-70 / 20), about 0.000316.
    EXPECT_NEAR (20.0 * std::log10 (Rms (pink, 0.0, 2.0, rate)), -70.0, 0.01);
    EXPECT_EQ (pink, NoiseBeds::PinkNoise (rate, 2.0, -70.0, 5));

    // Pink: the power density falls 3 dB per octave, 12 dB from 250 Hz to 4 kHz.
    const auto density = [&] (double centre) {
        // Sums the power at 41 frequencies 48000 / 8192 = 5.86 Hz apart, about 117 Hz to either
        // side of centre, because the power of noise at a single frequency scatters widely. Pink
        // density goes with 1 / f, so 250 against 4000 Hz gives 10 log10 (16) = 12.04 dB.
        constexpr int kLength = 8192;
        double power = 0.0;
        for (int bin = -20; bin <= 20; ++bin)
        {
            const double frequency = centre + bin * static_cast<double> (rate) / kLength;
            std::complex<double> sum;
            for (int i = 0; i < kLength; ++i)
                sum += static_cast<double> (pink[static_cast<size_t> (i)])
                       * std::polar (1.0, -2.0 * std::numbers::pi * frequency * i / rate);
            power += std::norm (sum);
        }
        return power;
    };
    EXPECT_NEAR (10.0 * std::log10 (density (250.0) / density (4000.0)), 12.0, 2.0);

    const auto hum = NoiseBeds::MainsHum (rate, 2.0, -60.0, 50.0);
    EXPECT_NEAR (20.0 * std::log10 (Rms (hum, 0.0, 2.0, rate)), -60.0, 0.01);
    EXPECT_NEAR (MeasureFrequency (hum, rate, 0.5, 50.0), 50.0, 0.01);

    // This level is a peak, whereas those of the beds are RMS: -6 dB puts the largest absolute
    // sample at about 0.501.
    auto mix = hum;
    NoiseBeds::NormalisePeak (mix, -6.0);
    float peak = 0.0f;
    for (const float sample : mix)
        peak = std::max (peak, std::abs (sample));
    EXPECT_NEAR (20.0 * std::log10 (peak), -6.0, 1e-4);
}

TEST (SampledGuitar, PlaysThePhraseAtItsNotes)
{
    const std::vector<SampledGuitar::PhraseNote> phrase = { { 0.2, 0.4, 57, 100 }, { 0.8, 0.4, 64, 100 } };
    std::string error;
    const auto recording = SampledGuitar::Render (phrase, SampledGuitar::kSteelGuitar, 44100, error);
    // Skips only where the sounds are not installed; a render that fails although they are goes on
    // to the assertion and counts as a failure.
    if (! recording && ! SampledGuitar::Installed())
        GTEST_SKIP() << error;
    ASSERT_TRUE (recording) << error;

    ASSERT_EQ (recording->truth.size(), 2u);
    EXPECT_DOUBLE_EQ (recording->truth[1].onset, 0.8);
    EXPECT_DOUBLE_EQ (recording->truth[1].offset, 1.2);
    EXPECT_EQ (recording->truth[1].key, 64);
    for (const auto& note : recording->truth)
    {
        ASSERT_TRUE (note.attack.has_value());
        EXPECT_GE (*note.attack, note.onset);
        EXPECT_LT (*note.attack, note.onset + 0.05) << "a sampled attack is heard within a few milliseconds";
    }
    EXPECT_EQ (recording->sampleRate, 44100);
    EXPECT_EQ (Rms (recording->mono, 0.0, 0.19, 44100), 0.0) << "dry: nothing before the first note";
    EXPECT_GT (Rms (recording->mono, 0.25, 0.35, 44100), 1e-3);
    // The frames run from 0.85 to about 0.97 s, inside the second note's 0.8 to 1.2 s. Sampled
    // strings are allowed 15 cents where the synthetic ones get 0.5.
    EXPECT_NEAR (Cents (MeasureFrequency (recording->mono, 44100, 0.85, FrequencyOf (64.0)), FrequencyOf (64.0)), 0.0, 15.0);
}
