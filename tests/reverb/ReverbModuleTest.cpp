#include "modules/effects/reverb/ReverbModule.h"
#include "modules/effects/reverb/RoomResponse.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    constexpr int host = 9;
    constexpr int blockSize = 128;

    // The engine's format as the module API reports it; rate 0 is an engine that has not started.
    class EngineAPI : public CabledModuleAPI
    {
    public:
        explicit EngineAPI (int engineRate) : CabledModuleAPI (host), rate (engineRate) {}
        // Fills in both values even at rate 0; only the returned false tells the caller that there
        // is no running engine.
        bool GetAudioFormat (int& r, int& b) override
        {
            r = rate;
            b = blockSize;
            return rate > 0;
        }
        int rate;
    };

    // Keeps the text, the node pool and the parsed tree together. The parser is given the text's
    // bytes and the pool's address, so this object should outlive the construction of the rig that
    // reads its state.
    struct SavedState
    {
        // The lines go inside a "host 9 : Reverb" node and must end with a newline, or the closing
        // brace would land on the last value's line.
        explicit SavedState (const std::string& lines) : text ("host 9 : Reverb\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        // Declared ahead of the pool and data because members are initialised in declaration order
        // and the constructor parses straight out of this string.
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    struct ReverbRig
    {
        // With rate 0 PrepareModule is skipped, which leaves the processor built but unprepared
        // until a test prepares it itself.
        explicit ReverbRig (int rate = 44100, const LoadData& state = LoadData {})
            : api (rate), processor (api, host, state)
        {
            if (rate > 0)
                processor.PrepareModule (rate, blockSize);
        }

        // Stereo in, stereo out, block by block.
        void Run (std::vector<float>& left, std::vector<float>& right, int length = blockSize)
        {
            AudioBlock block (AudioBlock::stereo, length);
            // Only whole blocks are processed, and a shorter remainder stays as it was. The bound
            // looks at left alone, so right must be at least as long.
            for (size_t start = 0; start + static_cast<size_t> (length) <= left.size(); start += static_cast<size_t> (length))
            {
                auto* stereo = block.GetStereo();
                std::memcpy (stereo->left, left.data() + start, sizeof (float) * static_cast<size_t> (length));
                std::memcpy (stereo->right, right.data() + start, sizeof (float) * static_cast<size_t> (length));
                processor.ProcessBlock (block, &frame, &extra);
                // The output is read through a new GetStereo() call instead of the pointer taken
                // before ProcessBlock, so it comes from whatever buffer the block holds
                // afterwards. It overwrites the input vectors, and tests that need the input keep
                // a copy.
                std::memcpy (left.data() + start, block.GetStereo()->left, sizeof (float) * static_cast<size_t> (length));
                std::memcpy (right.data() + start, block.GetStereo()->right, sizeof (float) * static_cast<size_t> (length));
            }
        }

        // Saves into a byte buffer and formats that as indented text, the form the tests search
        // and SavedState can parse again.
        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (processor.SaveState (writer, nullptr, false));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        float Knob (int32_t index) { return module.GetParameterValue (index, false); }

        // The order matters: the processor is constructed with a reference to the API, and the
        // module reference is taken from the processor, so each must exist before the next.
        EngineAPI api;
        ReverbProcessor processor;
        ReverbModule& module = processor.GetReverb();
        SkelmorFrame frame;
        bool extra = false;
    };

    // The generator is seeded by the caller, so the same arguments give the same samples. Left and
    // right use different seeds, which lets a channel swap show up.
    std::vector<float> Noise (size_t length, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<float> x (length);
        for (auto& v : x)
            v = uniform (random);
        return x;
    }
}

TEST (ReverbModuleTest, NewModuleHasTheDefaultRoomAndSavesIt)
{
    ReverbRig rig;
    EXPECT_EQ (rig.module.GetSeed(), RoomSeed::kDefault);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::sizeParameter), 0.38f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::dampingParameter), 0.48f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::reflectionParameter), 0.63f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 0.5f);
    // The default seed carries 38, 48 and 63 in its size, damping and reflection fields. The knobs
    // show them as hundredths, and the length is 38 * 512 = 19456 samples.
    EXPECT_EQ (rig.module.GetResponseLength(), 19456);
    const std::string saved = rig.Saved();
    EXPECT_NE (saved.find ("seed : 2751769258435193524\n"), std::string::npos) << saved;
    // Only the first two decimals are matched, so further digits in the saved value are accepted.
    EXPECT_NE (saved.find ("drywet : 0.50"), std::string::npos) << saved;
    EXPECT_EQ (rig.processor.GetDisplayName(), "Reverb");
}

TEST (ReverbModuleTest, MixZeroIsExactAndMixOneIsTheConvolutionAlone)
{
    ReverbRig dryRig;
    dryRig.module.SetParameterValue (ReverbModule::mixParameter, 0.0f);
    auto left = Noise (blockSize * 40, 1), right = Noise (blockSize * 40, 2);
    const auto inLeft = left, inRight = right;
    dryRig.Run (left, right);
    EXPECT_EQ (left, inLeft);
    EXPECT_EQ (right, inRight);

    ReverbRig wetRig;
    wetRig.module.SetParameterValue (ReverbModule::mixParameter, 1.0f);
    // The vectors still hold the dry input here because mix 0 returned it bit for bit. If the two
    // checks above fail, this comparison starts from the wrong input as well.
    wetRig.Run (left, right);
    juce::AudioBuffer<float> room;
    GenerateRoomResponse (RoomSeed::kDefault, room);
    // The reference gets the same room, rate and block size as the rig, so its output can be
    // compared with ASSERT_EQ and no tolerance.
    ConvolverProcessor reference (&room, 44100);
    reference.setPlayConfigDetails (2, 2, 44100.0, blockSize);
    reference.prepareToPlay (44100.0, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.copyFrom (0, 0, inLeft.data() + b * blockSize, blockSize);
        block.copyFrom (1, 0, inRight.data() + b * blockSize, blockSize);
        reference.processBlock (block, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            // ASSERT ends the test at the first differing sample; with EXPECT one early error
            // could print up to 40 * 128 * 2 = 10240 failures.
            ASSERT_EQ (left[static_cast<size_t> (b * blockSize + i)], block.getSample (0, i));
            ASSERT_EQ (right[static_cast<size_t> (b * blockSize + i)], block.getSample (1, i));
        }
    }
}

TEST (ReverbModuleTest, WetResponseIsSixtyDecibelsDownAtItsEnd)
{
    ReverbRig rig;
    rig.module.SetParameterValue (ReverbModule::mixParameter, 1.0f);
    // 19456 is 152 blocks of 128, and four more let the tail run out. The total must stay a
    // multiple of the block size, since Run skips a partial block.
    const size_t length = 19456 + 4 * blockSize;
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    // A single unit sample with the mix fully wet makes the output the room's response itself.
    left[0] = right[0] = 1.0f;
    rig.Run (left, right);
    float peak = 0.0f, end = 0.0f;
    for (size_t i = 0; i < length; ++i)
    {
        peak = std::max (peak, std::abs (left[i]));
        // The window opens 512 samples before the response ends and also covers the 512 after it.
        // Its largest value must be below a thousandth of the peak, which is what -60 dB means for
        // amplitudes.
        if (i >= 19456 - 512)
            end = std::max (end, std::abs (left[i]));
    }
    EXPECT_LT (20.0 * std::log10 (end / peak), -60.0);
}

TEST (ReverbModuleTest, SeedsByNameAndByKnobs)
{
    ReverbRig rig;
    rig.module.LoadFile ("12345");
    // A name made of digits is taken as the seed. 12345 leaves the size byte at 0, which counts as
    // 1 and gives the shortest room, 512 samples.
    EXPECT_EQ (rig.module.GetResponseLength(), 512);
    std::vector<float> left (blockSize), right (blockSize);
    rig.Run (left, right);
    EXPECT_EQ (rig.module.GetSeed(), 12345u);
    EXPECT_NE (rig.Saved().find ("seed : 12345\n"), std::string::npos);

    rig.module.LoadFile ("");
    rig.Run (left, right);
    EXPECT_EQ (rig.module.GetSeed(), 0u);

    rig.module.SetParameterValue (ReverbModule::sizeParameter, 0.2f);
    rig.module.SetParameterValue (ReverbModule::dampingParameter, 0.7f);
    rig.module.SetParameterValue (ReverbModule::reflectionParameter, 1.0f);
    // This name builds a seed from the knobs instead of opening a file: 0.2, 0.7 and 1.0 become
    // the fields 20, 70 and 100, and the length 20 * 512 = 10240. The path stays empty because no
    // file is in use.
    rig.module.LoadFile ("./Custom Room Reverb");
    rig.Run (left, right);
    const uint64_t seed = rig.module.GetSeed();
    EXPECT_EQ (RoomSeed::Size (seed), 20u);
    EXPECT_EQ (RoomSeed::Damping (seed), 70u);
    EXPECT_EQ (RoomSeed::Reflections (seed), 100u);
    EXPECT_EQ (rig.module.GetResponseLength(), 20 * 512);
    EXPECT_TRUE (rig.module.currentPath.isEmpty());
}

TEST (ReverbModuleTest, SetParameterValueReachesTheKnobItNames)
{
    ReverbRig rig;
    // Raw indices are used on purpose of pinning the numbering: 0 is the mix and 3 the damping.
    // The mix is read again after the damping changes to show that the second call left it alone.
    rig.module.SetParameterValue (0, 0.7f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 0.7f);
    rig.module.SetParameterValue (3, 0.2f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::dampingParameter), 0.2f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 0.7f);
    // Values above the range are clamped, so 3.0 reads back as 1.0.
    rig.module.SetParameterValue (0, 3.0f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 1.0f);
}

TEST (ReverbModuleTest, BinaryStates)
{
    {
        ReverbRig rig;
        // Three bytes after the tag are too few for the eight-byte seed. The record is still
        // accepted, but seed and mix both come out as 0 and the bytes 1, 2, 3 are not used.
        const uint8_t bytes[] { 'e', 1, 2, 3 };
        EXPECT_TRUE (rig.module.LoadBinaryState (bytes, 4));
        EXPECT_EQ (rig.module.GetResponseLength(), 512);
        EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 0.0f);
        std::vector<float> left (blockSize), right (blockSize);
        rig.Run (left, right);
        EXPECT_EQ (rig.module.GetSeed(), 0u);
    }
    {
        ReverbRig rig;
        // The full record is 13 bytes: the tag at 0, the seed at 1 to 8 and the mix as a float at
        // 9 to 12, both in the machine's own byte order.
        uint8_t bytes[13] { 'e' };
        // Size 3 sits in the top byte, giving 3 * 512 = 1536 samples and a size knob of 0.03; the
        // 77 only fills low bits.
        const uint64_t seed = (uint64_t { 3 } << 56) | 77;
        const float mix = 0.25f;
        std::memcpy (bytes + 1, &seed, 8);
        std::memcpy (bytes + 9, &mix, 4);
        EXPECT_TRUE (rig.module.LoadBinaryState (bytes, 13));
        EXPECT_EQ (rig.module.GetResponseLength(), 3 * 512);
        EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 0.25f);
        EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::sizeParameter), 0.03f);
    }
    {
        // A path record without its terminating zero ends at the record's end.
        ReverbRig rig;
        const uint8_t bytes[] { 'd', '/', 'n', 'o', 'w', 'h', 'e', 'r', 'e' };
        // Loading reports true although no file could be opened. The path stays empty and the
        // default room remains; only the empty record below is refused.
        EXPECT_TRUE (rig.module.LoadBinaryState (bytes, sizeof bytes));
        EXPECT_TRUE (rig.module.currentPath.isEmpty());
        EXPECT_EQ (rig.module.GetResponseLength(), 19456);
        EXPECT_FALSE (rig.module.LoadBinaryState (bytes, 0));
    }
}

TEST (ReverbModuleTest, StateIsReadWithoutARunningEngineAndBuiltOnceItRuns)
{
    // The seed is written as a signed number, so -1 stands for all 64 bits set. Its size field is
    // 255, which the knob limits to 1.0 while the length still uses the whole field: 255 * 512 =
    // 130560.
    SavedState state ("seed : -1\ndrywet : 1.0\n");
    ReverbRig rig (0, state.data);
    EXPECT_EQ (rig.module.GetSeed(), ~uint64_t { 0 });
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::sizeParameter), 1.0f);
    EXPECT_FLOAT_EQ (rig.Knob (ReverbModule::mixParameter), 1.0f);
    EXPECT_EQ (rig.module.GetResponseLength(), 130560);
    EXPECT_NE (rig.Saved().find ("seed : -1\n"), std::string::npos);

    // No processor yet: blocks pass.
    std::vector<float> left (blockSize, 0.0f), right (blockSize, 0.0f);
    left[0] = right[0] = 1.0f;
    rig.Run (left, right);
    EXPECT_EQ (left[0], 1.0f);

    // The rate comes from the argument here; the API goes on reporting a stopped engine. The seed
    // read from the state must survive until this point for the room to be built from it.
    rig.processor.PrepareModule (48000, blockSize);
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    left[0] = right[0] = 1.0f;
    rig.Run (left, right);
    EXPECT_NE (left[0], 1.0f);
    EXPECT_EQ (rig.module.GetSeed(), ~uint64_t { 0 });
}

TEST (ReverbModuleTest, BlocksOfAnotherLengthPass)
{
    ReverbRig rig;
    // The rig is prepared for 128 samples, so blocks of 64 come back untouched even at the default
    // mix of 0.5.
    auto left = Noise (64 * 4, 5), right = Noise (64 * 4, 6);
    const auto inLeft = left;
    rig.Run (left, right, 64);
    EXPECT_EQ (left, inLeft);
}

TEST (ReverbModuleTest, SwappingRoomsOnTheAudioThreadNeitherAllocatesNorFrees)
{
    ReverbRig rig;
    std::vector<float> left (blockSize, 0.1f), right (blockSize, 0.1f);
    // One block runs before the counting starts, so whatever the first block allocates is not
    // charged to a room change.
    rig.Run (left, right);
    for (const char* seed : { "12345", "2751769258435193524", "99" })
    {
        rig.module.LoadFile (seed);
        AudioBlock block (AudioBlock::stereo, blockSize);
        block.GetStereo()->left[0] = 1.0f;
        // LoadFile and the block's construction come before the reset. What is counted is the 100
        // ProcessBlock calls, during which the new room is taken over and the old one given up.
        AudioThreadAllocations::Reset();
        {
            AudioThreadAllocations::ScopedAudioThread audio;
            for (int b = 0; b < 100; ++b)
                rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << seed;
    }
}

TEST (ReverbModuleTest, FilesBecomeCurrentOnlyWhenTheyDecode)
{
    TempFolder folder;
    ReverbRig rig;
    const juce::File text = folder.GetChild ("notes.wav");
    // The extension says WAV but the content does not decode, so neither the path nor the default
    // room may change.
    text.replaceWithText (juce::String::repeatedString ("not audio at all ", 100));
    rig.module.LoadFile (text.getFullPathName().toStdString());
    EXPECT_TRUE (rig.module.currentPath.isEmpty());
    EXPECT_EQ (rig.module.GetResponseLength(), 19456);

    const juce::File wav = folder.GetChild ("hall.wav");
    {
        juce::WavAudioFormat format;
        // The writer takes ownership of the released stream. Its destructor at the end of this
        // scope completes and closes the file, which has to happen before LoadFile reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (wav.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> samples (1, 4800);
        for (int i = 0; i < 4800; ++i)
            samples.setSample (0, i, 0.5f * std::exp (-0.001f * static_cast<float> (i)) * std::sin (0.3f * static_cast<float> (i)));
        writer->writeFromAudioSampleBuffer (samples, 0, 4800);
    }
    rig.module.LoadFile (wav.getFullPathName().toStdString());
    EXPECT_EQ (rig.module.currentPath, wav.getFullPathName());
    // The length is counted in the file's own samples: 4800 at 48000 Hz, not the 4410 they would
    // be at the engine's 44100.
    EXPECT_EQ (rig.module.GetResponseLength(), 4800);
    std::vector<float> left (blockSize), right (blockSize);
    rig.Run (left, right);
    EXPECT_EQ (rig.module.GetSeed(), 0u);
    const std::string saved = rig.Saved();
    EXPECT_NE (saved.find ("file : "), std::string::npos);
    EXPECT_EQ (saved.find ("seed"), std::string::npos);

    // Generating again leaves file mode.
    rig.module.LoadFile ("777");
    EXPECT_TRUE (rig.module.currentPath.isEmpty());
}

TEST (ReverbModuleTest, SavedStateComesBackIdentical)
{
    ReverbRig first;
    // Size 12, damping 34 and reflections 56 fill the top three bytes, and the rest fits in the
    // low 40 bits. All of it has to survive being written as decimal text.
    first.module.LoadFile (std::to_string ((uint64_t { 12 } << 56) | (uint64_t { 34 } << 48) | (uint64_t { 56 } << 40) | 987654321));
    first.module.SetParameterValue (ReverbModule::mixParameter, 0.3f);
    std::vector<float> left (blockSize), right (blockSize);
    first.Run (left, right);
    SavedState state (first.Saved());
    ReverbRig second (44100, state.data);
    EXPECT_EQ (second.module.GetSeed(), first.module.GetSeed());
    EXPECT_FLOAT_EQ (second.Knob (ReverbModule::mixParameter), 0.3f);
    // The second rig's knob follows from the loaded seed: size field 12 reads as 0.12.
    EXPECT_FLOAT_EQ (second.Knob (ReverbModule::sizeParameter), 0.12f);
    EXPECT_EQ (second.module.GetResponseLength(), 12 * 512);
}

TEST (ReverbModuleTest, ARateChangeRebuildsTheResponseForTheNewRate)
{
    ReverbRig rig;
    rig.module.SetParameterValue (ReverbModule::mixParameter, 1.0f);
    // The constructor already prepared the rig at 44100, so this second call is the rate change
    // under test.
    rig.processor.PrepareModule (48000, blockSize);
    auto left = Noise (blockSize * 8, 3), right = Noise (blockSize * 8, 4);
    const auto inLeft = left, inRight = right;
    rig.Run (left, right);

    juce::AudioBuffer<float> room;
    GenerateRoomResponse (RoomSeed::kDefault, room);
    // The room is still described as 44100 Hz material while playback is prepared at 48000, so the
    // expected output includes the convolver's own handling of the difference.
    ConvolverProcessor reference (&room, 44100);
    reference.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    reference.prepareToPlay (48000.0, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.copyFrom (0, 0, inLeft.data() + b * blockSize, blockSize);
        block.copyFrom (1, 0, inRight.data() + b * blockSize, blockSize);
        reference.processBlock (block, midi);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (left[static_cast<size_t> (b * blockSize + i)], block.getSample (0, i));
    }
}
