#include "modules/synths/ported/PianoEngine.h"
#include "modules/synths/ported/mdaEPiano.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr double heldSeconds = 1.6;
    constexpr int keys[] = { 28, 40, 52, 64, 76, 88 };
    constexpr float strikes[] = { 40.0f, 127.0f };

    double KeyHertz (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

    double CentsFromKey (std::span<const float> sound, int key)
    {
        const double hertz = KeyHertz (key);
        return 1200.0 * std::log2 (AudioMeasurement::ToneFrequency (sound.data(), (int) sound.size(), hertz, rate) / hertz);
    }

    struct Instrument
    {
        const char* name;
        const char* state;
    };
}

// Each pitched instrument at keys across its range, softly and at full strike: the sounding fundamental against
// 440 Hz · 2^((key − 69) / 12), and the hardest strike leaves a decibel of headroom.
TEST (InstrumentTuning, EveryKeySoundsAtItsEqualTemperedPitch)
{
    // Each with its deliberate detuning (random, stretch, vibrato, the organ's scanner and rotary Doppler) at zero and
    // its FM and second oscillator silent, so that one line stands at the fundamental; the tonewheel organ's gears
    // and the combo organ's dividers keep within a cent. Every knob of the DX10 and JX10 is written, as a patch
    // should.
    const Instrument instruments[] = {
        { "MDA Piano", "program : \"Plain\"\n" },
        { "MDA E-Piano", "random detuning : 0\n"},
        { "DX10 FM Synth",
          "attack : 0\ndecay : 0.7\nrelease : 0.4\ncoarse : 0.23\nfine : 0.184\nmod init : 0\nmod dec : 0.474\n"
          "mod sus : 0\nmod rel : 0.8\nmod vel : 0\nvibrato : 0\noctave : 0.5\nfinetune : 0.5\nwaveform : 0.428\n"
          "mod thru : 0\nlfo rate : 0.5\n" },
        { "JX10 AM Synth",
          "osc mix : 0\nosc tune : 0.5\nosc fine : 0.5\nglide : 0\nglide rate : 0.35\nglide bend : 0.5\n"
          "vcf freq : 0.6\nvcf reso : 0\nvcf env : 0.5\nvcf lfo : 0\nvcf vel : 0.5\nvcf att : 0\nvcf dec : 0.35\n"
          "vcf sus : 1\nvcf rel : 0.25\nenv att : 0\nenv dec : 0.5\nenv sus : 1\nenv rel : 0.3\nlfo rate : 0.81\n"
          "vibrato : 0.5\nnoise : 0\noctave : 0.5\ntuning : 0.5\n" },
        { "Organ", "scanner : 0\nrotary : 0\n" },
        { "Organ", "scanner : 0\nrotary : 0\nmodel : 1\n" },
    };
    for (const auto& instrument : instruments)
        for (const int key : keys)
            for (const float strike : strikes)
            {
                SCOPED_TRACE (testing::Message() << instrument.name << " key " << key << " strike " << strike);
                const SynthState state (instrument.state);
                SynthRig rig (instrument.name, state.data, rate);
                const int blocks = (int) (heldSeconds * rate / SynthRig::blockSize);
                rig.Play (SynthRig::HeldNote (7001, key, (float) key, strike, 0, blocks - 1), 0, blocks);
                const auto sound = rig.Segment (0.3, heldSeconds - 0.3);
                const double peak = std::max (AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size()),
                                              AudioMeasurement::Peak (rig.Right().data(), (int) rig.Right().size()));
                ASSERT_GT (AudioMeasurement::Rms (sound.data(), (int) sound.size()), 1e-4);
                EXPECT_NEAR (CentsFromKey (sound, key), 0.0, 1.0);
                EXPECT_LE (AudioMeasurement::Db (peak), -1.0);
            }
}

// The hardest strike of every key of the piano and the electric piano, in every program, peaks at or below −1 dBFS.
TEST (InstrumentTuning, TheHardestStrikeLeavesADecibelOfHeadroom)
{
    struct Keyboard
    {
        const char* name;
        std::vector<std::string> programs;
    };
    std::vector<Keyboard> keyboards { { "MDA Piano", {} }, { "MDA E-Piano", {} } };
    for (const auto& program : PianoEngine().programs)
        keyboards[0].programs.emplace_back (program.programName);
    for (const auto& program : mdaEPiano().programs)
        keyboards[1].programs.emplace_back (program.programName);

    for (const auto& keyboard : keyboards)
        for (const auto& program : keyboard.programs)
        {
            double loudest = 0.0;
            int loudestKey = 0;
            for (int key = 21; key <= 108; ++key)
            {
                const SynthState state ("program : \"" + program + "\"\n");
                SynthRig rig (keyboard.name, state.data, rate);
                const int blocks = (int) (0.6 * rate / SynthRig::blockSize);
                rig.Play (SynthRig::HeldNote (7001, key, (float) key, 127.0f, 0, blocks - 1), 0, blocks);
                const double peak = std::max (AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size()),
                                              AudioMeasurement::Peak (rig.Right().data(), (int) rig.Right().size()));
                if (peak > loudest)
                {
                    loudest = peak;
                    loudestKey = key;
                }
            }
            EXPECT_LE (AudioMeasurement::Db (loudest), -1.0) << keyboard.name << " " << program << " key " << loudestKey;
        }
}
