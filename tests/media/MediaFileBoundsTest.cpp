#include "modules/media/MovieAudioFormat.h"
#include "modules/media/OpenAudioFileReader.h"
#include "state/BoundedAudioReader.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/audio/CraftedAudioFiles.h"
#include "tests/support/audio/TestMovies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <sys/stat.h>

// What every media reader opens a file through: a header that claims a rate, channels or a length the file cannot
// have is refused with its reason before anything is sized by it, and a sound file still opens.
TEST (MediaFileBounds, HostileHeadersAreRefusedBeforeAnythingIsSizedByThem)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto plain = CraftedAudio::FloatSamples ({}, 2000);
    const juce::MemoryBlock shorts (4000, true);
    const std::string rate = "an audio file's rate lies between 8 kHz and 384 kHz, this file's is ";
    const std::string channels = "an audio file has 1 to 64 channels, this file has more or none";
    const std::string shortData = "the file holds fewer samples than its header claims";

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::string reason;
    } cases[] {
        { "2ghz.wav", CraftedAudio::Wav (3, 1, 2000000000u, 32, 8000, plain), rate + "2000000000 Hz" },
        { "1hz.wav", CraftedAudio::Wav (3, 1, 1, 32, 8000, plain), rate + "1 Hz" },
        { "65535.wav", CraftedAudio::Wav (1, 65535, 48000, 16, 8000, plain), channels },
        { "65.wav", CraftedAudio::Wav (1, 65, 48000, 16, 8000, plain), channels },
        { "none.wav", CraftedAudio::Wav (1, 0, 48000, 16, 8000, plain), channels },
        { "past.wav", CraftedAudio::Wav (3, 2, 48000, 32, 0x7ffffff0u, plain), shortData },
        { "100mhz.aiff", CraftedAudio::Aiff (1, 1.0e8, 2000, shorts), rate + "100000000 Hz" },
        { "past.aiff", CraftedAudio::Aiff (1, 48000.0, 0x7ffffff0u, shorts), shortData },
        { "long.flac", CraftedAudio::Flac (4800, 48000, 0xfffffffffull), shortData },
        { "fast.flac", CraftedAudio::Flac (4800, 1000000, 4800), rate + "1000000 Hz" },
        { "text.wav", juce::MemoryBlock (juce::String::repeatedString ("not audio ", 300).toRawUTF8(), 3000),
          "the file is in none of the audio formats this version reads" },
        { "small.wav", juce::MemoryBlock (1000, true), "an audio file needs at least 1001 bytes" },
    };
    for (const auto& c : cases)
    {
        const juce::File file = folder.GetChild (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        std::string reason;
        AudioThreadAllocations::ResetLargestAllocation();
        EXPECT_EQ (OpenAudioFileReader (formats, file.getFullPathName().toStdString(), &reason), nullptr) << c.name;
        EXPECT_EQ (reason, c.reason) << c.name;
        EXPECT_LT (AudioThreadAllocations::LargestAllocation(), (size_t) 1 << 20) << c.name;
    }

    // Neither a device nor a pipe is read: either would never end.
    const juce::File pipe = folder.GetChild ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    for (const std::string& path : { std::string ("/dev/zero"), pipe.getFullPathName().toStdString() })
    {
        std::string reason;
        EXPECT_EQ (OpenAudioFileReader (formats, path, &reason), nullptr) << path;
        EXPECT_EQ (reason, "Refused " + path + ": only regular files are read, and this is "
                               + (path == "/dev/zero" ? "a device." : "a pipe."));
    }

    // The same headers with their whole data open.
    for (const auto& [name, bytes] : { std::pair { "whole.wav", CraftedAudio::Wav (3, 2, 384000, 32, 8000, plain) },
                                       std::pair { "whole.aiff", CraftedAudio::Aiff (1, 8000.0, 2000, shorts) },
                                       std::pair { "whole.flac", CraftedAudio::Flac (4800, 48000, 4800) } })
    {
        const juce::File file = folder.GetChild (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        std::string reason;
        const auto reader = OpenAudioFileReader (formats, file.getFullPathName().toStdString(), &reason);
        ASSERT_NE (reader, nullptr) << name << ": " << reason;
        EXPECT_EQ (reason, "");
        EXPECT_GT (reader->lengthInSamples, 999) << name;
    }
}

namespace
{
    juce::MemoryBlock MediaSeed (const char* name)
    {
        juce::MemoryBlock bytes;
        juce::File (QUORVANE_MEDIA_SEEDS).getChildFile (name).loadFileAsData (bytes);
        return bytes;
    }

    // The first count bytes of the file, then random ones up to size bytes in all.
    juce::MemoryBlock RandomBehind (const juce::MemoryBlock& file, size_t count, size_t size, uint32_t seed)
    {
        juce::MemoryBlock bytes (file.getData(), std::min (count, file.getSize()));
        std::mt19937 random (seed);
        while (bytes.getSize() < size)
        {
            const auto byte = (uint8_t) random();
            bytes.append (&byte, 1);
        }
        return bytes;
    }

    // Where an Ogg stream's first page of sound begins, after the pages of its headers (granule position 0).
    size_t OggHeaderPages (const juce::MemoryBlock& file)
    {
        const auto* bytes = static_cast<const uint8_t*> (file.getData());
        for (size_t at = 0; at + 14 <= file.getSize(); ++at)
            if (std::memcmp (bytes + at, "OggS", 4) == 0 && std::any_of (bytes + at + 6, bytes + at + 14, [] (uint8_t b) { return b != 0; }))
                return at;
        return 0;
    }

    // Every frame of the reader, read as the players read: finite and within full scale, else the largest magnitude.
    float Loudest (juce::AudioFormatReader& reader)
    {
        juce::AudioBuffer<float> block ((int) reader.numChannels, 512);
        float loudest = 0.0f;
        for (juce::int64 at = 0; at < reader.lengthInSamples; at += 512)
        {
            reader.read (&block, 0, 512, at, true, true);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    loudest = std::isfinite (block.getSample (ch, i)) ? std::max (loudest, std::abs (block.getSample (ch, i)))
                                                                      : std::numeric_limits<float>::infinity();
        }
        return loudest;
    }
}

// A valid header followed by random bytes decodes to noise, and JUCE's MPEG reader decodes random bytes to samples near
// 10^9: every compressed stream is refused unless its frames follow one another intact, a file of floating-point
// samples unless each is sound, and random whole-number samples (which no check can tell from a recording) stay within
// full scale. The same files, whole, play.
TEST (MediaFileBounds, RandomBodiesBehindValidHeadersAreRefusedOrStayWithinFullScale)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto flac = MediaSeed ("tone.flac"), mp3 = MediaSeed ("tone.mp3"), ogg = MediaSeed ("tone.ogg");
    ASSERT_GT (mp3.getSize(), 1000u);
    ASSERT_GT (ogg.getSize(), 1000u);
    // STREAMINFO alone, marked as the last metadata block.
    juce::MemoryBlock flacHeader (flac.getData(), 42);
    static_cast<uint8_t*> (flacHeader.getData())[4] |= 0x80;
    // Five frames of 4096: one byte of the second one changed, or the last one cut short.
    const auto frames = CraftedAudio::Flac (20000, 48000, 20000);
    juce::MemoryBlock flippedFrame = frames, cutShort (frames.getData(), frames.getSize() - 700);
    static_cast<uint8_t*> (flippedFrame.getData())[frames.getSize() * 3 / 10] ^= 0x10;
    juce::MemoryBlock nan = CraftedAudio::FloatSamples ({ 0.5f, std::numeric_limits<float>::quiet_NaN() }, 2000);
    juce::MemoryBlock loud = CraftedAudio::FloatSamples ({ 0.5f, 1.0e9f }, 2000);
    const auto random = RandomBehind ({}, 0, 65536, 7);
    const std::string none = "the file is in none of the audio formats this version reads";

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Empty when it plays within full scale.
        std::string reason;
    } cases[] {
        { "fLaC and random bytes", RandomBehind (juce::MemoryBlock ("fLaC", 4), 4, 200000, 1), none },
        { "random bytes", random, none },
        { "FLAC header, random frames", RandomBehind (flacHeader, 42, 200000, 2), "the file holds no FLAC frames where they should begin" },
        { "FLAC with a damaged frame", flippedFrame, "the file has damaged FLAC frames: the frame at byte " },
        { "MP3 frames, then random bytes", RandomBehind (mp3, 600, 200000, 3), "the file has damaged MPEG audio: " },
        { "Ogg headers, random pages", RandomBehind (ogg, OggHeaderPages (ogg), 200000, 4), "the file holds no samples" },
        { "WAV of floats with a NaN", CraftedAudio::Wav (3, 1, 48000, 32, (uint32_t) nan.getSize(), nan), "the file's samples are no sound: " },
        { "WAV of floats at 10^9", CraftedAudio::Wav (3, 1, 48000, 32, (uint32_t) loud.getSize(), loud), "the file's samples are no sound: " },
        { "WAV of random floats", CraftedAudio::Wav (3, 2, 48000, 32, (uint32_t) random.getSize(), random), "the file's samples are no sound: " },
        { "WAV of random 16-bit samples", CraftedAudio::Wav (1, 2, 48000, 16, (uint32_t) random.getSize(), random), "" },
        { "AIFF of random 16-bit samples", CraftedAudio::Aiff (1, 48000.0, (uint32_t) random.getSize() / 2, random), "" },
        { "FLAC cut short", cutShort, "" },
        { "FLAC", flac, "" },
        { "MP3", mp3, "" },
        { "Ogg", ogg, "" },
    };
    for (const auto& c : cases)
    {
        std::string reason;
        auto reader = OpenBoundedAudioReader (formats, std::make_unique<juce::MemoryInputStream> (c.bytes, false),
                                              { "an audio file", 64 }, reason);
        if (c.reason.empty())
        {
            ASSERT_NE (reader, nullptr) << c.name << ": " << reason;
            EXPECT_LE (Loudest (*reader), 1.0f) << c.name;
            EXPECT_FALSE (reader->Damaged()) << c.name;
        }
        else
        {
            EXPECT_EQ (reader, nullptr) << c.name;
            EXPECT_EQ (reason.substr (0, c.reason.size()), c.reason) << c.name;
        }
    }
}

// A reader whose decoded samples turn out to be no sound (a compressed stream whose frames hold together but decode
// beyond full scale) gives silence from that read on and says so; whole-number samples are never looked at.
TEST (MediaFileBounds, AGuardedReaderFallsSilentAtTheFirstSampleThatIsNoSound)
{
    juce::MemoryBlock samples = CraftedAudio::FloatSamples ({}, 4000);
    static_cast<float*> (samples.getData())[3000] = 40.0f;
    juce::WavAudioFormat wav;
    auto inner = std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (
        new juce::MemoryInputStream (CraftedAudio::Wav (3, 1, 48000, 32, (uint32_t) samples.getSize(), samples), true), true));
    ASSERT_NE (inner, nullptr);
    GuardedAudioReader reader (std::move (inner));
    juce::AudioBuffer<float> block (1, 1000);
    EXPECT_TRUE (reader.read (&block, 0, 1000, 0, true, true));
    EXPECT_FLOAT_EQ (block.getSample (0, 999), 0.25f);
    EXPECT_FALSE (reader.Damaged());
    EXPECT_FALSE (reader.read (&block, 0, 1000, 2500, true, true));
    EXPECT_TRUE (reader.Damaged());
    EXPECT_EQ (block.getMagnitude (0, 0, 1000), 0.0f);
    EXPECT_FALSE (reader.read (&block, 0, 1000, 0, true, true));
    EXPECT_EQ (block.getMagnitude (0, 0, 1000), 0.0f);
}

namespace
{
    // The channels of what a reader holds from frame 0, as floats.
    juce::AudioBuffer<float> ReadAll (juce::AudioFormatReader& reader)
    {
        juce::AudioBuffer<float> sound ((int) reader.numChannels, (int) reader.lengthInSamples);
        reader.read (&sound, 0, sound.getNumSamples(), 0, true, true);
        return sound;
    }

    // Every version-0 movie and media header of an ISO media file made to claim that many units of its time scale
    // (frames, for a sound track at its own rate).
    void ClaimDuration (juce::MemoryBlock& movie, uint32_t units)
    {
        auto* bytes = static_cast<uint8_t*> (movie.getData());
        for (size_t at = 4; at + 28 < movie.getSize(); ++at)
        {
            const bool header = std::memcmp (bytes + at, "mvhd", 4) == 0 || std::memcmp (bytes + at, "mdhd", 4) == 0;
            if (! header || bytes[at + 4] != 0)
                continue;
            for (int b = 0; b < 4; ++b)
                bytes[at + 20 + b] = (uint8_t) (units >> (24 - 8 * b));
        }
    }
}

// A movie's sound opens through the bounds of every audio file in the media players' formats (movies first): it reads
// as the tone the movie was made with, at its level, whatever the container or the sound's encoding; more channels are
// mixed down to two. A hostile movie is refused, or holds no more than the sound its bytes decode to, within full
// scale; and the movie reader takes no file of another kind.
TEST (MediaFileBounds, MoviesReadAsTheirSoundAndHostileOnesAreRefusedOrHoldWhatTheyDecode)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerFormat (new MovieAudioFormat(), false);
    formats.registerBasicFormats();
    constexpr double seconds = 2.0, peak = 0.25;
    const double toneDb = AudioMeasurement::Db (peak / std::sqrt (2.0));

    const struct
    {
        const char* name;
        TestMovies::Sound sound;
        int channelsRead;
    } movies[] {
        { "aac.mp4", {}, 2 },
        { "pcm.mov", { .channels = 1, .rate = 44100, .encoder = "pcm_s16le" }, 1 },
        { "mp3.avi", { .encoder = "libmp3lame" }, 2 },
        { "surround.m4v", { .channels = 6, .encoder = "ac3", .indexFirst = true }, 2 },
        { "fragments.mp4", { .fragmented = true }, 2 },
    };
    for (const auto& m : movies)
    {
        SCOPED_TRACE (m.name);
        const juce::File file = folder.GetChild (m.name);
        ASSERT_TRUE (TestMovies::Write (file, seconds, m.sound));
        std::string reason;
        const auto reader = OpenAudioFileReader (formats, file.getFullPathName().toStdString(), &reason);
        ASSERT_NE (reader, nullptr) << reason;
        EXPECT_EQ (reader->getFormatName(), "Movie file");
        EXPECT_EQ ((int) reader->numChannels, m.channelsRead);
        EXPECT_EQ (reader->sampleRate, m.sound.rate);
        EXPECT_NEAR ((double) reader->lengthInSamples, seconds * m.sound.rate, 0.05 * m.sound.rate);
        const auto sound = ReadAll (*reader);
        for (int c = 0; c < sound.getNumChannels(); ++c)
        {
            const float* middle = sound.getReadPointer (c) + m.sound.rate / 2;
            const int count = m.sound.rate;
            EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (middle, count)), toneDb, 1.0) << "channel " << c;
            EXPECT_NEAR (1200.0 * std::log2 (AudioMeasurement::ToneFrequency (middle, count, 440.0, m.sound.rate) / 440.0),
                         0.0, 2.0) << "channel " << c;
        }
    }

    const auto aac = folder.GetChild ("aac.mp4");
    juce::MemoryBlock whole, indexFirst;
    ASSERT_TRUE (aac.loadFileAsData (whole));
    ASSERT_TRUE (folder.GetChild ("surround.m4v").loadFileAsData (indexFirst));
    const size_t ftypBytes = (size_t) static_cast<const uint8_t*> (whole.getData())[3];
    juce::MemoryBlock claims = whole, afterTheFirstBox (whole.getData(), ftypBytes);
    ClaimDuration (claims, 1000000000u);
    juce::Random random (7);
    for (int i = 0; i < 50000; ++i)
        afterTheFirstBox.append (&(const uint8_t&) (uint8_t) random.nextInt (256), 1);

    const std::string unreadable = "its container cannot be read (Invalid data found when processing input)";
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Refused with this reason; empty: opened, holding at most maxSeconds of sound.
        std::string refusal;
        double maxSeconds;
    } hostile[] {
        { "cut.mp4", juce::MemoryBlock (whole.getData(), whole.getSize() * 6 / 10), unreadable, 0.0 },
        { "random.mp4", afterTheFirstBox, unreadable, 0.0 },
        { "claims.mp4", claims, "", seconds + 0.05 },
        { "cut.m4v", juce::MemoryBlock (indexFirst.getData(), indexFirst.getSize() / 2), "", seconds / 2 + 0.2 },
    };
    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.name);
        const juce::File file = folder.GetChild (h.name);
        ASSERT_TRUE (file.replaceWithData (h.bytes.getData(), h.bytes.getSize()));
        std::string reason;
        const auto reader = OpenAudioFileReader (formats, file.getFullPathName().toStdString(), &reason);
        EXPECT_EQ (reason, h.refusal);
        if (! h.refusal.empty())
        {
            EXPECT_EQ (reader, nullptr);
            continue;
        }
        ASSERT_NE (reader, nullptr);
        EXPECT_GT (reader->lengthInSamples, 0);
        EXPECT_LE ((double) reader->lengthInSamples, h.maxSeconds * reader->sampleRate);
        const auto sound = ReadAll (*reader);
        EXPECT_LE (sound.getMagnitude (0, sound.getNumSamples()), 1.0f);
    }

    // A sound file is not a movie, whatever its name: it opens in its own format.
    const auto wav = folder.GetChild ("sound.mp4");
    const auto plain = CraftedAudio::FloatSamples ({}, 2000);
    const auto wavBytes = CraftedAudio::Wav (3, 1, 48000, 32, 8000, plain);
    ASSERT_TRUE (wav.replaceWithData (wavBytes.getData(), wavBytes.getSize()));
    std::string reason;
    const auto reader = OpenAudioFileReader (formats, wav.getFullPathName().toStdString(), &reason);
    ASSERT_NE (reader, nullptr) << reason;
    EXPECT_EQ (reader->getFormatName(), "WAV file");
}

// The sound of a movie of one edit (an AAC encoder's: its priming skipped, its length the edit's) reads sample for
// sample as ffmpeg decodes it with its full reading of edit lists, and holds the frames the edit gives: 2 s at 48 kHz,
// and 7.3 s at 44.1 kHz, whose last packet runs past the edit's end.
TEST (MediaFileBounds, AMovieOfOneEditReadsTheSamplesFfmpegDecodes)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerFormat (new MovieAudioFormat(), false);
    for (const auto& [seconds, rate] : { std::pair { 2.0, 48000 }, std::pair { 7.3, 44100 } })
    {
        SCOPED_TRACE (rate);
        const juce::File movie = folder.GetChild ("one edit " + juce::String (rate) + ".mp4");
        const juce::File decoded = folder.GetChild ("decoded " + juce::String (rate) + ".raw");
        ASSERT_TRUE (TestMovies::Write (movie, seconds, { .channels = 1, .rate = rate }));
        ASSERT_TRUE (TestMovies::Run ({ "-i", movie.getFullPathName(), "-map", "0:a", "-f", "s16le", "-acodec", "pcm_s16le",
                                        decoded.getFullPathName() }));
        juce::MemoryBlock expected;
        ASSERT_TRUE (decoded.loadFileAsData (expected));
        const auto* samples = static_cast<const int16_t*> (expected.getData());

        std::string reason;
        const auto reader = OpenAudioFileReader (formats, movie.getFullPathName().toStdString(), &reason);
        ASSERT_NE (reader, nullptr) << reason;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) std::llround (seconds * rate));
        const auto sound = ReadAll (*reader);
        ASSERT_LE ((size_t) sound.getNumSamples(), expected.getSize() / 2);
        float difference = 0.0f;
        for (int i = 0; i < sound.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (sound.getSample (0, i) - samples[i] / 32768.0f));
        EXPECT_LE (difference, 1.0f / 32768.0f);
    }
}
