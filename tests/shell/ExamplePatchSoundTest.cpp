#include "tests/shell/ExamplePatchPlayer.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 256;
    constexpr int pitchWindow = 32768;

    struct Note
    {
        double onset;
        double pitch;
    };
    // Two held notes, low and high, on two strings.
    constexpr Note phrase[] = { { 0.05, 45.0 }, { 1.45, 64.0 } };
    constexpr double noteSeconds = 1.3;
    // How far an instrument's held note may lie from equal temperament, in cents (3 unless named): a brass player's
    // held note wanders by a few cents on purpose (their own tests hold it within 30), a saxophone's reed locks its
    // intonation over the first second (its own tests hold it within 15), and the bowed strings play the plucked A2
    // up to 4 cents flat, at the pitch the tracker follows through its attack (which the tracker's offset filter moves
    // by a cent). The Test Synth spreads every harmonic over a band 11 cents wide, whose strongest bin over the
    // measured window lies where its table's phases put it, up to half the band from the centre (its own tests hold the
    // band's centre within 2 cents). The tape keyboard detunes every key and ensemble voice by a few cents on purpose,
    // and the DX10 keeps the pitch the tracker gave at the note's start, which for a low plucked note is still sharp of
    // where the string settles: their fine pitch is not checked.
    struct Tolerance
    {
        const char* patch;
        double cents;
    };
    constexpr Tolerance tolerances[] = {
        { "synths/brass.patch", 30.0 },               { "synths/sax.patch", 15.0 },
        { "synths/brass-tenor-trombone.patch", 30.0 }, { "synths/brass-bass-trombone.patch", 30.0 },
        { "synths/brass-trumpet.patch", 30.0 },       { "synths/brass-flugelhorn.patch", 30.0 },
        { "synths/brass-french-horn.patch", 30.0 },   { "synths/brass-tuba.patch", 30.0 },
        { "synths/bow-solo-cello.patch", 5.0 },       { "synths/bow-mixed-quartet.patch", 5.0 },
        { "synths/bow-pick-attack.patch", 5.0 },     { "synths/test-synth.patch", 6.0 },
    };
    constexpr const char* fineTuningNotChecked[] = { "synths/veskotron.patch", "synths/dx10.patch" };
    // The bowed strings, brass, reeds and saxophones, whose notes are also held audible and at the played note by YIN.
    constexpr const char* orchestral[] = { "synths/bow-", "synths/brass", "synths/reed", "synths/sax" };
    // The phrase's low note lies below the trumpet's and the flugelhorn's range: they leave it silent.
    constexpr const char* lowNoteOutOfRange[] = { "synths/brass-trumpet.patch", "synths/brass-flugelhorn.patch" };

    struct Rendered
    {
        bool loaded = false;
        std::vector<float> left, right;
    };

    Rendered Render (const juce::MemoryBlock& chunk, const std::vector<float>& guitar)
    {
        Rendered rendered;
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        rendered.loaded = LoadExamplePatch (processor, chunk, true, rate, hostBlock);
        if (! rendered.loaded)
            return rendered;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        for (size_t start = 0; start + hostBlock <= guitar.size(); start += hostBlock)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, guitar.data() + start, hostBlock);
            midi.clear();
            processor.processBlock (buffer, midi);
            rendered.left.insert (rendered.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
            rendered.right.insert (rendered.right.end(), buffer.getReadPointer (1),
                                   buffer.getReadPointer (1) + hostBlock);
        }
        processor.releaseResources();
        return rendered;
    }

    double Cents (double measured, double pitch)
    {
        return 1200.0 * std::log2 (measured / (440.0 * std::pow (2.0, (pitch - 69.0) / 12.0)));
    }
}

// Every example patch over a plucked phrase, rendered offline: the output is finite and leaves headroom, an effect
// audibly changes the guitar, and an instrument plays each note it reaches audibly at its equal-tempered pitch.
TEST (ExamplePatches, SoundAsTheirNamesSay)
{
    PluckedGuitar pluck ((int) rate, 7);
    for (const int string : { 1, 4 })
    {
        PluckedNote note;
        note.onset = phrase[string == 1 ? 0 : 1].onset;
        note.duration = noteSeconds;
        note.string = string;
        note.pitch = phrase[string == 1 ? 0 : 1].pitch;
        pluck.Add (note);
    }
    auto guitar = pluck.Play (3.0).mono;
    guitar.resize (guitar.size() / hostBlock * hostBlock);
    const double guitarPeak = AudioMeasurement::Peak (guitar.data(), (int) guitar.size());
    for (auto& v : guitar)
        v = (float) (v * 0.5 / guitarPeak);
    const double guitarRms = AudioMeasurement::Rms (guitar.data(), (int) guitar.size());

    for (const auto& patch : ExamplePatches())
    {
        const auto name = ExamplePatchName (patch);
        SCOPED_TRACE (name);
        juce::String error;
        const auto chunk = PatchFileAsStateChunk (patch, error);
        ASSERT_FALSE (chunk.isEmpty()) << error;
        const auto rendered = Render (chunk, guitar);
        ASSERT_TRUE (rendered.loaded);
        const int count = (int) rendered.left.size();

        bool finite = true;
        for (int i = 0; i < count; ++i)
            finite = finite && std::isfinite (rendered.left[(size_t) i]) && std::isfinite (rendered.right[(size_t) i]);
        ASSERT_TRUE (finite);
        const double peak = std::max (AudioMeasurement::Peak (rendered.left.data(), count),
                                      AudioMeasurement::Peak (rendered.right.data(), count));
        EXPECT_LE (AudioMeasurement::Db (peak), -0.5);

        if (name.startsWith ("effects"))
        {
            std::vector<float> difference ((size_t) count);
            for (int i = 0; i < count; ++i)
                difference[(size_t) i] = rendered.left[(size_t) i] - guitar[(size_t) i];
            EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (difference.data(), count) / guitarRms), -30.0);
        }
        if (name.startsWith ("synths"))
        {
            double tolerance = 3.0;
            for (const auto& t : tolerances)
                if (name == t.patch)
                    tolerance = t.cents;
            const bool lowSilent = std::find (std::begin (lowNoteOutOfRange), std::end (lowNoteOutOfRange), name)
                                   != std::end (lowNoteOutOfRange);
            for (const auto& note : phrase)
            {
                if (lowSilent && note.pitch < 50.0)
                    continue;
                const int start = (int) ((note.onset + 0.4) * rate);
                std::vector<float> mid ((size_t) pitchWindow);
                for (int i = 0; i < pitchWindow; ++i)
                    mid[(size_t) i] = rendered.left[(size_t) (start + i)] + rendered.right[(size_t) (start + i)];
                const double expected = 440.0 * std::pow (2.0, (note.pitch - 69.0) / 12.0);
                if (std::any_of (std::begin (orchestral), std::end (orchestral),
                                 [&] (const char* prefix) { return name.startsWith (prefix); }))
                {
                    // Audible, and at the played note by YIN, which also sees a note an octave or a twelfth off.
                    EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (mid.data(), pitchWindow)), -50.0)
                        << "key " << note.pitch;
                    const double yin = AudioMeasurement::YinF0 (mid.data(), pitchWindow, rate, 0.75 * expected,
                                                                3.5 * expected);
                    EXPECT_NEAR (Cents (yin, note.pitch), 0.0, 50.0) << "key " << note.pitch;
                }
                if (std::find (std::begin (fineTuningNotChecked), std::end (fineTuningNotChecked), name)
                    == std::end (fineTuningNotChecked))
                {
                    const double measured = AudioMeasurement::ToneFrequency (mid.data(), pitchWindow, expected, rate);
                    EXPECT_NEAR (Cents (measured, note.pitch), 0.0, tolerance) << "key " << note.pitch;
                }
            }
        }
    }
}
