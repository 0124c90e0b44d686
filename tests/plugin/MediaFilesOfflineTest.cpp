// Sample banks and media files named by a patch from elsewhere, through the built VST3 in the offline host (a patch
// given with --patch is one): files outside the patch's own folder and the resource folders are refused, silently for
// the audio and once in the log; inside, a bank plays however much its regions claim, and a header claiming any rate
// costs nothing.
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/audio/CraftedAudioFiles.h"
#include "tests/support/audio/TestMovies.h"
#include "tests/support/EXSWriter.h"
#include "tests/support/OfflineSamplerFixtures.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int mediaRate = OfflineSamplerFixtures::rate;

    class MediaFilesOffline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            ASSERT_TRUE (ownFolder.createDirectory());
            ASSERT_TRUE (outside.createDirectory());
            phrase = OfflineSamplerFixtures::Phrase();
            ASSERT_TRUE (WriteFixtureRecording (folder, "phrase", phrase.mono, mediaRate, phrase.truth));
        }
        void TearDown() override
        {
            folder.deleteRecursively();
            outside.deleteRecursively();
        }

        static void WritePluck (const juce::File& file, int key, double seconds)
        {
            ASSERT_TRUE (OfflineSamplerFixtures::WritePluck (file, key, seconds)) << file.getFullPathName();
        }

        juce::String WritePatch (const std::string& module)
        {
            const juce::File patch = folder.getChildFile ("own.patch");
            patch.replaceWithText (OfflineSamplerFixtures::OwnPatch (module));
            return patch.getFullPathName();
        }

        static std::string Sampler (const std::string& file) { return OfflineSamplerFixtures::Sampler (file); }

        // The offline host over the phrase with the patch and the host's transport playing at 120 beats a minute, in a
        // data folder of its own (stocked first when asked, with the folder its sample banks may come from): the
        // output's first channel.
        std::vector<float> Render (const juce::String& patch, OfflineHostUsage& usage,
                                   const std::function<void (const juce::File& sampleBanks)>& stock = {})
        {
            data.deleteRecursively();
            if (stock)
            {
                EXPECT_TRUE (SampleBanks().createDirectory());
                stock (SampleBanks());
            }
            const auto printed = RunOfflineHostMeasured (Path ("phrase.wav"),
                                                         { "--patch", patch, "--out", Path ("out.wav"), "--tempo", "120" },
                                                         data, usage);
            EXPECT_EQ (printed, "");
            return FirstChannelOf (folder.getChildFile ("out.wav"));
        }

        // The plug-in's log of the last run.
        juce::String Log() const { return PluginLog (data); }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }
        // A folder of the data folder whose banks any patch may name: a bank there is read where it lies, so a large
        // one costs the run nothing for the offline host to pack.
        juce::File SampleBanks() const { return data.getChildFile ("SampleBanks"); }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("media-offline-" + juce::Uuid().toString()) };
        const juce::File ownFolder = folder.getChildFile ("Own");
        const juce::File outside = folder.getSiblingFile (folder.getFileName() + "-outside");
        const juce::File data = folder.getChildFile ("data");
        PluckedRecording phrase;
    };

    // Whether every note of the phrase sounds in the render.
    void ExpectEveryNotePlays (const std::vector<float>& played, const PluckedRecording& phrase)
    {
        ASSERT_FALSE (played.empty());
        for (const auto& note : phrase.truth)
            EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (played.data() + (size_t) ((note.onset + 0.2) * mediaRate), mediaRate / 2)), -100.0)
                << "key " << note.key;
    }

    std::string Refused (const juce::File& file)
    {
        return "Refused " + file.getFullPathName().toStdString()
               + ": a patch from elsewhere may only use files in the resource folders and its own folder.";
    }
}

// A bank beside the patch in its own folder plays the tracked notes; the same bank outside, or a bank inside whose
// samples lie outside (by full path, "~", ".." or a default path), leaves the Sampler silent and is named once in the
// log with the module and the reason.
TEST_F (MediaFilesOffline, ABankInThePatchsOwnFolderPlaysAndOneReachingOutsideIsRefused)
{
    for (const auto& place : { ownFolder, outside })
    {
        ASSERT_TRUE (place.getChildFile ("samples").createDirectory());
        for (const int key : { 40, 52, 64 })
            WritePluck (place.getChildFile ("samples/pluck" + juce::String (key) + ".wav"), key, 2.0);
    }
    const auto bank = [] (const std::string& sample)
    {
        std::string text = "<group> group_label=Pluck\n";
        for (const int key : { 40, 52, 64 })
            text += "<region> sample= " + sample + "pluck" + std::to_string (key) + ".wav pitch_keycenter="
                    + std::to_string (key) + "\n";
        return text;
    };
    ownFolder.getChildFile ("plucks.sfz").replaceWithText (bank ("samples/"));
    outside.getChildFile ("plucks.sfz").replaceWithText (bank ("samples/"));

    OfflineHostUsage usage;
    const auto played = Render (WritePatch (Sampler ("plucks.sfz")), usage);
    ExpectEveryNotePlays (played, phrase);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6)"), 0) << Log();

    const std::string outsideSamples = outside.getChildFile ("samples").getFullPathName().toStdString() + "/";
    const juce::File secret = outside.getChildFile ("samples/pluck40.wav");
    const struct
    {
        const char* name;
        std::string bankText;
        std::string patchFile;
        juce::File refused;
    } cases[] {
        { "bank outside", {}, outside.getChildFile ("plucks.sfz").getFullPathName().toStdString(), outside.getChildFile ("plucks.sfz") },
        { "full path", bank (outsideSamples), "hostile.sfz", secret },
        // Taken out of the patch, the bank lies in the data folder's Temp/Sampler/INSTANCE.
        { "up and out", bank ("../../../../../" + folder.getFileName().toStdString() + "-outside/samples/"), "hostile.sfz", secret },
        { "default path", "<control> default_path=" + outsideSamples + "\n" + bank (""), "hostile.sfz", secret },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.bankText.empty())
            ownFolder.getChildFile ("hostile.sfz").replaceWithText (c.bankText);
        const auto silent = Render (WritePatch (Sampler (c.patchFile)), usage);
        ASSERT_EQ (silent.size(), played.size());
        EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
        const auto log = Log();
        EXPECT_EQ (Occurrences (log, "Sampler (host 6): " + Refused (c.refused)), 1) << log;
    }
}

// A bank whose regions each claim a hundred times the frames of their file takes no more than the file: the run stays
// far below the gigabyte the claims would have taken, and the bank plays.
TEST_F (MediaFilesOffline, RegionsClaimingAHundredTimesTheirFileStayUnder600Megabytes)
{
    ASSERT_TRUE (ownFolder.getChildFile ("samples").createDirectory());
    std::string text = "<group> group_label=Pluck\n";
    for (int key = 30; key < 130; ++key)
    {
        const std::string name = "samples/pluck" + std::to_string (key) + ".wav";
        WritePluck (ownFolder.getChildFile (name), key, 0.4);
        text += "<region> sample=" + name + " pitch_keycenter=" + std::to_string (key) + " end=1919999 loop_end=1919999\n";
    }
    ownFolder.getChildFile ("claims.sfz").replaceWithText (text);

    OfflineHostUsage usage;
    const auto played = Render (WritePatch (Sampler ("claims.sfz")), usage);
    ASSERT_FALSE (played.empty());
    RecordProperty ("peak_megabytes", (int) (usage.peakBytes >> 20));
    EXPECT_LT (usage.peakBytes, int64_t { 600 } << 20);
    EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (played.data(), (int) played.size())), -100.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6)"), 0) << Log();
}

// A Backing Track whose WAV header claims 2 GHz is refused before a player is made: the phrase costs well under a
// second of processor time more than with no file at all, and the log says why once.
TEST_F (MediaFilesOffline, ABackingTrackClaimingTwoGigahertzCostsUnderASecond)
{
    const auto bytes = CraftedAudio::Wav (3, 1, 2000000000u, 32, 4 * mediaRate * 8, CraftedAudio::FloatSamples ({}, mediaRate * 8));
    ASSERT_TRUE (ownFolder.getChildFile ("fast.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    const auto backing = [] (const std::string& file)
    {
        return "   host 6 : Backing Track\n   {\n" + (file.empty() ? std::string() : "      file : \"" + file + "\"\n")
               + "   }\n";
    };

    OfflineHostUsage none, fast;
    Render (WritePatch (backing ("")), none);
    Render (WritePatch (backing ("fast.wav")), fast);
    RecordProperty ("cpu_ms_without_file", (int) (1000.0 * none.cpuSeconds));
    RecordProperty ("cpu_ms_claiming_2ghz", (int) (1000.0 * fast.cpuSeconds));
    EXPECT_LT (fast.cpuSeconds, none.cpuSeconds + 1.0) << none.cpuSeconds;
    EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6): Could not play "), 1) << Log();
    EXPECT_EQ (Occurrences (Log(), "this file's is 2000000000 Hz"), 1) << Log();
}

namespace
{
    // The bytes and then zeros more zero bytes packed into one zstd frame: with their size recorded in the frame's
    // header, or, as `zstd -c` packs what it reads from a pipe, without it.
    juce::MemoryBlock Packed (const juce::MemoryBlock& head, uint32_t zeros, bool sizeRecorded)
    {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter (context, ZSTD_c_compressionLevel, 3);
        if (sizeRecorded)
            ZSTD_CCtx_setPledgedSrcSize (context, head.getSize() + zeros);
        const std::vector<char> zeroBlock (1 << 20, 0);
        std::vector<char> out (ZSTD_CStreamOutSize());
        juce::MemoryBlock packed;
        const auto feed = [&] (const void* data, size_t size, ZSTD_EndDirective mode)
        {
            ZSTD_inBuffer in { data, size, 0 };
            for (size_t left = 1; in.pos < in.size || (mode == ZSTD_e_end && left != 0);)
            {
                ZSTD_outBuffer chunk { out.data(), out.size(), 0 };
                left = ZSTD_compressStream2 (context, &chunk, &in, mode);
                packed.append (out.data(), chunk.pos);
            }
        };
        feed (head.getData(), head.getSize(), ZSTD_e_continue);
        for (uint32_t done = 0; done < zeros; done += (uint32_t) zeroBlock.size())
            feed (zeroBlock.data(), std::min<size_t> (zeroBlock.size(), zeros - done), ZSTD_e_continue);
        feed (nullptr, 0, ZSTD_e_end);
        ZSTD_freeCCtx (context);
        return packed;
    }

    // A WAV file of bytes zeros, packed: a few kilobytes that unpack to it.
    juce::MemoryBlock PackedSilence (uint32_t bytes, bool sizeRecorded = true)
    {
        return Packed (CraftedAudio::Wav (1, 2, mediaRate, 16, bytes, {}), bytes, sizeRecorded);
    }

    bool RecordsItsSize (const juce::MemoryBlock& frame)
    {
        return ZSTD_getFrameContentSize (frame.getData(), frame.getSize()) != ZSTD_CONTENTSIZE_UNKNOWN;
    }
}

// A 15 KB "a.wav" that is a zstd frame of a 480 MB WAV, as a Backing Track or as each of the eight samples of a bank,
// is refused at its frame header: the run costs no more memory and no more than a second of processor time than the
// same patch without it, and the log says why once. A WAV of real sound packed the same way plays.
TEST_F (MediaFilesOffline, PackedAudioUnpackingToHundredsOfMegabytesIsRefusedAtItsHeader)
{
    const auto bomb = PackedSilence (480000000u);
    ASSERT_LT (bomb.getSize(), 32u << 10);
    ASSERT_TRUE (ownFolder.getChildFile ("a.wav").replaceWithData (bomb.getData(), bomb.getSize()));
    std::string bank = "<group> group_label=Pluck\n";
    for (int i = 1; i <= 8; ++i)
    {
        ASSERT_TRUE (ownFolder.getChildFile ("s" + juce::String (i) + ".wav").replaceWithData (bomb.getData(), bomb.getSize()));
        bank += "<region> sample=s" + std::to_string (i) + ".wav pitch_keycenter=" + std::to_string (40 + 3 * i) + "\n";
    }
    ownFolder.getChildFile ("bombs.sfz").replaceWithText (bank);
    const auto backing = [] (const std::string& file)
    {
        return "   host 6 : Backing Track\n   {\n" + (file.empty() ? std::string() : "      file : \"" + file + "\"\n")
               + "   }\n";
    };
    const std::string tooLarge = ": Decompressed data is too large: " + std::to_string (bomb.getSize())
                                 + " packed bytes would unpack to 480000044, more than the 16777216 they may";

    OfflineHostUsage none, track, sampler;
    Render (WritePatch (backing ("")), none);
    Render (WritePatch (backing ("a.wav")), track);
    EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6): Could not play "), 1) << Log();
    EXPECT_EQ (Occurrences (Log(), tooLarge), 1) << Log();
    const auto silent = Render (WritePatch (Sampler ("bombs.sfz")), sampler);
    EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6): Could not play all of "), 1) << Log();
    EXPECT_EQ (Occurrences (Log(), tooLarge), 1) << Log();
    for (const auto& [name, usage] : { std::pair { "backing_track", track }, std::pair { "sampler", sampler } })
    {
        RecordProperty (std::string ("peak_megabytes_") + name, (int) (usage.peakBytes >> 20));
        RecordProperty (std::string ("cpu_ms_") + name, (int) (1000.0 * usage.cpuSeconds));
        EXPECT_LT (usage.peakBytes, none.peakBytes + (int64_t { 16 } << 20)) << name;
        EXPECT_LT (usage.cpuSeconds, none.cpuSeconds + 1.0) << name;
    }
    RecordProperty ("peak_megabytes_without_file", (int) (none.peakBytes >> 20));

    // Sound packed the same way plays.
    WritePluck (ownFolder.getChildFile ("pluck.wav"), 52, 2.0);
    juce::MemoryBlock wav;
    ASSERT_TRUE (ownFolder.getChildFile ("pluck.wav").loadFileAsData (wav));
    std::vector<char> packed (ZSTD_compressBound (wav.getSize()));
    packed.resize (ZSTD_compress (packed.data(), packed.size(), wav.getData(), wav.getSize(), 19));
    ASSERT_TRUE (ownFolder.getChildFile ("a.wav").replaceWithData (packed.data(), packed.size()));
    const auto played = Render (WritePatch (backing ("a.wav")), track);
    EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (played.data(), (int) played.size())), -60.0);
    EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6)"), 0) << Log();
}

// A WAV packed by `zstd -c` through a pipe, whose frame does not say how much it unpacks to, plays as a Backing Track
// named "a.wav.zst" or "a.wav", sample for sample as the same WAV packed with its size does; so does the WAV packed
// as two frames that each record their size (`zstd a; zstd b; cat`), which was refused. Unpacked as a stream it is
// held to the bound of packed audio all the same: 480 MB of silence packed that way is refused once it has unpacked
// what its few kilobytes may, at no more cost than the patch without it.
TEST_F (MediaFilesOffline, AWavPackedThroughAPipePlaysAndIsHeldToTheBoundOfPackedAudio)
{
    WritePluck (ownFolder.getChildFile ("pluck.wav"), 52, 2.0);
    juce::MemoryBlock wav;
    ASSERT_TRUE (ownFolder.getChildFile ("pluck.wav").loadFileAsData (wav));
    const auto sized = Packed (wav, 0, true), piped = Packed (wav, 0, false);
    ASSERT_TRUE (RecordsItsSize (sized));
    ASSERT_FALSE (RecordsItsSize (piped));
    const size_t half = wav.getSize() / 2;
    auto twoFrames = Packed (juce::MemoryBlock (wav.getData(), half), 0, true);
    const auto second = Packed (juce::MemoryBlock (static_cast<const char*> (wav.getData()) + half, wav.getSize() - half), 0, true);
    ASSERT_TRUE (RecordsItsSize (twoFrames) && RecordsItsSize (second));
    twoFrames.append (second.getData(), second.getSize());
    const auto backing = [] (const std::string& file)
    {
        return "   host 6 : Backing Track\n   {\n" + (file.empty() ? std::string() : "      file : \"" + file + "\"\n")
               + "   }\n";
    };

    OfflineHostUsage none, usage;
    Render (WritePatch (backing ("")), none);
    ASSERT_TRUE (ownFolder.getChildFile ("sized.wav.zst").replaceWithData (sized.getData(), sized.getSize()));
    const auto control = Render (WritePatch (backing ("sized.wav.zst")), usage);
    ASSERT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (control.data(), (int) control.size())), -60.0);
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    for (const auto& [name, packed] : { std::pair { "piped.wav.zst", piped }, std::pair { "piped.wav", piped },
                                        std::pair { "two frames.wav.zst", twoFrames } })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (ownFolder.getChildFile (name).replaceWithData (packed.getData(), packed.getSize()));
        EXPECT_EQ (Render (WritePatch (backing (name)), usage), control);
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    }

    const auto bomb = PackedSilence (480000000u, false);
    ASSERT_FALSE (RecordsItsSize (bomb));
    ASSERT_TRUE (ownFolder.getChildFile ("bomb.wav").replaceWithData (bomb.getData(), bomb.getSize()));
    const auto silent = Render (WritePatch (backing ("bomb.wav")), usage);
    EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
    EXPECT_EQ (Occurrences (Log(), ": Decompressed data is too large: " + std::to_string (bomb.getSize())
                                       + " packed bytes would unpack to more than 16777216, more than the 16777216 they may"),
               1) << Log();
    RecordProperty ("cpu_ms_without_file", (int) (1000.0 * none.cpuSeconds));
    RecordProperty ("cpu_ms_piped_bomb", (int) (1000.0 * usage.cpuSeconds));
    EXPECT_LT (usage.peakBytes, none.peakBytes + (int64_t { 32 } << 20));
    EXPECT_LT (usage.cpuSeconds, none.cpuSeconds + 1.0);
}

namespace
{
    // A ZIP file of stored entries, written as zip tools write one of more than 65535 entries: the end record's 16-bit
    // counts say 0xFFFF, and a ZIP64 end record before it holds the real count.
    juce::MemoryBlock StoredZip (const std::vector<std::pair<std::string, juce::MemoryBlock>>& entries)
    {
        using CraftedAudio::PutLittleEndian;
        juce::MemoryOutputStream zip, directory;
        for (const auto& [name, data] : entries)
        {
            const auto crc = (uint32_t) crc32 (0, static_cast<const Bytef*> (data.getData()), (uInt) data.getSize());
            const auto offset = (uint64_t) zip.getPosition();
            PutLittleEndian (zip, 0x04034b50, 4);
            for (const uint64_t field : { 20, 0, 0, 0, 0x21 })
                PutLittleEndian (zip, field, 2);
            for (const uint64_t field : { (uint64_t) crc, (uint64_t) data.getSize(), (uint64_t) data.getSize() })
                PutLittleEndian (zip, field, 4);
            PutLittleEndian (zip, name.size(), 2);
            PutLittleEndian (zip, 0, 2);
            zip.write (name.data(), name.size());
            zip.write (data.getData(), data.getSize());

            PutLittleEndian (directory, 0x02014b50, 4);
            for (const uint64_t field : { 20, 20, 0, 0, 0, 0x21 })
                PutLittleEndian (directory, field, 2);
            for (const uint64_t field : { (uint64_t) crc, (uint64_t) data.getSize(), (uint64_t) data.getSize() })
                PutLittleEndian (directory, field, 4);
            for (const uint64_t field : { (uint64_t) name.size(), uint64_t { 0 }, uint64_t { 0 }, uint64_t { 0 }, uint64_t { 0 } })
                PutLittleEndian (directory, field, 2);
            PutLittleEndian (directory, 0, 4);
            PutLittleEndian (directory, offset, 4);
            directory.write (name.data(), name.size());
        }
        const auto directoryStart = (uint64_t) zip.getPosition();
        zip << directory.getMemoryBlock();
        const auto zip64End = (uint64_t) zip.getPosition();
        const uint64_t count = entries.size();
        PutLittleEndian (zip, 0x06064b50, 4);
        PutLittleEndian (zip, 44, 8);
        PutLittleEndian (zip, 45, 2);
        PutLittleEndian (zip, 45, 2);
        PutLittleEndian (zip, 0, 8);
        for (const uint64_t field : { count, count, (uint64_t) directory.getDataSize(), directoryStart })
            PutLittleEndian (zip, field, 8);
        PutLittleEndian (zip, 0x07064b50, 4);
        PutLittleEndian (zip, 0, 4);
        PutLittleEndian (zip, zip64End, 8);
        PutLittleEndian (zip, 1, 4);
        PutLittleEndian (zip, 0x06054b50, 4);
        PutLittleEndian (zip, 0, 4);
        PutLittleEndian (zip, std::min<uint64_t> (count, 0xffff), 2);
        PutLittleEndian (zip, std::min<uint64_t> (count, 0xffff), 2);
        PutLittleEndian (zip, directory.getDataSize(), 4);
        PutLittleEndian (zip, directoryStart, 4);
        PutLittleEndian (zip, 0, 2);
        return zip.getMemoryBlock();
    }

    // A spectral-archive entry: 96-byte records of harmonics falling as 1 / h, each one period of the tone.
    juce::MemoryBlock ArchiveEntry (int records)
    {
        juce::MemoryOutputStream entry;
        for (int r = 0; r < records; ++r)
        {
            CraftedAudio::PutLittleEndian (entry, 0, 2);
            for (int slot = 1; slot <= 47; ++slot)
                CraftedAudio::PutLittleEndian (entry, (uint64_t) (slot <= 8 ? 16000 / slot : 0), 2);
        }
        return entry.getMemoryBlock();
    }
}

// A Sampler's spectral archive of 100,000 one-byte entries is refused when the patch loads, within two seconds of
// processor time of a ten-entry archive that plays every note of the phrase; the log says why once. Each entry was a
// region whose audio was found by looking at every entry of the archive (99 s).
TEST_F (MediaFilesOffline, ASpectralArchiveOfAHundredThousandEntriesIsRefusedWithinTwoSeconds)
{
    const std::string archive = SampleBanks().getChildFile ("Pluck.specarchive").getFullPathName().toStdString();
    std::vector<std::pair<std::string, juce::MemoryBlock>> ten, many;
    for (int key = 40; key < 70; key += 3)
        ten.emplace_back (std::to_string (key), ArchiveEntry (300));
    for (int i = 0; i < 100000; ++i)
        many.emplace_back (std::to_string (i), juce::MemoryBlock ("x", 1));
    const auto stock = [&archive] (const std::vector<std::pair<std::string, juce::MemoryBlock>>& entries)
    {
        return [&archive, &entries] (const juce::File&)
        {
            const auto zip = StoredZip (entries);
            EXPECT_TRUE (juce::File (archive).replaceWithData (zip.getData(), zip.getSize()));
        };
    };

    OfflineHostUsage tenUsage, manyUsage;
    ExpectEveryNotePlays (Render (WritePatch (Sampler (archive)), tenUsage, stock (ten)), phrase);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6)"), 0) << Log();

    const auto silent = Render (WritePatch (Sampler (archive)), manyUsage, stock (many));
    ASSERT_FALSE (silent.empty());
    EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6): Refused " + archive + ": a spectral archive holds at most 16384 entries"), 1) << Log();
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 1) << Log();
    RecordProperty ("cpu_ms_ten_entries", (int) (1000.0 * tenUsage.cpuSeconds));
    RecordProperty ("cpu_ms_100000_entries", (int) (1000.0 * manyUsage.cpuSeconds));
    EXPECT_LT (manyUsage.cpuSeconds, tenUsage.cpuSeconds + 2.0);
}

// An SFZ bank of 2,000,000 regions is refused while it is read, within three seconds of processor time and no more
// memory than a bank of 10,000 regions carrying the same 110 MB as a comment, which plays; the log says why once.
// Every region was parsed into memory first (14 s and 750 MB more).
TEST_F (MediaFilesOffline, AnSFZBankOfTwoMillionRegionsIsRefusedWithinThreeSeconds)
{
    const auto region = [] (int i) { return "<region> sample=pluck.wav pitch_keycenter=" + std::to_string (30 + i % 60) + " end=2000\n"; };
    const auto bank = [&region] (int regions, size_t bytes)
    {
        std::string text = "<group> group_label=Pluck\n";
        for (int i = 0; i < regions; ++i)
            text += region (i);
        if (text.size() + 4 <= bytes)
            text += "//" + std::string (bytes - text.size() - 3, 'x') + "\n";
        return text;
    };
    const std::string many = bank (2000000, 0);
    const std::string ten = bank (10000, many.size());
    ASSERT_EQ (ten.size(), many.size());
    const std::string path = SampleBanks().getChildFile ("plucks.sfz").getFullPathName().toStdString();
    const auto stock = [this, &path] (const std::string& text)
    {
        return [this, &path, &text] (const juce::File& banks)
        {
            WritePluck (banks.getChildFile ("pluck.wav"), 52, 0.5);
            EXPECT_TRUE (juce::File (path).replaceWithData (text.data(), text.size()));
        };
    };

    OfflineHostUsage tenUsage, manyUsage;
    const auto played = Render (WritePatch (Sampler (path)), tenUsage, stock (ten));
    ASSERT_FALSE (played.empty());
    EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (played.data(), (int) played.size())), -100.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6)"), 0) << Log();

    const auto silent = Render (WritePatch (Sampler (path)), manyUsage, stock (many));
    ASSERT_FALSE (silent.empty());
    EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6): Refused " + path + ": an SFZ group holds at most 16384 regions"), 1) << Log();
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 1) << Log();
    RecordProperty ("cpu_ms_10000_regions", (int) (1000.0 * tenUsage.cpuSeconds));
    RecordProperty ("cpu_ms_2000000_regions", (int) (1000.0 * manyUsage.cpuSeconds));
    RecordProperty ("peak_megabytes_10000_regions", (int) (tenUsage.peakBytes >> 20));
    RecordProperty ("peak_megabytes_2000000_regions", (int) (manyUsage.peakBytes >> 20));
    EXPECT_LT (manyUsage.cpuSeconds, tenUsage.cpuSeconds + 3.0);
    EXPECT_LT (manyUsage.peakBytes, tenUsage.peakBytes + (int64_t { 64 } << 20));
}

namespace
{
    using OfflineSamplerFixtures::pluckKeys;

    std::string Repeated (const std::string& text, size_t times)
    {
        std::string repeated;
        repeated.reserve (text.size() * times);
        for (size_t i = 0; i < times; ++i)
            repeated += text;
        return repeated;
    }
}

// Banks of far more regions than a layer plays, read through the plug-in's loader: each costs under 200 MB more than a
// bank of the same length that plays the phrase, and plays too, or is refused with one line in the log saying why. An
// oversized bank text loaded as an empty bank without a word. What each costs in processor time beside its control
// (EXS zones were matched to their groups pair by pair, 110 s for a million, and one long SFZ line was cut into all its
// opcodes before any was applied) is measured by quorvane_huge_sample_bank_bench.
TEST_F (MediaFilesOffline, HugeBanksCostWhatAPlayingBankOfTheirLengthDoesAndPlayOrSayWhy)
{
    const std::string bankFolder = SampleBanks().getFullPathName().toStdString();
    // The bank written while the data folder is stocked; the control is written as long.
    const juce::File written = folder.getChildFile ("huge-bank");
    for (const auto& bank : OfflineSamplerFixtures::HugeBanks (bankFolder))
    {
        SCOPED_TRACE (bank.name);
        written.deleteFile();
        {
            juce::FileOutputStream out (written);
            bank.write (out);
        }
        const auto stock = [this, &bank, &written] (bool control)
        {
            return [this, &bank, &written, control] (const juce::File& sampleBanks)
            {
                WritePluck (sampleBanks.getChildFile ("pluck.wav"), 52, 1.0);
                const juce::File file = sampleBanks.getChildFile (bank.file);
                EXPECT_TRUE (control ? bank.WriteControl (file, written.getSize()) : written.copyFileTo (file));
            };
        };
        const std::string path = bankFolder + "/" + bank.file;
        OfflineHostUsage controlUsage, usage;
        ExpectEveryNotePlays (Render (WritePatch (Sampler (path)), controlUsage, stock (true)), phrase);
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();

        const auto played = Render (WritePatch (Sampler (path)), usage, stock (false));
        if (bank.refusal.empty())
        {
            ExpectEveryNotePlays (played, phrase);
            EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
        }
        else
        {
            ASSERT_FALSE (played.empty());
            EXPECT_EQ (AudioMeasurement::Peak (played.data(), (int) played.size()), 0.0);
            EXPECT_EQ (Occurrences (Log(), "Sampler (host 6): " + bank.refusal), 1) << Log();
            EXPECT_EQ (Occurrences (Log(), "(host 6)"), 1) << Log();
        }
        const std::string name = juce::String (bank.name).replaceCharacters (" ,", "__").toStdString();
        RecordProperty ("peak_megabytes_control_" + name, (int) (controlUsage.peakBytes >> 20));
        RecordProperty ("peak_megabytes_" + name, (int) (usage.peakBytes >> 20));
        EXPECT_LT (usage.peakBytes, controlUsage.peakBytes + (int64_t { 200 } << 20));
    }
    written.deleteFile();
}

// A group of three regions plays beside 16,400 groups of one region: each group is held to what a layer can choose
// among, not the bank as a whole. It plays as the three do in a bank of their own.
TEST_F (MediaFilesOffline, AGroupOfThreeBesideSixteenThousandOthersPlaysAsItDoesAlone)
{
    const std::string path = SampleBanks().getChildFile ("plucks.sfz").getFullPathName().toStdString();
    std::string three = "<group> group_label=Pluck\n";
    for (const int key : pluckKeys)
        three += "<region> sample=pluck.wav pitch_keycenter=" + std::to_string (key) + "\n";
    const std::string beside = Repeated ("<group> group_label=Other\n<region> sample=pluck.wav pitch_keycenter=30\n", 16400) + three;
    const auto stock = [this, &path] (const std::string& text)
    {
        return [this, &path, &text] (const juce::File& banks)
        {
            WritePluck (banks.getChildFile ("pluck.wav"), 52, 1.0);
            EXPECT_TRUE (juce::File (path).replaceWithText (text));
        };
    };
    OfflineHostUsage usage;
    const auto alone = Render (WritePatch (Sampler (path)), usage, stock (three));
    ExpectEveryNotePlays (alone, phrase);
    const auto played = Render (WritePatch (Sampler (path)), usage, stock (beside));
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    ASSERT_EQ (played.size(), alone.size());
    EXPECT_TRUE (std::equal (played.begin(), played.end(), alone.begin()));
}

// An EXS instrument whose last chunk, its sample's, claims 8 bytes more than the file holds, every field the reader
// takes from it within the file, plays as the whole file does (it was refused, and the Sampler stayed silent); cut a
// byte into its file name, it is refused and said once.
TEST_F (MediaFilesOffline, AnEXSInstrumentWhoseLastChunkClaimsMoreThanTheFileHoldsPlaysAsTheWholeFileDoes)
{
    const std::string path = SampleBanks().getChildFile ("pluck.exs").getFullPathName().toStdString();
    EXSWriter exs ("TBOS", false);
    exs.Chunk (0, 0, 0, "Pluck");
    exs.Chunk (2, 0, 0, "Pluck");
    for (const int key : pluckKeys)
        exs.Zone ((int8_t) key, 1, 127, 0, 0, 0, 0, false, 0, 0);
    exs.Sample (600, "pluck", SampleBanks().getFullPathName().toStdString(), "pluck.wav");
    const auto stock = [this, &path, &exs] (size_t cut)
    {
        return [this, &path, &exs, cut] (const juce::File& banks)
        {
            WritePluck (banks.getChildFile ("pluck.wav"), 52, 1.0);
            EXPECT_TRUE (juce::File (path).replaceWithData (exs.bytes.data(), exs.bytes.size() - cut));
        };
    };
    OfflineHostUsage usage;
    const auto whole = Render (WritePatch (Sampler (path)), usage, stock (0));
    ExpectEveryNotePlays (whole, phrase);
    const auto short8 = Render (WritePatch (Sampler (path)), usage, stock (8));
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    ASSERT_EQ (short8.size(), whole.size());
    EXPECT_TRUE (std::equal (short8.begin(), short8.end(), whole.begin()));

    const auto cut = Render (WritePatch (Sampler (path)), usage, stock (9));
    ASSERT_FALSE (cut.empty());
    EXPECT_EQ (AudioMeasurement::Peak (cut.data(), (int) cut.size()), 0.0);
    EXPECT_EQ (Occurrences (Log(), "Sampler (host 6): Refused " + path + ": an EXS chunk holds the fields it is read for "
                                   "within the file"), 1) << Log();
}

// A patch's resource folder lends only its own files: a link in it that leads out of it, and a pipe, are left out of
// the patch unread (the run costs what one without them does), so the Backing Track or the bank that names them stays
// silent and the log says what is missing; a bank naming a sample outside by "../" is refused with that sample. A link
// that stays inside plays.
TEST_F (MediaFilesOffline, LinksOutOfTheResourceFolderAndPipesAreLeftOutUnread)
{
    WritePluck (outside.getChildFile ("s.wav"), 52, 2.0);
    WritePluck (ownFolder.getChildFile ("real.wav"), 52, 2.0);
    const auto up = "../../" + outside.getFileName() + "/s.wav";
    ASSERT_EQ (::symlink (up.toRawUTF8(), ownFolder.getChildFile ("s.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("real.wav", ownFolder.getChildFile ("inside.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (ownFolder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& [bank, sample] : { std::pair<std::string, std::string> { "link.sfz", "s.wav" }, { "near.sfz", "inside.wav" },
                                        { "up.sfz", "../" + outside.getFileName().toStdString() + "/s.wav" } })
        ownFolder.getChildFile (bank).replaceWithText ("<group> group_label=Pluck\n<region> sample=" + sample
                                                       + " pitch_keycenter=52\n");
    const auto backing = [] (const std::string& file)
    {
        return "   host 6 : Backing Track\n   {\n" + (file.empty() ? std::string() : "      file : \"" + file + "\"\n")
               + "   }\n";
    };

    OfflineHostUsage none, usage;
    Render (WritePatch (backing ("")), none);
    for (const auto& [module, file] : { std::pair { backing ("inside.wav"), "Backing Track" },
                                        std::pair { Sampler ("near.sfz"), "Sampler" } })
    {
        const auto played = Render (WritePatch (module), usage);
        EXPECT_GT (AudioMeasurement::Db (AudioMeasurement::Rms (played.data(), (int) played.size())), -100.0) << file;
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    }

    const struct
    {
        std::string module;
        std::string said;
    } cases[] {
        { backing ("s.wav"), "Backing Track (host 6): Missing from the patch archive: s.wav" },
        { backing ("pipe.wav"), "Backing Track (host 6): Missing from the patch archive: pipe.wav" },
        { Sampler ("link.sfz"), "Sampler (host 6): Could not play " },
        { Sampler ("up.sfz"), "/" + outside.getFileName().toStdString() + "/s.wav: a patch from elsewhere may only use files" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.said);
        const auto silent = Render (WritePatch (c.module), usage);
        ASSERT_FALSE (silent.empty());
        EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
        const auto log = Log();
        EXPECT_EQ (Occurrences (log, c.said), 1) << log;
        EXPECT_EQ (Occurrences (log, "(host 6)"), 1) << log;
        EXPECT_LT (usage.peakBytes, none.peakBytes + (int64_t { 16 } << 20));
        EXPECT_LT (usage.cpuSeconds, none.cpuSeconds + 1.0);
    }
}

// Whatever the rack passes on, no sample beyond +24 dBFS and none that is not finite leaves the plug-in: a Cabinet
// without its file hands on an input holding samples of 10^9, and the host gets them at +24 dBFS, said once in the
// log; the same input with loud but sound samples leaves as the rack makes it, unsaid.
TEST_F (MediaFilesOffline, NoSampleBeyondTwentyFourDecibelsLeavesThePlugin)
{
    const std::string cabinet = "   host 6 : Cabinet\n   {\n   }\n";
    for (const float spike : { 1.0e9f, 0.5f })
    {
        SCOPED_TRACE (spike);
        juce::AudioBuffer<float> input (1, mediaRate);
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (0, i, (i / 4800) % 2 == 1 && i % 4800 < 100 ? spike : 0.1f * (float) std::sin (0.03 * i));
        const juce::File in = folder.getChildFile ("spikes.wav");
        in.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (in), mediaRate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples()));
        writer.reset();

        data.deleteRecursively();
        OfflineHostUsage usage;
        juce::String printed;
        EXPECT_EQ (RunOfflineHostMeasured (in.getFullPathName(), { "--patch", WritePatch (cabinet), "--out", Path ("out.wav") },
                                           data, usage, &printed),
                   "");
        // The host's own measure of the float output the plug-in handed it.
        const auto at = printed.indexOf ("output level: peak ");
        ASSERT_GE (at, 0) << printed;
        const double peak = printed.substring (at + 19).getDoubleValue();
        const auto log = Log();
        if (spike > 16.0f)
        {
            EXPECT_NEAR (peak, 24.08, 0.01) << printed;
            EXPECT_EQ (Occurrences (log, "samples that were not finite or beyond +24 dBFS; they left as silence or at +24 dBFS"), 1) << log;
        }
        else
        {
            EXPECT_GT (peak, -6.0) << printed;
            EXPECT_LT (peak, 20.0) << printed;
            EXPECT_EQ (Occurrences (log, "not finite or beyond +24 dBFS"), 0) << log;
        }
    }
}

// A media player naming a movie in the patch's resource folder plays the movie's sound, rendered with no display to
// open its window on: the tone it was made with, at its level and pitch, and no sample beyond full scale (a movie's
// bytes read as MPEG audio made samples near 10^9). A hostile movie is refused once in the log, or plays what its
// bytes hold.
TEST_F (MediaFilesOffline, AMoviesSoundPlaysAtItsLevelAndAHostileMovieIsRefusedOnceOrBounded)
{
    const char* display = std::getenv ("DISPLAY");
    const std::string keptDisplay = display != nullptr ? display : "";
    ::unsetenv ("DISPLAY");
    struct Restore
    {
        const std::string& display;
        ~Restore()
        {
            if (! display.empty())
                ::setenv ("DISPLAY", display.c_str(), 1);
        }
    } restore { keptDisplay };

    constexpr double seconds = 4.0, peak = 0.25;
    const juce::File movie = ownFolder.getChildFile ("movie.mp4");
    ASSERT_TRUE (TestMovies::Write (movie, seconds, { .peak = peak }));
    const auto player = [] (const std::string& file)
    {
        return "   host 6 : Media Player\n   {\n      file : \"" + file + "\"\n   }\n";
    };

    OfflineHostUsage usage;
    const auto played = Render (WritePatch (player ("movie.mp4")), usage);
    ASSERT_GT (played.size(), (size_t) (seconds * mediaRate));
    const float* middle = played.data() + mediaRate / 2;
    const int count = 3 * mediaRate;
    EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (middle, count)), AudioMeasurement::Db (peak / std::sqrt (2.0)), 1.0);
    EXPECT_NEAR (1200.0 * std::log2 (AudioMeasurement::ToneFrequency (middle, count, 440.0, mediaRate) / 440.0), 0.0, 2.0);
    EXPECT_LE (AudioMeasurement::Peak (played.data(), (int) played.size()), 1.0);
    EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6)"), 0) << Log();

    juce::MemoryBlock whole;
    ASSERT_TRUE (movie.loadFileAsData (whole));
    juce::MemoryBlock afterTheFirstBox (whole.getData(), (size_t) static_cast<const uint8_t*> (whole.getData())[3]);
    juce::Random random (11);
    for (int i = 0; i < 60000; ++i)
        afterTheFirstBox.append (&(const uint8_t&) (uint8_t) random.nextInt (256), 1);
    juce::MemoryBlock claims = whole;
    for (size_t at = 4; at + 28 < claims.getSize(); ++at)
    {
        auto* bytes = static_cast<uint8_t*> (claims.getData());
        if ((std::memcmp (bytes + at, "mvhd", 4) == 0 || std::memcmp (bytes + at, "mdhd", 4) == 0) && bytes[at + 4] == 0)
            for (int b = 0; b < 4; ++b)
                bytes[at + 20 + b] = (uint8_t) (1000000000u >> (24 - 8 * b));
    }
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool refused;
    } hostile[] {
        { "cut.mp4", juce::MemoryBlock (whole.getData(), whole.getSize() / 2), true },
        { "random.mp4", afterTheFirstBox, true },
        { "claims.mp4", claims, false },
    };
    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.name);
        ASSERT_TRUE (ownFolder.getChildFile (h.name).replaceWithData (h.bytes.getData(), h.bytes.getSize()));
        const auto rendered = Render (WritePatch (player (h.name)), usage);
        ASSERT_EQ (rendered.size(), played.size());
        EXPECT_LE (AudioMeasurement::Peak (rendered.data(), (int) rendered.size()), 1.0);
        const auto log = Log();
        EXPECT_EQ (Occurrences (log, "Backing Track (host 6): Could not play "), h.refused ? 1 : 0) << log;
        if (h.refused)
            EXPECT_EQ (AudioMeasurement::Peak (rendered.data(), (int) rendered.size()), 0.0);
        else
            EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (middle - played.data() + rendered.data(), count)),
                         AudioMeasurement::Db (peak / std::sqrt (2.0)), 1.0);
    }
}

// Random bytes behind a valid header, as a Backing Track: "fLaC" and 200 KB of noise (which JUCE's MPEG reader took and
// decoded to samples near 10^9), MPEG frames followed by noise, floating-point samples at random. Each is unplayable,
// silent and said once; the same MP3 whole plays.
TEST_F (MediaFilesOffline, RandomBytesBehindAValidHeaderAreUnplayableAndSilent)
{
    juce::MemoryBlock mp3;
    ASSERT_TRUE (juce::File (QUORVANE_MEDIA_SEEDS).getChildFile ("tone.mp3").loadFileAsData (mp3));
    std::mt19937 random (11);
    const auto noise = [&random] (juce::MemoryBlock bytes, size_t count)
    {
        while (count-- > 0)
        {
            const auto byte = (uint8_t) random();
            bytes.append (&byte, 1);
        }
        return bytes;
    };
    const auto randomFloats = noise ({}, 200000);
    const std::pair<const char*, juce::MemoryBlock> files[] {
        { "noise.flac", noise (juce::MemoryBlock ("fLaC", 4), 200000) },
        { "noise.mp3", noise (juce::MemoryBlock (mp3.getData(), 600), 200000) },
        { "noise.wav", CraftedAudio::Wav (3, 2, mediaRate, 32, (uint32_t) randomFloats.getSize(), randomFloats) },
        { "tone.mp3", mp3 },
    };
    const auto backing = [] (const std::string& file) { return "   host 6 : Backing Track\n   {\n      file : \"" + file + "\"\n   }\n"; };
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (ownFolder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
        OfflineHostUsage usage;
        const auto played = Render (WritePatch (backing (name)), usage);
        ASSERT_FALSE (played.empty());
        const auto log = Log();
        if (std::string (name) == "tone.mp3")
        {
            EXPECT_GT (AudioMeasurement::Peak (played.data(), (int) played.size()), 0.001);
            EXPECT_EQ (Occurrences (log, "Backing Track (host 6)"), 0) << log;
            continue;
        }
        EXPECT_EQ (AudioMeasurement::Peak (played.data(), (int) played.size()), 0.0);
        EXPECT_EQ (Occurrences (log, "Backing Track (host 6): Could not play "), 1) << log;
    }
}
