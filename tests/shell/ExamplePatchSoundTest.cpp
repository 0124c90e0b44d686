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
    // The tape keyboard detunes every key and ensemble voice by a few cents on purpose; the DX10 keeps the pitch the
    // tracker gave at the note's start, which for a low plucked note is still sharp of where the string settles; a
    // brass player's held note wanders by a few cents on purpose (its own tests hold it within 30), and a saxophone's
    // reed locks its intonation over the first second (its own tests hold it within 15).
    constexpr const char* pitchNotChecked[] = { "synths/veskotron.patch", "synths/dx10.patch", "synths/brass.patch",
                                                "synths/sax.patch" };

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
// audibly changes the guitar, and an instrument plays each note at its equal-tempered pitch.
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
        if (name.startsWith ("synths") && std::find (std::begin (pitchNotChecked), std::end (pitchNotChecked), name)
                                                == std::end (pitchNotChecked))
            for (const auto& note : phrase)
            {
                const int start = (int) ((note.onset + 0.4) * rate);
                std::vector<float> mid ((size_t) pitchWindow);
                for (int i = 0; i < pitchWindow; ++i)
                    mid[(size_t) i] = rendered.left[(size_t) (start + i)] + rendered.right[(size_t) (start + i)];
                const double expected = 440.0 * std::pow (2.0, (note.pitch - 69.0) / 12.0);
                const double measured = AudioMeasurement::ToneFrequency (mid.data(), pitchWindow, expected, rate);
                EXPECT_NEAR (Cents (measured, note.pitch), 0.0, 3.0) << "key " << note.pitch;
            }
    }
}
