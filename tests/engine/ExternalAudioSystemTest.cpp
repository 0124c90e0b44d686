/*
 * Checks how an audio file is looped block by block while note keys are looked up in the .sfz text
 * file beside it. One test feeds region text straight to the parser; the others write files into a
 * temporary folder, load one with SetFile and pull blocks through the fixture's Read. The reads
 * share one running frame count inside the audio system, so their order matters and a new SetFile
 * starts the count again. The last test runs loading and reading on two threads at once.
 */
#include "shell/engine/ExternalAudioSystem.h"

#include "shell/engine/SkelmorEngine.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
    // Frames per read. Many stretch bounds below are multiples of it, so keys change exactly at
    // the end of a block.
    constexpr int block = 128;

    // Members are destroyed in reverse order: the audio system goes before the engine it was built
    // on, and the folder with the files goes last.
    class ExternalAudioSystemTest : public ::testing::Test
    {
    protected:
        ExternalAudioSystemTest()
        {
            engine.audioFormats.registerBasicFormats();
            // The same rate as the files from WriteWav, since the tests compare frame counts and
            // samples with the file one to one.
            engine.processingSampleRate = 48000;
        }

        // A 16-bit WAV whose channel c holds amplitude (c + 1) / 4 times a ramp that repeats every 100 frames.
        juce::File WriteWav (const juce::String& name, int channels, int frames)
        {
            const juce::File file = folder.GetChild (name);
            juce::AudioBuffer<float> audio (channels, frames);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    audio.setSample (c, i, Sample (c, i));
            juce::WavAudioFormat wav;
            // The writer takes over the released stream. It is destroyed on return, which
            // completes the file before the caller loads it.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file.createOutputStream().release(), 48000, static_cast<unsigned> (channels), 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
            return file;
        }

        // Channel 1 at frame 150 gives 0.5 * 50 / 100 = 0.25. The tests call this again to work
        // out what playback should return.
        static float Sample (int channel, int frame) { return (channel + 1) * 0.25f * static_cast<float> (frame % 100) / 100.0f; }

        // The starting values are ones no test expects: -2 differs from the -1 that means no key,
        // and 9.0 lies far above the ramp. An output that ReadBlock left alone therefore shows up.
        struct Block
        {
            bool played = false;
            int64_t frames = -2, length = -2;
            int32_t key = -2;
            std::vector<float> mono = std::vector<float> (block, 9.0f);
        };

        // Each successful call moves playback on by one block.
        Block Read()
        {
            Block result;
            result.played = audioSystem.ReadBlock (result.mono.data(), block, result.frames, result.length, result.key);
            return result;
        }

        TempFolder folder;
        SkelmorEngine engine;
        ExternalAudioSystem audioSystem { engine };
    };
}

TEST (NoteStretchReading, RegionsGroupsAndTokens)
{
    struct Case
    {
        const char* text;
        std::vector<NoteStretch> stretches;
    };
    // The first text also mixes tab, carriage return and newline as separators, and ends in a
    // region without opcodes, which still yields a stretch of zeros.
    const Case cases[] = {
        { "<region> offset=0 end=44100 pitch_keycenter=40\n<region>\toffset=44100 end=88200 pitch_keycenter=45\r\n<region>",
          { { 0, 44100, 40 }, { 44100, 88200, 45 }, { 0, 0, 0 } } },
        // Spaces around "=" make tokens that match nothing.
        { "<region> offset = 10 end = 20 pitch_keycenter = 50 <region>", { { 0, 0, 0 }, { 0, 0, 0 } } },
        // The region open at "<group>" keeps its stretch; opcodes with no open region are ignored.
        { "end=99 <region> offset=5 end=9 pitch_keycenter=+41 <group> pitch_keycenter=3 <region> end=-2",
          { { 5, 9, 41 }, { 0, -2, 0 } } },
        // Exact case, text without digits, leading blanks inside quotes, and a quoted path holding spaces.
        { "<region> Offset=7 END=8 pitch_keycenter=x sample=\"my take.wav\" end=\" 12\" offset=3 \"end=4 5\"",
          { { 3, 0, 0 } } },
        { "", {} },
        { "<group> <group>", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ (ExternalAudioSystem::ReadNoteStretches (c.text), c.stretches) << c.text;
}

// The key is looked up with the frame count after the block, and a stretch's end is exclusive. At
// 384 both of the first two stretches match and 40 wins; at 512 the first has ended, so 45 is
// reported; 768 lies in a gap and gives -1.
TEST_F (ExternalAudioSystemTest, AFilePlaysInALoopWithTheKeysOfItsSidecar)
{
    const juce::File audio = WriteWav ("take.wav", 2, 1000);
    // Overlapping stretches: the first listed wins.
    folder.GetChild ("take.sfz").replaceWithText ("<region> offset=256 end=512 pitch_keycenter=40 "
                                                  "<region> offset=384 end=768 pitch_keycenter=45 <region> offset=896 "
                                                  "end=100000 pitch_keycenter=52");
    audioSystem.SetFile (audio.getFullPathName());
    ASSERT_TRUE (audioSystem.HasFile());

    // Counts after each block: 128, 256 … 1280.
    const int32_t expectedKeys[] = { -1, 40, 40, 45, 45, -1, 52, 52, 52, 52 };
    for (int b = 0; b < 10; ++b)
    {
        const Block read = Read();
        ASSERT_TRUE (read.played);
        // The count does not wrap with the audio: the eighth block reports 1024 for a file of 1000
        // frames. The key follows this count too, so it stays 52 after the loop, where a wrapped
        // 24 would give -1.
        EXPECT_EQ (read.frames, (b + 1) * block);
        EXPECT_EQ (read.length, 1000);
        EXPECT_EQ (read.key, expectedKeys[b]) << "block " << b;
        for (int i = 0; i < block; ++i)
        {
            // The eighth block covers 896 to 1023, so the loop point falls inside it, at i = 104.
            const int frame = (b * block + i) % 1000;
            // Stereo is mixed to mono as the average of both channels. The tolerance is one step
            // of a 16-bit sample.
            ASSERT_NEAR (read.mono[static_cast<size_t> (i)], 0.5f * (Sample (0, frame) + Sample (1, frame)), 1.0 / 32768)
                << "block " << b << " frame " << i;
        }
    }

    // An empty path unloads the file.
    audioSystem.SetFile ({});
    EXPECT_FALSE (audioSystem.HasFile());
    EXPECT_FALSE (Read().played);

    // Loaded again, it starts from its first frame.
    audioSystem.SetFile (audio.getFullPathName());
    EXPECT_EQ (Read().frames, block);
}

TEST_F (ExternalAudioSystemTest, MonoFilesPlayTheirChannelAndAFileWithoutSidecarHasNoKeys)
{
    audioSystem.SetFile (WriteWav ("mono.wav", 1, 500).getFullPathName());
    const Block read = Read();
    EXPECT_EQ (read.length, 500);
    EXPECT_EQ (read.key, -1);
    // A single channel is not halved: frame 99 is 0.25 * 0.99 = 0.2475.
    EXPECT_NEAR (read.mono[99], Sample (0, 99), 1.0 / 32768);
}

TEST_F (ExternalAudioSystemTest, AnUnreadableFileWithASidecarStillCountsFramesAndKeys)
{
    const juce::File noAudio = folder.GetChild ("broken.wav");
    noAudio.replaceWithText ("not audio");
    folder.GetChild ("broken.sfz").replaceWithText ("<region> offset=0 end=128 pitch_keycenter=60 <region> offset=128 "
                                                    "end=300 pitch_keycenter=61");
    audioSystem.SetFile (noAudio.getFullPathName());
    // Declarators are initialised from left to right, so these are the blocks ending at 128, 256
    // and 384.
    const Block first = Read(), second = Read(), third = Read();
    EXPECT_TRUE (first.played);
    EXPECT_EQ (first.length, 0);
    // The buffer held 9.0 before the read, so zeros mean that silence was written.
    EXPECT_EQ (first.mono, std::vector<float> (block, 0.0f));
    EXPECT_EQ (first.key, 61); // 128 frames played: the first stretch has ended
    EXPECT_EQ (second.key, 61);
    EXPECT_EQ (third.key, -1);
    EXPECT_EQ (third.frames, 3 * block);

    // A missing path or a folder is current as well, and a folder sidecar gives no stretches.
    folder.GetChild ("folder.wav").createDirectory();
    folder.GetChild ("folder.sfz").createDirectory();
    for (const juce::String& path : { folder.GetChild ("missing.wav").getFullPathName(),
                                      folder.GetChild ("folder.wav").getFullPathName() })
    {
        audioSystem.SetFile (path);
        const Block read = Read();
        EXPECT_TRUE (read.played) << path;
        // The stretches of broken.sfz would give 61 after one block, so -1 also shows that they
        // went with the old file.
        EXPECT_EQ (read.key, -1) << path;
    }
}

// Only the last extension is replaced: "riff.sfz.wav" becomes "riff.sfz" and then "riff.sfz.sfz".
// Both candidates exist with different keys, so the key tells which one was read.
TEST_F (ExternalAudioSystemTest, TheSidecarOfANameEndingInSfzEndsInSfzTwice)
{
    const juce::File audio = WriteWav ("riff.sfz.wav", 1, 500);
    folder.GetChild ("riff.sfz").replaceWithText ("<region> end=1000 pitch_keycenter=30");
    folder.GetChild ("riff.sfz.sfz").replaceWithText ("<region> end=1000 pitch_keycenter=31");
    audioSystem.SetFile (audio.getFullPathName());
    EXPECT_EQ (Read().key, 31);
}

TEST_F (ExternalAudioSystemTest, UnloadingWithNothingLoadedChangesNothing)
{
    audioSystem.SetFile ({});
    EXPECT_FALSE (audioSystem.HasFile());
    EXPECT_FALSE (Read().played);
}

// Nothing is compared here; the test passes when both threads come to an end.
TEST_F (ExternalAudioSystemTest, TheAudioThreadReadsWhileFilesAreLoadedAndUnloaded)
{
    const juce::String first = WriteWav ("a.wav", 2, 3000).getFullPathName();
    const juce::String second = WriteWav ("b.wav", 1, 2000).getFullPathName();
    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocks { 0 };
    std::thread audioThread ([&] {
        std::vector<float> mono (block);
        int64_t frames = 0, length = 0;
        int32_t key = 0;
        while (! stop.load())
        {
            if (audioSystem.ReadBlock (mono.data(), block, frames, length, key))
                ++blocks;
            // The engine unloads from the audio thread when its transport stops.
            if (frames > 5 * block)
                audioSystem.SetFile ({});
        }
    });
    // At least 200 loads, and more until 100 blocks have played, so the loads cannot all be over
    // before the reader has done any work.
    for (int i = 0; i < 200 || blocks.load() < 100; ++i)
        audioSystem.SetFile (i % 2 == 0 ? first : second);
    // The flag must be set before the join, or the reader would loop on and the join would never
    // return.
    stop = true;
    audioThread.join();
}
