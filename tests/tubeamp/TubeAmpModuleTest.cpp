/*
 * Checks the amp as a module: gains, block layouts, saved state, distortion, knob changes and
 * allocations. Most tests push sines through an AmpRig, which owns a processor with its api and
 * filters left and right in place, block by block; comparisons use a second rig with the same
 * history. The last test leaves the module out and runs the AmpSetup chain directly, applying the
 * module's input gain itself to measure what folds back.
 */
#include "dsp/effects/AmpSetup.h"
#include "modules/effects/tubeamp/PreAmpModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;

    // The initialisers depend on the order of the members: processor takes api, and module is a
    // reference into processor, so api has to stay first and module after processor.
    struct AmpRig
    {
        AmpRig()
        {
            processor.PrepareModule ((int) rate, blockSize);
            block.GetStereo();
        }

        void Set (int32_t index, float value) { module.SetParameterValue (index, value); }

        // Left and right through the node in blocks.
        void Run (std::vector<float>& left, std::vector<float>& right)
        {
            // Works in place and on whole blocks only: a remainder shorter than blockSize stays
            // unprocessed. The right vector must be at least as long as the left, whose size alone
            // sets the loop. Filter state carries over from block to block and from call to call.
            for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
            {
                auto* stereo = block.GetStereo();
                std::memcpy (stereo->left, left.data() + start, sizeof (float) * blockSize);
                std::memcpy (stereo->right, right.data() + start, sizeof (float) * blockSize);
                processor.ProcessBlock (block, &frame, &extra);
                std::memcpy (left.data() + start, stereo->left, sizeof (float) * blockSize);
                std::memcpy (right.data() + start, stereo->right, sizeof (float) * blockSize);
            }
        }

        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (processor.SaveState (writer, nullptr, false));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        CabledModuleAPI api { host };
        TubeAmpProcessor processor { api, host, LoadData {} };
        PreAmpModule& module = processor.GetPreAmp();
        AudioBlock block { AudioBlock::stereo, blockSize };
        SkelmorFrame frame;
        bool extra = false;
    };

    // Parses settings given as text into LoadData. The text and the pool handed to the parser are
    // members, so they live as long as the parsed state does.
    struct SavedState
    {
        // The lines must end in a newline, or the closing brace would join the last setting.
        explicit SavedState (const std::string& lines) : text ("host 6 : Tube Amp\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    std::vector<float> Sine (double amplitude, double frequency, int blocks)
    {
        std::vector<float> s ((size_t) (blocks * blockSize));
        AudioMeasurement::FillSine (s.data(), (int) s.size(), amplitude, frequency, rate);
        return s;
    }
}

TEST (TubeAmpModule, GainsAroundTheChainsFollowDriveAndEightChannelsGetOnlyThem)
{
    // The input gains follow 1 + 100 · drive³: at 0.5 that is 1 + 12.5 = 13.5. The output gain
    // falls as the input gain grows, yet their product still rises, at 0.5 to 13.5 · 0.0048624 =
    // 0.065642.
    struct Row { float drive; double in, out, product; };
    const Row table[] = { { 0.0f, 1.0, 0.042642, 0.042642 }, { 0.25f, 2.5625, 0.016947, 0.043426 },
                          { 0.5f, 13.5, 0.0048624, 0.065642 }, { 0.75f, 43.1875, 0.0042515, 0.18361 },
                          { 1.0f, 101.0, 0.0042500, 0.42925 } };
    for (const Row& row : table)
    {
        const float in = PreAmpModule::InputGain (row.drive), out = PreAmpModule::OutputGain (in);
        EXPECT_NEAR (in, row.in, 1e-5 * row.in) << row.drive;
        EXPECT_NEAR (out, row.out, 5e-5 * row.out) << row.drive;

        AmpRig rig;
        rig.Set (PreAmpModule::driveParameter, row.drive);
        AudioBlock block (AudioBlock::eightChannels, blockSize);
        auto* plane = block.EightChannelPlane();
        for (int p = 0; p < MultiChannelBuffer::pairCount; ++p)
        {
            plane->pairs[p].count = blockSize;
            for (int i = 0; i < blockSize; ++i)
            {
                // Left ramps grow with the pair number and right ramps are negative, so swapped
                // sides or left channels would show. The first pair's left side ends at 1.28,
                // above full scale, and must still come out merely scaled. Starting at i + 1 keeps
                // the relative tolerance above 0.
                plane->pairs[p].left[i] = 0.01f * (float) (i + 1) * (float) (p + 1);
                plane->pairs[p].right[i] = -0.003f * (float) (i + 1);
            }
        }
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        EXPECT_EQ (rig.frame.flags & 1, 1);
        for (int p = 0; p < MultiChannelBuffer::pairCount; ++p)
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_NEAR (plane->pairs[p].left[i], 0.01 * (i + 1) * (p + 1) * row.product, 5e-5 * 0.01 * (i + 1) * (p + 1) * row.product);
                ASSERT_NEAR (plane->pairs[p].right[i], -0.003 * (i + 1) * row.product, 5e-5 * 0.003 * (i + 1) * row.product);
            }
    }
}

TEST (TubeAmpModule, SixStringsPassAndMonoUsesTheLeftChainOnly)
{
    AmpRig rig;
    AudioBlock strings (AudioBlock::sixStrings, blockSize);
    strings.ownedStringPlane = std::make_unique<StringBuffer>();
    strings.stringPlane = strings.ownedStringPlane.get();
    auto* bytes = reinterpret_cast<unsigned char*> (strings.stringPlane);
    // Marks every seventh byte with the low byte of its index, so the comparison after the block
    // covers a buffer that is not all zeros.
    for (size_t i = 0; i < sizeof (StringBuffer); i += 7)
        bytes[i] = static_cast<unsigned char> (i);
    std::vector<unsigned char> before (bytes, bytes + sizeof (StringBuffer));
    rig.processor.ProcessBlock (strings, &rig.frame, &rig.extra);
    EXPECT_EQ (std::memcmp (before.data(), bytes, before.size()), 0);
    EXPECT_EQ (rig.frame.flags & 1, 1);

    // A mono block runs only through the left chain: afterwards the right side plays as in a fresh amp.
    AmpRig fresh;
    AudioBlock mono (AudioBlock::mono, blockSize);
    AudioMeasurement::FillSine (mono.GetMono()->samples, blockSize, 0.3, 440.0, rate);
    rig.processor.ProcessBlock (mono, &rig.frame, &rig.extra);
    EXPECT_GT (AudioMeasurement::Rms (mono.GetMono()->samples, blockSize), 1e-4);
    auto left = Sine (0.2, 300.0, 4), right = Sine (0.2, 300.0, 4);
    auto freshLeft = left, freshRight = right;
    rig.Run (left, right);
    fresh.Run (freshLeft, freshRight);
    // Exact equality holds because both right chains do the same arithmetic from the same state;
    // neither the string block nor the mono block may have touched it. The left side differs
    // because its chain still carries the mono block.
    EXPECT_EQ (right, freshRight);
    EXPECT_NE (left, freshLeft);
}

TEST (TubeAmpModule, StateTextAndBinaryState)
{
    AmpRig rig;
    EXPECT_EQ (rig.processor.GetDisplayName(), "Tube Amp");
    const std::string saved = rig.Saved();
    EXPECT_NE (saved.find ("drive : 0.50\nbass : 0.50\nmid : 0.50\ntreble : 0.50\n"), std::string::npos) << saved;

    // One case a line: 1.7 is clamped to 1, -3 to 0, 0.25 is taken as it is, x is no number and
    // leaves the default 0.5, and the unknown volume does not disturb the rest. The order differs
    // from the saved one on purpose of the check, so keys have to be matched by name.
    SavedState state ("bass : 1.7\ntreble : -3\nmid : 0.25\ndrive : x\nvolume : 0.9\n");
    CabledModuleAPI api (host);
    TubeAmpProcessor loaded (api, host, state.data);
    auto& amp = loaded.GetPreAmp();
    EXPECT_FLOAT_EQ (amp.GetParameterValue (PreAmpModule::bassParameter, false), 1.0f);
    EXPECT_FLOAT_EQ (amp.GetParameterValue (PreAmpModule::trebleParameter, false), 0.0f);
    EXPECT_FLOAT_EQ (amp.GetParameterValue (PreAmpModule::midParameter, false), 0.25f);
    EXPECT_FLOAT_EQ (amp.GetParameterValue (PreAmpModule::driveParameter, false), 0.5f);

    const float values[4] = { 0.2f, 0.4f, 0.6f, 0.8f };
    // The size is in bytes: four floats in the order of the parameter indices make 16. With 12 the
    // load is refused, and parameter 0 keeps its 0.2 instead of taking 0.9.
    EXPECT_TRUE (rig.module.LoadBinaryState (values, 16));
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (rig.module.GetParameterValue (i, false), values[i]);
    const float other[3] = { 0.9f, 0.9f, 0.9f };
    EXPECT_FALSE (rig.module.LoadBinaryState (other, 12));
    EXPECT_FLOAT_EQ (rig.module.GetParameterValue (0, false), 0.2f);
}

TEST (TubeAmpModule, DistortionRisesWithDrive)
{
    // Below any ratio of amplitudes, so the first drive setting passes and each later one must
    // exceed the one before.
    double last = -1.0;
    for (const float drive : { 0.0f, 0.5f, 0.75f, 1.0f })
    {
        AmpRig rig;
        rig.Set (PreAmpModule::driveParameter, drive);
        const int count = 1 << 14;
        const double f = 64.0 * rate / count * 16.0;   // 750 Hz, on a bin
        auto left = std::vector<float> ((size_t) (count + 8192)), right = left;
        AudioMeasurement::FillSine (left.data(), (int) left.size(), 0.1, f, rate);
        right = left;
        rig.Run (left, right);
        // Skips the first 8192 samples, where the chain still settles. The 16384 + 8192 samples
        // make 192 whole blocks, so Run reaches the end of the measured stretch.
        const float* steady = left.data() + 8192;
        const double h1 = AudioMeasurement::GoertzelAmplitude (steady, count, f, rate);
        double harmonics = 0.0;
        // Harmonics 2 to 6 of f lie between 6 and 18 kHz, under the 24 kHz Nyquist limit. The
        // distortion is the root of their summed squares over the fundamental.
        for (int k = 2; k <= 6; ++k)
            harmonics += std::pow (AudioMeasurement::GoertzelAmplitude (steady, count, k * f, rate), 2.0);
        const double thd = std::sqrt (harmonics) / h1;
        EXPECT_GT (thd, last) << drive;
        last = thd;
    }
    EXPECT_GT (last, 0.1);
}

TEST (TubeAmpModule, ToneKnobsChangeTheNextBlockAndTheAudioThreadNeverAllocates)
{
    AmpRig changed, steady;
    auto a = Sine (0.2, 200.0, 1), b = a;
    auto c = a, d = a;
    changed.Run (a, b);
    steady.Run (c, d);
    // Equal output after one block shows that both amps hold the same state, so a later difference
    // can come only from the two knobs.
    EXPECT_EQ (a, c);

    changed.Set (PreAmpModule::bassParameter, 1.0f);
    changed.Set (PreAmpModule::trebleParameter, 0.0f);
    a = Sine (0.2, 200.0, 1);
    b = a;
    c = a;
    d = a;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        changed.Run (a, b);
        steady.Run (c, d);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (std::abs (AudioMeasurement::Rms (a.data(), blockSize) - AudioMeasurement::Rms (c.data(), blockSize)), 1e-4);

    // A new rate brings fresh chains, taken at the next block without allocating there.
    changed.module.Prepare (false, 44100, blockSize);
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        // Run works in place, so the input here is the previous output; that is enough for a check
        // that the new chains give finite samples.
        changed.Run (a, b);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    for (const float v : a)
        ASSERT_TRUE (std::isfinite (v));
}

// What the drive stage folds back below Nyquist, against the fundamental, for a guitar-level sine (peak 0.25) at
// DRIVE 0.25, 0.5 and 1 and 1, 2.5 and 5 kHz, at both rates: at most -60 dB up to 2.5 kHz at DRIVE 0.5, with a
// margin. Prints the whole table.
TEST (TubeAmp, DriveFoldsLittleBackBelowNyquist)
{
    // This rate hides the file's 48 kHz constant inside the loops.
    for (const double rate : { 44100.0, 48000.0 })
        for (const float drive : { 0.25f, 0.5f, 1.0f })
            for (const double hertz : { 1000.0, 2500.0, 5000.0 })
            {
                AmpSetup chain (rate);
                const int count = 1 << 15, settle = (int) rate;
                // Moves the tone onto the nearest bin: 2500 Hz at 48 kHz is bin 1706.67, so bin
                // 1707 gives about 2500.49 Hz.
                const double fundamental = std::round (hertz * count / rate) * rate / count;
                std::vector<float> tone ((size_t) (count + settle)), result (tone.size());
                // The chain has no drive of its own here, so the tone is scaled beforehand: at
                // DRIVE 0.5 its peak is 0.25 · 13.5 = 3.375.
                AudioMeasurement::FillSine (tone.data(), (int) tone.size(), 0.25 * PreAmpModule::InputGain (drive),
                                            fundamental, rate);
                chain.Process (tone.data(), result.data(), (int) tone.size());
                auto power = AudioMeasurement::PowerSpectrum (result.data() + settle, count);
                // Below 50 Hz, under the input high-pass, lies the slow wander of the triode's bias, not folding.
                std::fill_n (power.begin(), (size_t) (50.0 * count / rate) + 1, 0.0);
                const auto bin = (size_t) std::lround (fundamental * count / rate);
                // The fundamental's power spreads into the neighbouring bins, so the reference
                // takes all three.
                const double line = power[bin - 1] + power[bin] + power[bin + 1];
                const double folded = AudioMeasurement::PowerOutsideHarmonics (power, rate, fundamental, 3);
                const double db = 10.0 * std::log10 (folded / line);
                std::printf ("aliasing at %.0f Hz, DRIVE %.2f, %.0f Hz: %.1f dB\n", rate, (double) drive, hertz, db);
                // Only four of the nine combinations at each rate have a limit; DRIVE 1 and 5 kHz
                // are just printed.
                if (drive <= 0.5f && hertz <= 2500.0)
                {
                    EXPECT_LT (db, -62.0) << rate << " Hz, DRIVE " << drive << ", " << hertz << " Hz";
                }
            }
}
