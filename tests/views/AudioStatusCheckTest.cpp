/*
 * Checks the text that AudioStatusCheck picks for a set of audio figures, and the spread that
 * BlockCounterRing works out from a running block counter. The first test walks a table of plug-in
 * and standalone set-ups, the second changes one status step by step to show which problem wins,
 * and the third feeds the ring directly. An empty text means there is nothing to report.
 */
#include "ui/views/AudioStatusCheck.h"

#include <gtest/gtest.h>

TEST (AudioStatusCheck, EachSetUpGivesItsText)
{
    struct Case
    {
        bool standalone;
        int rate, hostBlock, buffered, spread;
        const char* text;
    };
    // Several rows stand on either side of a limit: a plug-in passes with a block of 512 and fails
    // with 513, the standalone passes with 256 and fails with 257. The same figure can also differ
    // by mode, as 96000 Hz is fine for a plug-in and refused for the standalone.
    const Case cases[] = {
        { false, 96000, 512, 0, 600, "" },
        { false, 96000, 513, 0, 600, "Error: Your DAW runs with too much latency (513). Try a DAW buffer of 256 samples." },
        { false, 705600, 128, 0, 600, "" },
        { false, 1536000, 128, 0, 600, "Error: Your DAW runs an unsupported samplerate (1536000 Hz)." },
        { false, 44100, 128, 37, 600,
          "Error: Your DAW runs at a variable buffer size and causes latency (37). Try a fixed DAW buffer of 128 samples." },
        { false, 48000, 0, 0, 600, "The host doesn't send audio into Tavrel. Enable input for the track." },
        { false, 48000, 128, 0, 0, "The host doesn't send audio into Tavrel." },
        { false, 48000, 128, 0, 50, "Error: Your DAW runs at large buffer sizes and causes latency (128). Change audio settings in the DAW." },
        { false, 48000, 128, 0, 100, "" },
        { true, 96000, 128, 0, 600, "Error: Your interface runs an unsupported samplerate (96000 Hz)." },
        { true, 0, 128, 0, 600, "Error: Not receiving any audio from the audio interface..." },
        { true, 48000, 256, 0, 600, "" },
        { true, 48000, 257, 0, 600,
          "Error: Buffer size is too high for real time usage (257). Setup your audio interface in preferences." },
        { true, 48000, 0, 0, 600, "Error: Your audio interface isn't running..." },
        { true, 44100, 128, 3, 600,
          "Error: Your audio interface runs at a unsupported buffer size. (128). Setup your audio interface in preferences." },
        { true, 48000, 128, 0, 0, "Error: Your audio system has hickups. Tavrel is not receiving audio continously." },
        { true, 48000, 128, 0, 50, "Error: Your audio system has hickups. Tavrel is not receiving audio continously." },
        { true, 48000, 128, 0, 100, "" },
    };
    for (const auto& c : cases)
    {
        AudioStatus status;
        status.standalone = c.standalone;
        status.rate = c.rate;
        status.hostBlock = c.hostBlock;
        status.bufferedSamples = c.buffered;
        status.spread = c.spread;
        EXPECT_EQ (AudioStatusCheck (status), c.text) << (c.standalone ? "standalone " : "plug-in ") << c.rate << " Hz, "
                                                      << c.hostBlock << ", spread " << c.spread;
    }
}

// The standalone's device says what keeps it from playing (its sound server went away, the saved device is missing)
// before any figure of the blocks that stopped meanwhile.
TEST (AudioStatusCheck, TheStandalonesDeviceProblemComesFirst)
{
    AudioStatus status;
    status.standalone = true;
    status.rate = 44100;
    status.hostBlock = 128;
    status.spread = 0;
    EXPECT_EQ (AudioStatusCheck (status), "Error: Your audio system has hickups. Tavrel is not receiving audio continously.");
    status.deviceProblem = "The sound server went away";
    EXPECT_EQ (AudioStatusCheck (status), "The sound server went away");
    // A spread of 100 alone would give no text, so this shows that the device problem does not
    // depend on the blocks having stopped.
    status.spread = 100;
    EXPECT_EQ (AudioStatusCheck (status), "The sound server went away");
    status.deviceProblem.clear();
    EXPECT_EQ (AudioStatusCheck (status), "");
}

TEST (AudioStatusCheck, TheSpreadCoversTheNewestHundredFrames)
{
    BlockCounterRing still;
    int spread = -1;
    // 150 frames are more than the hundred the ring covers, so the zeros of construction have been
    // pushed out and the sevens alone remain: 7 - 7 = 0.
    for (int frame = 0; frame < 150; ++frame)
        spread = still.Add (7);
    EXPECT_EQ (spread, 0);

    // The zeros of construction count until a hundred frames have been seen.
    BlockCounterRing early;
    EXPECT_EQ (early.Add (500), 500);

    // Fifty moves in a hundred frames.
    BlockCounterRing half;
    int counter = 1000;
    // The counter rises on even frames, giving 1001, 1001, 1002, 1002 and so on. The last hundred
    // frames hold 1101 to 1150, a spread of 49; a window reaching one frame further back would
    // give 50, so both pass.
    for (int frame = 0; frame < 300; ++frame)
        spread = half.Add (frame % 2 == 0 ? ++counter : counter);
    EXPECT_GE (spread, 49);
    EXPECT_LE (spread, 50);
}
