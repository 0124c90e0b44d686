/*
 * Writes small WAV, CAF, zstd and bookmark files, passes them through OpenAudioFileReader and
 * BuildSamplerLayerGroup, and checks the regions that come back. A test gives its audio as a
 * function of channel and frame, wraps the path in region entries with frame bounds, and reads the
 * built regions in the order they went in. The archive test skips files and hands raw record bytes
 * to SynthesiseArchiveRegion. Three outcomes are told apart: a region with audio, a region left
 * empty inside a group that still builds, and a null group.
 */
#include "modules/media/CafAudioFormat.h"
#include "modules/media/OpenAudioFileReader.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>
#include <zstd.h>

#include <cmath>
#include <limits>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    using Sample = std::function<float (int channel, int frame)>;

    class SamplerLayerBuildingTest : public ::testing::Test
    {
    protected:
        SamplerLayerBuildingTest() { formats.registerBasicFormats(); }

        // Stores sample (c, i) for every channel and frame, as 32-bit float or 16-bit integer;
        // values beyond full scale need the float form. The writer is destroyed on return, which
        // completes the header, so the caller gets the path of a finished file.
        std::string Wav (const juce::String& name, double rate, int channels, int frames, bool floating,
                         const Sample& sample)
        {
            const juce::File file = folder.GetChild (name);
            // FileOutputStream appends to a file that already exists, so an older file of this
            // name has to go first or the new WAV would follow its bytes.
            file.deleteFile();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, floating ? 32 : 16, {}, 0));
            juce::AudioBuffer<float> buffer (channels, frames);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (c, i, sample (c, i));
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
            return file.getFullPathName().toStdString();
        }

        // Gives back null when the builder refuses the whole group; a region it merely cannot use
        // comes back in its place without samples. Tests that check the reason call
        // BuildSamplerLayerGroup themselves.
        std::shared_ptr<SamplerLibraryGroup> Build (std::vector<SamplerLibraryEntry> regions, double engineRate = 48000.0)
        {
            SamplerLibraryGroup group { "group", std::move (regions) };
            return BuildSamplerLayerGroup (group, engineRate, formats);
        }

        // An end of 0 stands for the end of the file, and a loop of 0 to 0 leaves the builder free
        // to look for one in stereo material. Bounds count frames at the file's own rate, not the
        // engine's.
        static SamplerLibraryEntry Region (const std::string& path, int32_t start = 0, int32_t end = 0,
                                           int32_t loopStart = 0, int32_t loopEnd = 0)
        {
            SamplerLibraryEntry region;
            region.samplePath = path;
            region.rootKey = 60;
            region.startFrame = start;
            region.endFrame = end;
            region.loopStart = loopStart;
            region.loopEnd = loopEnd;
            region.highVelocity = 127;
            return region;
        }

        static float Sine (double frequency, double rate, int i) { return (float) (0.5 * std::sin (2.0 * std::numbers::pi * frequency * i / rate)); }

        TempFolder folder;
        juce::AudioFormatManager formats;
    };
}

TEST_F (SamplerLayerBuildingTest, ReaderOpensWholeFilesOnlyAboveAThousandBytes)
{
    const std::string wav = Wav ("tone.wav", 48000.0, 1, 1000, false, [] (int, int i) { return Sine (440.0, 48000.0, i); });
    EXPECT_NE (OpenAudioFileReader (formats, wav), nullptr);

    const std::string tiny = Wav ("tiny.wav", 48000.0, 1, 400, false, [] (int, int) { return 0.1f; });
    ASSERT_LE (juce::File (tiny).getSize(), 1000);
    EXPECT_EQ (OpenAudioFileReader (formats, tiny), nullptr);

    const juce::File text = folder.GetChild ("notes.wav");
    text.replaceWithText (juce::String::repeatedString ("not audio at all ", 200));
    EXPECT_EQ (OpenAudioFileReader (formats, text.getFullPathName().toStdString()), nullptr);
    EXPECT_EQ (OpenAudioFileReader (formats, folder.GetChild ("missing.wav").getFullPathName().toStdString()), nullptr);

    juce::MemoryBlock raw;
    juce::File (wav).loadFileAsData (raw);

    // A format chunk claiming 65535 channels would have the WAV reader lay out four billion of them.
    juce::MemoryBlock claimed (raw);
    const std::string_view bytes (static_cast<const char*> (claimed.getData()), claimed.getSize());
    // Within the chunk, four bytes of name, four of length and two of format tag come before the
    // channel count, which puts its two bytes at offsets 10 and 11; 0xff in both reads as 65535.
    const size_t format = bytes.find ("fmt ");
    ASSERT_NE (format, std::string_view::npos);
    static_cast<uint8_t*> (claimed.getData())[format + 10] = 0xff;
    static_cast<uint8_t*> (claimed.getData())[format + 11] = 0xff;
    const juce::File wide = folder.GetChild ("wide.wav");
    wide.replaceWithData (claimed.getData(), claimed.getSize());
    EXPECT_EQ (OpenAudioFileReader (formats, wide.getFullPathName().toStdString()), nullptr);
    std::vector<char> packed (ZSTD_compressBound (raw.getSize()));
    packed.resize (ZSTD_compress (packed.data(), packed.size(), raw.getData(), raw.getSize(), 3));
    const juce::File zst = folder.GetChild ("tone.wav.zst");
    zst.replaceWithData (packed.data(), packed.size());
    const auto unpacked = OpenAudioFileReader (formats, zst.getFullPathName().toStdString());
    ASSERT_NE (unpacked, nullptr);
    EXPECT_EQ (unpacked->lengthInSamples, 1000);

    const juce::File bookmark = juce::File (std::getenv ("QUORVANE_DATA_DIR")).getChildFile ("Bookmarks/tone.wav.bookmark");
    bookmark.getParentDirectory().createDirectory();
    bookmark.replaceWithText (juce::String (wav) + "\n");
    const auto followed = OpenAudioFileReader (formats, bookmark.getFullPathName().toStdString());
    ASSERT_NE (followed, nullptr);
    EXPECT_EQ (followed->sampleRate, 48000.0);
}

TEST_F (SamplerLayerBuildingTest, RegionsAreTrimmedLoopedAndPaddedAtTheEngineRate)
{
    // Quiet only at frames 30000 and 60000 of 96000: the automatic loop must find them.
    const auto dips = [] (int c, int i) { return i == 30000 || i == 60000 ? 0.0f : (c == 0 ? 0.3f : -0.2f) + 0.1f * (float) ((i * 7) % 13) / 13.0f; };
    const std::string stereo = Wav ("stereo.wav", 48000.0, 2, 96000, false, dips);
    const std::string mono = Wav ("mono.wav", 48000.0, 1, 96000, false, dips);
    const auto group = Build ({ Region (stereo), Region (mono), Region (stereo, 1000, 20000, 5000, 15000) });
    ASSERT_NE (group, nullptr);
    const auto& whole = group->regions[0];
    EXPECT_EQ (whole.endFrame, 96000);
    EXPECT_EQ (whole.sampleRate, 48000.0f);
    // The search for a loop end begins half a second, 24000 frames, after the loop start and stops
    // at four fifths of the region. Here 60000 + 24000 = 84000 lies past 0.8 × 96000 = 76800, so
    // there is no frame to pick and the end stays 0.
    EXPECT_EQ (whole.loopStart, 60000);
    EXPECT_EQ (whole.loopEnd, 0) << "no quiet frame lies in [84000, 76800)";
    // A region already at the engine rate gets 300 silent frames after its end, which endFrame
    // does not count.
    ASSERT_EQ (whole.leftSamples.size(), 96300u);
    ASSERT_EQ (whole.rightSamples.size(), 96300u);
    for (size_t i = 96000; i < 96300; ++i)
        ASSERT_EQ (whole.leftSamples[i], 0.0f);
    EXPECT_GT (whole.level, 1.0f);

    EXPECT_EQ (group->regions[1].loopStart, 0) << "mono regions get no automatic loop";
    EXPECT_EQ (group->regions[1].loopEnd, 0);
    EXPECT_TRUE (group->regions[1].rightSamples.empty());

    const auto& cropped = group->regions[2];
    // Bounds are rewritten relative to the cut: with 1000 frames gone from the front, the end
    // 20000 becomes 19000 and the loop 5000 to 15000 becomes 4000 to 14000.
    EXPECT_EQ (cropped.startFrame, 0);
    EXPECT_EQ (cropped.endFrame, 19000);
    EXPECT_EQ (cropped.loopStart, 4000);
    EXPECT_EQ (cropped.loopEnd, 14000);
    EXPECT_EQ (cropped.leftSamples[0], whole.leftSamples[1000]);
}

TEST_F (SamplerLayerBuildingTest, TheAutomaticLoopSpansHalfASecondBetweenTheQuietestFrames)
{
    // Both channels are flat but for two zeros. Frame 72000 lies 22000 frames after 50000, less
    // than the half second a loop needs, so the end is sought from 74000 up to 0.8 × 100000 =
    // 80000, where each frame is as quiet as the next and the first one wins.
    const auto dips = [] (int, int i) { return i == 50000 || i == 72000 ? 0.0f : 0.25f; };
    const auto group = Build ({ Region (Wav ("dips.wav", 48000.0, 2, 100000, false, dips)) });
    ASSERT_NE (group, nullptr);
    EXPECT_EQ (group->regions[0].loopStart, 50000);
    EXPECT_EQ (group->regions[0].loopEnd, 74000) << "the first frame of the flat range past loop start + 24000";
}

TEST_F (SamplerLayerBuildingTest, FrameBoundsLoopLimitsAndLoudChannels)
{
    // The float format keeps the 1.5 at frame 7 unclipped. That frame falls inside the region of
    // 101 frames, whose right channel is dropped while its left one stays.
    const std::string file = Wav ("short.wav", 48000.0, 2, 4000, true, [] (int c, int i) { return c == 1 && i == 7 ? 1.5f : 0.25f; });
    const auto group = Build ({ Region (file, 0, 100), Region (file, 0, 101), Region (file, 0, 1919999),
                                Region (file, 1950000, 2000000, 1925000, 1930000) });
    ASSERT_NE (group, nullptr);
    const auto& r = group->regions;
    // 100 frames are too few and 101 are enough: the first region stays empty with a sample rate
    // of 0, and the second holds 101 + 300 = 401 samples.
    EXPECT_TRUE (r[0].leftSamples.empty());
    EXPECT_EQ (r[0].sampleRate, 0.0f);
    EXPECT_EQ (r[1].leftSamples.size(), 401u);
    EXPECT_TRUE (r[1].rightSamples.empty()) << "the right channel holds 1.5";
    EXPECT_EQ (r[2].endFrame, 4000) << "a region ends where its file does";
    EXPECT_EQ (r[2].leftSamples.size(), 4000u + 300u);
    EXPECT_TRUE (r[3].leftSamples.empty()) << "nothing of the file lies there";

    const std::string longFile = Wav ("long.wav", 48000.0, 1, 2000001, false, [] (int, int i) { return (float) (i % 100) / 400.0f; });
    // The limit sits at 1,920,000 frames, 40 seconds at 48 kHz: one frame fewer builds, that many
    // does not. An end of 0 resolves to the file's 2,000,001 frames, so the last region is too
    // long as well.
    const auto limits = Build ({ Region (longFile, 0, 1919999), Region (longFile, 0, 1920000),
                                 Region (longFile, 1950000, 2000000, 1925000, 1930000), Region (longFile) });
    ASSERT_NE (limits, nullptr);
    const auto& l = limits->regions;
    EXPECT_EQ (l[0].leftSamples.size(), 1919999u + 300u);
    EXPECT_TRUE (l[1].leftSamples.empty());
    // The loop given lies before the region's start at 1950000, so taking the start off would
    // leave -25000 and -20000. The replacement fits, since the region holds 50000 frames.
    EXPECT_EQ (l[2].loopStart, 0);
    EXPECT_EQ (l[2].loopEnd, 48000) << "a loop end of 1,920,000 or more becomes 0 to 48000";
    EXPECT_EQ (l[2].endFrame, 50000);
    EXPECT_TRUE (l[3].leftSamples.empty()) << "the whole file is longer than a region may be";

    // A rate no instrument is sampled at would have the conversion build a buffer of any size.
    const auto slow = Build ({ Region (Wav ("slow.wav", 4000.0, 1, 4000, false, [] (int, int) { return 0.25f; })) });
    ASSERT_NE (slow, nullptr);
    EXPECT_TRUE (slow->regions[0].leftSamples.empty());
    EXPECT_EQ (slow->regions[0].sampleRate, 0.0f);

    // A file that cannot be opened refuses the group even beside a good region, unlike the regions
    // above, which stay empty in a group that builds. A folder and an empty path count as such
    // files.
    EXPECT_EQ (Build ({ Region (file), Region (folder.GetChild ("gone.wav").getFullPathName().toStdString()) }), nullptr);
    EXPECT_EQ (Build ({ Region (folder.GetFolder().getFullPathName().toStdString()) }), nullptr);
    EXPECT_EQ (Build ({ Region ("") }), nullptr);
}

// Regions that claim far more than their file take no more than the file, and a group too large for a layer is
// refused with the reason before it is read whole.
TEST_F (SamplerLayerBuildingTest, ClaimsBeyondTheFileCostNothingAndAGroupHasACeiling)
{
    const std::string file = Wav ("small.wav", 48000.0, 1, 4800, false, [] (int, int i) { return Sine (440.0, 48000.0, i); });
    std::vector<SamplerLibraryEntry> claims;
    for (int r = 0; r < 20; ++r)
        claims.push_back (Region (file, 0, 480000, 1000, 480000));
    AudioThreadAllocations::ResetLargestAllocation();
    const auto claimed = Build (claims);
    ASSERT_NE (claimed, nullptr);
    // 480000 frames of float would take 1,920,000 bytes, so a buffer sized from the claim would
    // break this bound of 1,048,576, while 4800 + 300 frames need 20,400. The reset comes after
    // the WAV is written, so the buffers used for that do not count.
    EXPECT_LT (AudioThreadAllocations::LargestAllocation(), (size_t) 1 << 20);
    for (const auto& region : claimed->regions)
    {
        EXPECT_EQ (region.endFrame, 4800);
        EXPECT_EQ (region.loopEnd, 4800);
        EXPECT_EQ (region.leftSamples.size(), 4800u + 300u);
    }

    // At a 384 kHz engine each region of a 1,000,000-frame file at 8 kHz would hold 48 million frames.
    const std::string slow = Wav ("slow.wav", 8000.0, 1, 1000000, false, [] (int, int i) { return Sine (100.0, 8000.0, i); });
    std::string reason;
    SamplerLibraryGroup group { "Huge", { Region (slow), Region (slow) } };
    // 1,000,000 frames grow by 384000 / 8000 = 48 to 48 million, so the first region alone passes
    // the ceiling of 33,554,432. At 48 kHz the factor is 6 and both regions together come to 12
    // million, so the same group builds.
    EXPECT_EQ (BuildSamplerLayerGroup (group, 384000.0, formats, &reason), nullptr);
    EXPECT_EQ (reason, "the group Huge needs more than 33554432 sample frames, more than a layer holds");
    ASSERT_NE (BuildSamplerLayerGroup (group, 48000.0, formats, &reason), nullptr);

    // The ceiling counts the frames the regions hold, not the silent ones after each: regions of exactly that many
    // frames in all build, as 128 × 128 regions of 2048 frames would, and one frame more is refused.
    const std::string full = Wav ("full.wav", 48000.0, 1, 1919999, false, [] (int, int i) { return Sine (100.0, 48000.0, i); });
    for (const int64_t extra : { 0, 1 })
    {
        // Seventeen full regions hold 17 × 1,919,999 = 32,639,983 frames, which leaves 914,449 for
        // the eighteenth to reach the ceiling exactly. The silent frames, 18 × 300 = 5400, would
        // tip the first pass over if they counted.
        std::vector<SamplerLibraryEntry> regions (17, Region (full));
        regions.push_back (Region (full, 0, (int32_t) (mostGroupFrames - 17 * 1919999 + extra)));
        // The string still holds the message of the refused group above; without the clear, the
        // empty reason expected of a successful build could fail on that old text.
        reason.clear();
        const auto built = BuildSamplerLayerGroup (SamplerLibraryGroup { "Full", regions }, 48000.0, formats, &reason);
        EXPECT_EQ (built != nullptr, extra == 0) << reason;
        EXPECT_EQ (reason, extra == 0 ? "" : "the group Full needs more than 33554432 sample frames, more than a layer holds");
    }
}

// Each region is divided by its own loudness, 200 times the RMS of its left channel: the loudest of the windows of a
// twentieth of a second that it holds, or, when it is too short for any (two windows long or less), its whole length,
// so that a click or a short one-shot does not play at the loudness of nothing.
TEST_F (SamplerLayerBuildingTest, EveryRegionIsMeasuredAtItsOwnLevelHoweverShort)
{
    constexpr double amplitude = 0.3, frequency = 480.0;
    const std::string file = Wav ("sine.wav", 48000.0, 1, 24000, true, [] (int, int i)
                                  { return (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / 48000.0)); });
    // 200 times the RMS of the sine's first frames.
    const auto levelOver = [] (int frames)
    {
        double sum = 0.0;
        for (int i = 0; i < frames; ++i)
            sum += std::pow (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / 48000.0), 2);
        return 200.0 * std::sqrt (sum / frames);
    };
    const double window = levelOver (2400);
    // End 0 takes the whole file, and 4801 is the first length past two windows; the other lengths
    // are measured whole. 4800 and 2000 frames hold whole periods of 100, so their level is again
    // 42.43. 101 frames add a zero sample to one period, which lowers the level to 42.43 × sqrt
    // (100 / 101), about 42.22, five times further off than the tolerance of a thousandth.
    const struct
    {
        int32_t end;
        double level;
    } cases[] { { 0, window }, { 4801, window }, { 4800, levelOver (4800) }, { 2000, levelOver (2000) }, { 101, levelOver (101) } };
    std::vector<SamplerLibraryEntry> regions;
    for (const auto& c : cases)
        regions.push_back (Region (file, 0, c.end));
    const auto group = Build (regions);
    ASSERT_NE (group, nullptr);
    for (size_t r = 0; r < regions.size(); ++r)
        EXPECT_NEAR (group->regions[r].level, cases[r].level, 1e-3 * cases[r].level) << "end " << cases[r].end;
    EXPECT_NEAR (window, 200.0 * amplitude / std::sqrt (2.0), 1e-6);
}

TEST_F (SamplerLayerBuildingTest, OtherRatesAreRebuiltAtTheEngineRate)
{
    // Frame numbers grow by 48000 / 44100, so 44100 frames become 48000 and the loop 4410 to 8820
    // becomes 4800 to 9600.
    const auto group = Build ({ Region (Wav ("sine44.wav", 44100.0, 1, 44100, true, [] (int, int i) { return Sine (1000.0, 44100.0, i); }), 0, 0, 4410, 8820),
                                Region (Wav ("low32.wav", 32000.0, 1, 32000, true, [] (int, int i) { return Sine (4000.0, 32000.0, i); })),
                                Region (Wav ("high32.wav", 32000.0, 1, 32000, true, [] (int, int i) { return Sine (15000.0, 32000.0, i); })) });
    ASSERT_NE (group, nullptr);
    const auto& sine = group->regions[0];
    EXPECT_EQ (sine.sampleRate, 48000.0f);
    EXPECT_EQ (sine.endFrame, 48000);
    EXPECT_EQ (sine.loopStart, 4800);
    EXPECT_EQ (sine.loopEnd, 9600);
    // A converted region carries one frame past its end, not the 300 silent ones of a region kept
    // at its own rate.
    ASSERT_EQ (sine.leftSamples.size(), 48001u);
    double error = 0.0, signal = 0.0;
    // The first and last 100 frames stay out of both sums, so that the edges, where the signal
    // starts and stops, do not decide the result.
    for (int i = 100; i < 47900; ++i)
    {
        const double expected = Sine (1000.0, 48000.0, i);
        error += (sine.leftSamples[(size_t) i] - expected) * (sine.leftSamples[(size_t) i] - expected);
        signal += expected * expected;
    }
    EXPECT_LT (10.0 * std::log10 (error / signal), -80.0);

    // Rebuilt from 32 kHz, the material is low-passed at its own Nyquist frequency, 16 kHz.
    const auto amplitude = [] (const SamplerLibraryEntry& region, double frequency)
    {
        double s = 0.0, c = 0.0;
        // 38400 frames hold whole periods of both tones, 3200 at 4000 Hz and 12000 at 15000 Hz, so
        // the sine and cosine sums give the amplitude whatever the phase. The first 4800 frames
        // are left for the filter to settle.
        const int from = 4800, count = 38400;
        for (int i = from; i < from + count; ++i)
        {
            s += region.leftSamples[(size_t) i] * std::sin (2.0 * std::numbers::pi * frequency * i / 48000.0);
            c += region.leftSamples[(size_t) i] * std::cos (2.0 * std::numbers::pi * frequency * i / 48000.0);
        }
        return 2.0 * std::hypot (s, c) / count;
    };
    const auto butterworth = [] (double f)
    {
        // The tangents map both frequencies as a bilinear digital filter does, and the fourth
        // power below makes the response second-order. At 16 kHz the ratio is 1 and the gain
        // 0.707; at 4 kHz the ratio is 0.155, which costs less than 0.01 dB, and at 15 kHz 0.864,
        // about -1.9 dB.
        const double ratio = std::tan (std::numbers::pi * f / 48000.0) / std::tan (std::numbers::pi * 16000.0 / 48000.0);
        return 1.0 / std::sqrt (1.0 + ratio * ratio * ratio * ratio);
    };
    EXPECT_NEAR (20.0 * std::log10 (amplitude (group->regions[1], 4000.0) / 0.5), 20.0 * std::log10 (butterworth (4000.0)), 0.1);
    EXPECT_LT (20.0 * std::log10 (amplitude (group->regions[2], 15000.0) / 0.5), 20.0 * std::log10 (butterworth (15000.0)));
}

TEST_F (SamplerLayerBuildingTest, ArchiveRecordsAreSumsOfSinesFollowingTheirLinks)
{
    // Builds one 96-byte record of 48 little-endian 16-bit slots, with the link in slot 0 and the
    // harmonics' strengths after it. Slots not named stay 0, which the synthesis treats as gaps.
    const auto record = [] (int16_t link, std::vector<std::pair<int, int16_t>> slots)
    {
        std::vector<uint8_t> bytes (96, 0);
        bytes[0] = (uint8_t) link;
        bytes[1] = (uint8_t) ((uint16_t) link >> 8);
        for (const auto& [slot, value] : slots)
        {
            bytes[(size_t) slot * 2] = (uint8_t) value;
            bytes[(size_t) slot * 2 + 1] = (uint8_t) ((uint16_t) value >> 8);
        }
        return bytes;
    };
    SamplerLibraryEntry region;
    // Key 69 is 440 Hz, and 44100 / 440 = 100.2 gives the period of 100 samples that each record
    // turns into.
    region.rootKey = 69;
    region.sampleRate = 44100.0f;

    // Slot 1 is harmonic 1 at 0.2, slot 3 harmonic 3 at 0.1; the gaps above take 0.1, up to harmonic 48 of a
    // 100-sample period.
    const auto one = record (0, { { 1, 10000 }, { 3, 5000 } });
    SynthesiseArchiveRegion (one.data(), (int64_t) one.size(), region);
    ASSERT_EQ (region.leftSamples.size(), 100u);
    EXPECT_EQ (region.endFrame, 100);
    EXPECT_EQ (region.loopEnd, 100);
    EXPECT_EQ (region.loopStart, 0);
    for (int n = 0; n < 100; ++n)
    {
        // Strengths are divided by 50000, so 10000 gives 0.2 and 5000 gives 0.1. Slot 2 is empty
        // and sounds at slot 3's 0.1, as do the ones above; harmonic 48 has no slot of its own,
        // since the slots end at 47.
        double expected = 0.2 * std::sin (2.0 * std::numbers::pi * n / 100.0);
        for (int m = 2; m <= 48; ++m)
            expected += 0.1 * std::sin (2.0 * std::numbers::pi * m * n / 100.0);
        ASSERT_NEAR (region.leftSamples[(size_t) n], expected, 1e-5) << n;
    }

    // The third record stands for the second.
    std::vector<uint8_t> three = record (0, { { 1, 20000 } });
    // Links count records from 0, so 1 names the second. The third record has a strength of its
    // own, 30000 in slot 1, which must not be heard.
    for (const auto& next : { record (0, { { 2, 30000 } }), record (1, { { 1, 30000 } }) })
        three.insert (three.end(), next.begin(), next.end());
    SynthesiseArchiveRegion (three.data(), (int64_t) three.size(), region);
    ASSERT_EQ (region.leftSamples.size(), 300u);
    for (int n = 2; n < 99; ++n)
        EXPECT_NEAR (region.leftSamples[(size_t) n + 100], region.leftSamples[(size_t) n + 200], 1e-6) << n;
    // The first period has to differ from the second, or the match above would also hold for a
    // synthesis that repeated a single record.
    EXPECT_GT (std::abs (region.leftSamples[10] - region.leftSamples[110]), 0.01f);

    // Any bytes at all: links anywhere, negative or past the end, and a ragged last record.
    std::vector<uint8_t> noise (96 * 7 + 50);
    uint32_t state = 12345;
    for (auto& byte : noise)
        byte = (uint8_t) ((state = state * 1664525u + 1013904223u) >> 24);
    // 722 bytes hold seven whole records, and the 50 left over are dropped, so 700 samples come
    // out. Sizes 1, 0 and 95 hold no record and give an empty region; the copy brings 300 older
    // samples along, which the call has to clear.
    for (const int64_t size : { (int64_t) noise.size(), (int64_t) 1, (int64_t) 0, (int64_t) 95 })
    {
        SamplerLibraryEntry any = region;
        SynthesiseArchiveRegion (noise.data(), size, any);
        EXPECT_EQ (any.leftSamples.size(), (size_t) (size / 96 * 100));
        for (const float x : any.leftSamples)
            ASSERT_TRUE (std::isfinite (x));
    }

    // A record linking to itself, and one linking past the last record, give silent periods.
    std::vector<uint8_t> broken = record (0, { { 1, 20000 } });
    // Two records follow a good record 0: link 1 makes record 1 point at itself, and 7 lies past
    // the three there are. Their own strengths of 20000 must not sound instead.
    for (int16_t link : { 1, 7 })
    {
        const auto linked = record (link, { { 1, 20000 } });
        broken.insert (broken.end(), linked.begin(), linked.end());
    }
    SynthesiseArchiveRegion (broken.data(), (int64_t) broken.size(), region);
    ASSERT_EQ (region.leftSamples.size(), 300u);
    for (int n = 101; n < 300; ++n)
        ASSERT_EQ (region.leftSamples[(size_t) n], 0.0f) << n;
}

TEST_F (SamplerLayerBuildingTest, CafSamplesOpenThroughTheirOwnFormat)
{
    const juce::File caf = folder.GetChild ("tone.caf");
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open (caf.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr);
    std::vector<float> frames (2 * 4410);
    for (int i = 0; i < 4410; ++i)
    {
        frames[(size_t) (2 * i)] = Sine (441.0, 44100.0, i);
        frames[(size_t) (2 * i + 1)] = -0.25f;
    }
    sf_writef_float (file, frames.data(), 4410);
    sf_close (file);
    const std::string path = caf.getFullPathName().toStdString();

    EXPECT_EQ (OpenAudioFileReader (formats, path), nullptr) << "the basic formats do not read CAF here";
    formats.registerFormat (new CafAudioFormat(), false);
    const auto reader = OpenAudioFileReader (formats, path);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "CAF file");
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 4410);

    // An engine rate equal to the file's keeps the conversion out, so the samples can be compared
    // frame by frame to within one 16-bit step, and the 300 silent frames are present.
    const auto group = Build ({ Region (path) }, 44100.0);
    ASSERT_NE (group, nullptr);
    const auto& region = group->regions[0];
    ASSERT_EQ (region.leftSamples.size(), 4410u + 300u);
    ASSERT_EQ (region.rightSamples.size(), 4410u + 300u);
    for (int i = 0; i < 4410; i += 7)
    {
        ASSERT_NEAR (region.leftSamples[(size_t) i], Sine (441.0, 44100.0, i), 1.0 / 32768.0) << i;
        ASSERT_NEAR (region.rightSamples[(size_t) i], -0.25f, 1.0 / 32768.0) << i;
    }
    EXPECT_EQ (OpenAudioFileReader (formats, Wav ("plain.wav", 48000.0, 1, 2000, false, [] (int, int) { return 0.1f; }))->getFormatName(), "WAV file");

    // Behind a valid CAF header, random whole-number samples stay within full scale; floating-point samples that are
    // no sound (10^9, NaN) leave the region silent and say why.
    std::vector<float> random (2 * 4410);
    uint32_t state = 99;
    for (auto& x : random)
        x = (float) (int32_t) (state = state * 1664525u + 1013904223u) / 2147483648.0f;
    // The values are interleaved: index 1000 is frame 500 on the left and 2001 is frame 1000 on
    // the right, so each channel holds one bad value.
    random[1000] = 1.0e9f;
    random[2001] = std::numeric_limits<float>::quiet_NaN();
    for (const int format : { SF_FORMAT_PCM_16, SF_FORMAT_FLOAT })
    {
        const juce::File noise = folder.GetChild ("noise" + juce::String (format) + ".caf");
        SF_INFO noiseInfo { 0, 44100, 2, SF_FORMAT_CAF | format, 0, 0 };
        SNDFILE* written = sf_open (noise.getFullPathName().toRawUTF8(), SFM_WRITE, &noiseInfo);
        ASSERT_NE (written, nullptr);
        // Clipping turns the 10^9 into full scale on its way to a 16-bit integer, where it could
        // otherwise wrap. The float file keeps it as it is.
        sf_command (written, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_float (written, random.data(), 4410);
        sf_close (written);

        std::string reason;
        const auto built = BuildSamplerLayerGroup ({ "noise", { Region (noise.getFullPathName().toStdString()) } }, 44100.0,
                                                   formats, &reason);
        // Bad samples cost the region its audio, not the group its result: the group builds in
        // both passes, and the reason tells them apart.
        ASSERT_NE (built, nullptr);
        const auto& samples = built->regions[0].leftSamples;
        if (format == SF_FORMAT_PCM_16)
        {
            EXPECT_EQ (reason, "");
            ASSERT_FALSE (samples.empty());
            for (const float x : samples)
                ASSERT_LE (std::abs (x), 1.0f);
            continue;
        }
        EXPECT_TRUE (samples.empty());
        EXPECT_EQ (reason, "the sample " + noise.getFullPathName().toStdString() + " cannot be played: its decoded samples are no sound");
    }
}
