// The Sampler in the built VST3, loaded by the offline host from a patch as a user's patch is: a note a Lua script
// plays sounds a sampled tone at the note's pitch and at the level its pressure sets; and, as a guitarist meets it in a
// DAW, Tavrel 3 tracks a plucked phrase and the Sampler plays each tracked note from a bank of plucked-string samples
// kept in the patch's own folder, the host's saved state bringing bank and layer back.
#include "common/DataFolder.h"
#include "modules/scripting/ScriptAllowList.h"
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckBank.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    double KeyFrequency (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }

    class SamplerOffline : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        std::vector<float> Output (const juce::String& name) const { return FirstChannelOf (folder.getChildFile (name)); }

        static bool WriteWav (const juce::File& file, double sampleRate, const juce::AudioBuffer<float>& audio)
        {
            file.deleteFile();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (file), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
            return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        // The played fundamental nearest the key, found to a tenth of a cent on the Goertzel amplitude.
        static double CentsFromKey (const std::vector<float>& out, double from, int count, int key)
        {
            const double f = KeyFrequency (key);
            double best = 0.0, bestCents = 0.0;
            for (double cents = -40.0; cents <= 40.0; cents += 0.1)
            {
                const double a = AudioMeasurement::GoertzelAmplitude (out.data() + (size_t) (from * rate), count,
                                                                      f * std::pow (2.0, cents / 1200.0), rate);
                if (a > best)
                {
                    best = a;
                    bestCents = cents;
                }
            }
            return bestCents;
        }

        // The patch folder's Generator.lua, allowed to run: it holds key 64 at pressure 60 from block 75 to block 600
        // of 128 frames, 0.2 s to 1.6 s; and two seconds of silence to play it over.
        void WriteHeldNote (const juce::String& patchName)
        {
            const juce::String script = "blocks = 0\nfunction Initialize() end\nfunction Process(t, b, notes)\n"
                                        "    blocks = blocks + 1\n"
                                        "    if blocks > 75 and blocks <= 600 then\n"
                                        "        return { { nid = 1, pitch = 64, pressure = 60 } }\n"
                                        "    end\n"
                                        "    return {}\nend\n";
            // Allowed by its text, so written with the same line ends.
            ScriptAllowList::AllowText (script.toStdString());
            const juce::File own = folder.getChildFile (patchName);
            ASSERT_TRUE (own.createDirectory());
            ASSERT_TRUE (own.getChildFile ("Generator.lua").replaceWithText (script, false, false, "\n"));
            juce::AudioBuffer<float> silence (1, 2 * rate);
            silence.clear();
            ASSERT_TRUE (WriteWav (folder.getChildFile ("silence.wav"), rate, silence));
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("sampler-offline-" + juce::Uuid().toString()) };
    };
}

// A Lua script holds key 64 at pressure 60 over a Sampler whose bank has one region, a C4 sine recorded at 44.1 kHz
// and named by its absolute path. A second chain plays the same into a MIDI Output, which sends the notes leaving its
// Sampler (and silences its own chain's audio).
TEST_F (SamplerOffline, AScriptedNotePlaysTheSampleAtItsPitchAndPressureAndPassesThrough)
{
    constexpr double sampleRate = 44100.0, amplitude = 0.5, pressure = 60.0;
    // The bank lies among the user's sample banks, where a patch loaded from elsewhere, as the host's state is, may
    // name files by their absolute paths.
    const juce::File banks = DataFolderFile ("SampleBanks").getChildFile ("Tone");
    ASSERT_TRUE (banks.createDirectory());
    juce::AudioBuffer<float> tone (2, (int) (3.0 * sampleRate));
    for (int c = 0; c < 2; ++c)
        AudioMeasurement::FillSine (tone.getWritePointer (c), tone.getNumSamples(), amplitude, 261.63, sampleRate);
    ASSERT_TRUE (WriteWav (banks.getChildFile ("c4.wav"), sampleRate, tone));
    const juce::File bank = banks.getChildFile ("tone.sfz");
    ASSERT_TRUE (bank.replaceWithText ("<group> group_label=Tone\n<region> sample="
                                       + banks.getChildFile ("c4.wav").getFullPathName() + " pitch_keycenter=60\n"));

    WriteHeldNote ("Scripted");
    juce::String patch = "\"Scripted\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
                         "   host 1 : Tavrel 3\n   {\n   }\n";
    for (const int chain : { 5, 8 })
        patch << "   host " << chain << " : Chain\n   {\n   }\n"
              << "   host " << chain + 1 << " : Lua\n   {\n      file : \"Generator.lua\"\n   }\n"
              << "   host " << chain + 2 << " : Sampler\n   {\n      file : \"" << bank.getFullPathName()
              << "\"\n      layer0 :\n      {\n         group : \"Tone\"\n      }\n   }\n";
    patch << "   host 11 : MIDI Output\n   {\n   }\n}\n";
    ASSERT_TRUE (folder.getChildFile ("Scripted.patch").replaceWithText (patch));
    ASSERT_EQ (RunOfflineHost (Path ("silence.wav"), { "--patch", Path ("Scripted.patch"), "--out", Path ("out.wav"),
                                                       "--notes", Path ("notes.tsv") }),
               "");
    const auto out = Output ("out.wav");
    ASSERT_EQ (out.size(), (size_t) (2 * rate));

    // The note leaves the Sampler as the script played it, within a host block of 512 frames.
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("notes.tsv").loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    const auto fields = juce::StringArray::fromTokens (lines[0], "\t", "");
    ASSERT_EQ (fields.size(), 3);
    EXPECT_NEAR (fields[0].getDoubleValue(), 0.2, 0.011) << lines[0];
    EXPECT_NEAR (fields[1].getDoubleValue(), 1.6, 0.011) << lines[0];
    EXPECT_EQ (fields[2].getIntValue(), 64);

    const auto held = out.data() + (size_t) (0.3 * rate);
    const int heldCount = (int) (1.2 * rate);
    const double played = AudioMeasurement::ToneFrequency (held, heldCount, KeyFrequency (64), rate);
    EXPECT_NEAR (1200.0 * std::log2 (played / KeyFrequency (64)), 0.0, 2.0) << played << " Hz";

    // The voice's gain staging: crossfade gain 20 sin(π/4) over the region's level (200 times its RMS), times 2 and
    // g² with g = pressure / 127, which puts this note at -30.0 dBFS; then its low-pass, whose cutoff the note's
    // strike (60: a script's note starts at its pressure) sets at the key 80 · 60 / 127 + 67. That is a four-pole
    // ladder with feedback 0.4 on trapezoidal stages: the analogue (1 + k) / ((1 + s)^4 + k) at the prewarped
    // frequency, +0.015 dB here. So the note sits at -30 dBFS, not above it, and is held to that level.
    const double pi = juce::MathConstants<double>::pi, g = pressure / 127.0;
    const double sineRms = amplitude / std::sqrt (2.0);
    const double staged = 20.0 * std::sin (pi / 4.0) / (200.0 * sineRms) * 2.0 * g * g * sineRms;
    const double warp = std::tan (pi * KeyFrequency (64) / rate) / std::tan (pi * KeyFrequency (80.0 * g + 67.0) / rate);
    const double ladder = std::abs (1.4 / (std::pow (std::complex<double> (1.0, warp), 4) + 0.4));
    EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (held, heldCount)), AudioMeasurement::Db (staged * ladder), 0.2);

    // Released at 1.6 s: 100 ms later the voice has died away.
    const double after = AudioMeasurement::Peak (out.data() + (size_t) (1.7 * rate), (int) (0.3 * rate));
    EXPECT_LT (AudioMeasurement::Db (after), -80.0);
}

// A region of 2,000 frames (42 ms), shorter than the stretch over which loudness is measured, plays at the level of the
// whole 0.5 s sample it is cut from, as a region of the whole does, and does not clip: every region is divided by its
// own loudness. Unmeasured, it played 30 dB too loud, clipping.
TEST_F (SamplerOffline, ARegionShorterThanTheLevelWindowPlaysAtItsOwnLevel)
{
    const juce::File banks = DataFolderFile ("SampleBanks").getChildFile ("Short");
    ASSERT_TRUE (banks.createDirectory());
    juce::AudioBuffer<float> tone (1, rate / 2);
    AudioMeasurement::FillSine (tone.getWritePointer (0), tone.getNumSamples(), std::pow (10.0, -10.5 / 20.0), KeyFrequency (64), rate);
    ASSERT_TRUE (WriteWav (banks.getChildFile ("e4.wav"), rate, tone));
    const juce::File bank = banks.getChildFile ("short.sfz");
    const juce::String sample = banks.getChildFile ("e4.wav").getFullPathName();
    ASSERT_TRUE (bank.replaceWithText ("<group> group_label=Whole\n<region> sample=" + sample + " pitch_keycenter=64\n"
                                       "<group> group_label=Short\n<region> sample=" + sample + " pitch_keycenter=64 end=2000\n"));

    WriteHeldNote ("Played");

    const auto peak = [&] (const char* group)
    {
        const juce::String patch = "\"Played\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
                                   "   host 5 : Chain\n   {\n   }\n   host 6 : Lua\n   {\n      file : \"Generator.lua\"\n   }\n"
                                   "   host 7 : Sampler\n   {\n      file : \"" + bank.getFullPathName() + "\"\n      layer0 :\n      {\n"
                                   "         group : \"" + group + "\"\n      }\n   }\n}\n";
        EXPECT_TRUE (folder.getChildFile ("Played.patch").replaceWithText (patch));
        EXPECT_EQ (RunOfflineHost (Path ("silence.wav"), { "--patch", Path ("Played.patch"), "--out", Path ("out.wav") }), "");
        const auto out = Output ("out.wav");
        return out.empty() ? 0.0 : AudioMeasurement::Peak (out.data(), (int) out.size());
    };
    const double whole = peak ("Whole"), cut = peak ("Short");
    RecordProperty ("peak_db_whole", juce::String (AudioMeasurement::Db (whole), 1).toStdString());
    RecordProperty ("peak_db_short", juce::String (AudioMeasurement::Db (cut), 1).toStdString());
    ASSERT_GT (AudioMeasurement::Db (whole), -60.0);
    EXPECT_NEAR (AudioMeasurement::Db (cut / whole), 0.0, 1.0);
    EXPECT_LT (AudioMeasurement::Db (cut), -3.0);
}

TEST_F (SamplerOffline, TrackedNotesPlayAtTheirPitchAndTheStateBringsTheBankBack)
{
    ASSERT_TRUE (WritePluckBankPatch (folder.getChildFile ("plucks.patch")));
    // The phrase: single notes across the bank's range, each damped before the next.
    PluckedGuitar guitar (rate, 7);
    double onset = 0.3;
    for (const int key : { 45, 50, 57, 62, 69, 55 })
    {
        PluckedNote note;
        note.onset = onset;
        note.duration = 0.9;
        note.pitch = key;
        guitar.Add (note);
        onset += 1.1;
    }
    const PluckedRecording phrase = guitar.PlayScaledTo (onset + 1.0, 0.5);
    ASSERT_TRUE (WriteFixtureRecording (folder, "phrase", phrase.mono, rate, phrase.truth));
    const auto run = [this] (const juce::StringArray& options) { return RunOfflineHost (Path ("phrase.wav"), options); };

    ASSERT_EQ (run ({ "--patch", Path ("plucks.patch"), "--out", Path ("out.wav"), "--save-state", Path ("saved.state") }), "");
    const auto out = Output ("out.wav");
    ASSERT_FALSE (out.empty());
    // The notes as played: the chain sends no MIDI, so the tracked notes are heard in the sampler's output only.
    for (const auto& note : phrase.truth)
    {
        const int count = (int) ((note.offset - note.onset - 0.3) * rate);
        EXPECT_NEAR (CentsFromKey (out, note.onset + 0.2, count, note.key), 0.0, 5.0)
            << "key " << note.key << " at " << note.onset << " s";
    }

    // The string is damped at the note's end; its tracked note ends soon after, and 100 ms later the sampler is quiet.
    const double quiet = phrase.truth.back().offset + 0.2;
    ASSERT_LT (quiet * rate, (double) out.size());
    const auto tail = (int) (out.size() - (size_t) (quiet * rate));
    EXPECT_LT (AudioMeasurement::Db (AudioMeasurement::Peak (out.data() + (size_t) (quiet * rate), tail)), -80.0);

    ASSERT_EQ (run ({ "--load-state", Path ("saved.state"), "--out", Path ("restored.wav") }), "");
    const auto restored = Output ("restored.wav");
    ASSERT_EQ (restored.size(), out.size());
    const double level = AudioMeasurement::Rms (out.data(), (int) out.size());
    EXPECT_GT (AudioMeasurement::Db (level), -100.0);
    EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (restored.data(), (int) restored.size()) / level), 0.0, 1.0);

    // A tracked note's level follows the pressure the tracker measured, which no independent answer gives (and the
    // patch with its input silenced plays digital silence, which bounds nothing). But a voice's amplitude is the
    // square of its PRESSURE: with that knob at half its travel every note, whatever its pressure, plays
    // 40 log10(1/2) = -12.04 dB under the same note of the patch as saved. A knob that does not reach the voices, a
    // law other than the square, or a note that is not played fails this.
    const juce::File patch = folder.getChildFile ("plucks.patch");
    ASSERT_TRUE (patch.replaceWithText (patch.loadFileAsString().replace ("layer0 :", "pressure : 0.25\n      layer0 :")));
    ASSERT_EQ (run ({ "--patch", patch.getFullPathName(), "--out", Path ("half.wav") }), "");
    const auto half = Output ("half.wav");
    ASSERT_EQ (half.size(), out.size());
    for (const auto& note : phrase.truth)
    {
        const auto from = (size_t) ((note.onset + 0.2) * rate);
        const int count = (int) ((note.offset - note.onset - 0.3) * rate);
        const double full = AudioMeasurement::Rms (out.data() + from, count);
        EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (half.data() + from, count) / full), -12.04, 0.2)
            << "key " << note.key << " at " << note.onset << " s";
    }
}
