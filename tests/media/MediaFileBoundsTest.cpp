#include "modules/media/OpenAudioFileReader.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/CraftedAudioFiles.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ (reason, "Could not load file: " + path);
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
