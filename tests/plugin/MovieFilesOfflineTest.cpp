// Movies a Media Player names, through the built VST3 in the offline host: a movie plays to its end whatever its length
// and starts again at its end whatever the host's blocks, a long movie opens as cheaply as a short one, and a movie whose
// tables claim more than its bytes hold is refused at no cost or plays only the sound it holds.
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/audio/TestMovies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    constexpr int hostRate = 48000;

    class MovieFilesOffline : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (ownFolder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        // A patch of the Media Player alone, naming the file in the patch's own folder.
        juce::String WritePatch (const std::string& movie) const
        {
            const juce::File patch = folder.getChildFile ("own.patch");
            patch.replaceWithText ("\"Own\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain\n   {\n"
                                   "   }\n   host 6 : Media Player\n   {\n      file : \"" + movie + "\"\n   }\n}\n");
            return patch.getFullPathName();
        }

        // The offline host over seconds of silence, the transport playing at 120 beats a minute, in a data folder of
        // its own, with more options: the output's first channel.
        std::vector<float> Render (const std::string& movie, double seconds, OfflineHostUsage& usage,
                                   const juce::StringArray& options = {})
        {
            const juce::File input = folder.getChildFile ("silence.wav");
            if (! input.existsAsFile() || inputSeconds != seconds)
            {
                input.deleteFile();
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::FileOutputStream (input), hostRate, 1, 16, {}, 0));
                juce::AudioBuffer<float> silence (1, hostRate);
                silence.clear();
                for (int64_t done = 0; done < (int64_t) (seconds * hostRate); done += hostRate)
                    writer->writeFromAudioSampleBuffer (silence, 0, (int) std::min<int64_t> (hostRate, (int64_t) (seconds * hostRate) - done));
                inputSeconds = seconds;
            }
            data.deleteRecursively();
            if (dataBank.existsAsFile())
            {
                const juce::File banks = data.getChildFile ("SampleBanks");
                EXPECT_TRUE (banks.createDirectory());
                EXPECT_TRUE (dataBank.copyFileTo (banks.getChildFile (dataBank.getFileName())));
            }
            juce::StringArray arguments { "--patch", WritePatch (movie), "--out", folder.getChildFile ("out.wav").getFullPathName(),
                                          "--tempo", "120" };
            arguments.addArray (options);
            EXPECT_EQ (RunOfflineHostMeasured (input.getFullPathName(), arguments, data, usage), "");
            return FirstChannelOf (folder.getChildFile ("out.wav"));
        }

        juce::String Log() const { return PluginLog (data); }

        // Two seconds of a 440 Hz AAC tone, and the same sound copied into eight tracks of one movie.
        static bool WriteHonestMovies (const juce::File& one, const juce::File& eight)
        {
            if (! TestMovies::Run ({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-c:a", "aac", "-b:a", "64k",
                                     one.getFullPathName() }))
                return false;
            juce::StringArray eightTracks { "-i", one.getFullPathName() };
            for (int t = 0; t < 8; ++t)
                eightTracks.addArray ({ "-map", "0:a" });
            eightTracks.addArray ({ "-c", "copy", eight.getFullPathName() });
            return TestMovies::Run (eightTracks);
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("movie-offline-" + juce::Uuid().toString()) };
        const juce::File ownFolder = folder.getChildFile ("Own");
        const juce::File data = folder.getChildFile ("data");
        // A file the data folder's sample banks hold in each run, named by its full path: a large file in the patch's
        // own folder would be packed with the patch.
        juce::File dataBank;
        double inputSeconds = 0.0;
    };

    double Tone (const std::vector<float>& played, double from, double seconds, double frequency)
    {
        return AudioMeasurement::GoertzelAmplitude (played.data() + (size_t) (from * hostRate), (int) (seconds * hostRate),
                                                   frequency, hostRate);
    }

    uint32_t Big32 (const uint8_t* p) { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3]; }
    void SetBig32 (uint8_t* p, uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            p[b] = (uint8_t) (value >> (24 - 8 * b));
    }

    // Each box below moov, trak, mdia, minf and stbl: its type and its body.
    void ForEachTableBox (uint8_t* begin, uint8_t* end, const std::function<void (const char*, uint8_t*)>& visit)
    {
        for (uint8_t* at = begin; end - at >= 8 && Big32 (at) >= 8 && Big32 (at) <= (uint32_t) (end - at); at += Big32 (at))
        {
            const std::string type (reinterpret_cast<const char*> (at + 4), 4);
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
                ForEachTableBox (at + 8, at + Big32 (at), visit);
            else
                visit (type.c_str(), at + 8);
        }
    }

    // Every sound track's tables made to claim that many samples of one byte, in one chunk, each a packet of 1024
    // frames; the file keeps its size.
    juce::MemoryBlock ClaimSamples (juce::MemoryBlock movie, uint32_t samples)
    {
        auto* bytes = static_cast<uint8_t*> (movie.getData());
        ForEachTableBox (bytes, bytes + movie.getSize(), [samples] (const char* type, uint8_t* body) {
            const std::string table (type);
            if (table == "stsz")
            {
                SetBig32 (body + 4, 1);
                SetBig32 (body + 8, samples);
            }
            else if (table == "stts" || table == "stsc" || table == "stco")
            {
                SetBig32 (body + 4, 1);
                if (table != "stco")
                    SetBig32 (body + (table == "stts" ? 8 : 12), samples);
                if (table == "stts")
                    SetBig32 (body + 12, 1024);
            }
        });
        return movie;
    }

    void PutBig32 (juce::MemoryOutputStream& out, uint32_t value) { out.writeIntBigEndian ((int) value); }

    // The movie with each track's edit list made of its first edit said that many times over; the movie's index (its
    // "moov" box, after the sound) grows, and the sound stays where it was.
    juce::MemoryBlock RepeatEdits (const juce::MemoryBlock& movie, uint32_t times)
    {
        const auto* bytes = static_cast<const uint8_t*> (movie.getData());
        size_t moov = 0;
        for (size_t at = 0; at + 8 <= movie.getSize() && Big32 (bytes + at) >= 8; at += Big32 (bytes + at))
            if (std::memcmp (bytes + at + 4, "moov", 4) == 0)
                moov = at;
        if (moov == 0 || moov + Big32 (bytes + moov) != movie.getSize())
            return {};
        juce::MemoryOutputStream index;
        for (size_t at = moov + 8; at + 8 <= movie.getSize(); at += Big32 (bytes + at))
        {
            const uint8_t* box = bytes + at;
            if (std::memcmp (box + 4, "trak", 4) != 0)
            {
                index.write (box, Big32 (box));
                continue;
            }
            juce::MemoryOutputStream track;
            for (size_t in = 8; in < Big32 (box); in += Big32 (box + in))
            {
                const uint8_t* child = box + in;
                if (std::memcmp (child + 4, "edts", 4) != 0 || std::memcmp (child + 12, "elst", 4) != 0)
                {
                    track.write (child, Big32 (child));
                    continue;
                }
                const uint8_t* firstEdit = child + 8 + 16;
                PutBig32 (track, 8 + 16 + 12 * times);
                track.write ("edts", 4);
                PutBig32 (track, 16 + 12 * times);
                track.write ("elst", 4);
                PutBig32 (track, 0);
                PutBig32 (track, times);
                for (uint32_t e = 0; e < times; ++e)
                    track.write (firstEdit, 12);
            }
            PutBig32 (index, (uint32_t) (8 + track.getDataSize()));
            index.write ("trak", 4);
            index.write (track.getData(), track.getDataSize());
        }
        juce::MemoryOutputStream edited;
        edited.write (bytes, moov);
        PutBig32 (edited, (uint32_t) (8 + index.getDataSize()));
        edited.write ("moov", 4);
        edited.write (index.getData(), index.getDataSize());
        return edited.getMemoryBlock();
    }
}

// A movie of 95 s at 384 kHz (36,480,000 frames, beyond the 2^25 its sound was once cut at): 10 s of 440 Hz, then 85 s
// of 660 Hz. It plays 660 Hz to its very end, never its start again, and starts again at its end, 190 beats in.
TEST_F (MovieFilesOffline, ALongMovieAtAHighRatePlaysToItsEnd)
{
    dataBank = folder.getChildFile ("long.mov");
    ASSERT_TRUE (TestMovies::Run ({ "-f", "lavfi", "-i", "sine=f=440:r=384000:d=10", "-f", "lavfi", "-i",
                                    "sine=f=660:r=384000:d=85", "-filter_complex", "[0][1]concat=n=2:v=0:a=1", "-c:a",
                                    "pcm_s16le", dataBank.getFullPathName() }));
    OfflineHostUsage usage;
    const auto played = Render (data.getChildFile ("SampleBanks/long.mov").getFullPathName().toStdString(), 96.5, usage);
    ASSERT_GE (played.size(), (size_t) (96 * hostRate));
    const double level = Tone (played, 2.0, 1.0, 440.0);
    EXPECT_GT (level, 0.1);
    for (double t = 10.25; t < 94.7; t += 0.5)
    {
        EXPECT_GT (Tone (played, t, 0.25, 660.0), 0.9 * level) << t << " s";
        EXPECT_LT (Tone (played, t, 0.25, 440.0), 0.02 * level) << t << " s";
    }
    EXPECT_GT (Tone (played, 95.05, 0.5, 440.0), 0.9 * level) << "it starts again at its end";
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    RecordProperty ("cpu_ms", (int) (1000.0 * usage.cpuSeconds));
    RecordProperty ("peak_megabytes", (int) (usage.peakBytes >> 20));
}

// A silent movie of ten hours (AAC at 48 kHz: 13.6 MB and 1,687,500 packets) opens within 100 MB and 0.3 s of processor
// time of one of five seconds: its sound is decoded as it plays, not when it opens, its packet index is laid out once
// (the demuxer's full reading of its one edit laid it out twice) and its bytes are held once.
TEST_F (MovieFilesOffline, ATenHourMovieOpensAsCheaplyAsAFiveSecondOne)
{
    const juce::File brief = folder.getChildFile ("brief.mp4"), tenHours = folder.getChildFile ("ten-hours.mp4");
    ASSERT_TRUE (TestMovies::Run ({ "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "5", "-c:a", "aac", "-b:a", "8k",
                                    brief.getFullPathName() }));
    ASSERT_TRUE (TestMovies::Run ({ "-stream_loop", "-1", "-i", brief.getFullPathName(), "-t", "36000", "-c", "copy",
                                    tenHours.getFullPathName() }));
    OfflineHostUsage shortUsage, longUsage;
    for (const auto& [movie, usage] : { std::pair { brief, &shortUsage }, std::pair { tenHours, &longUsage } })
    {
        dataBank = movie;
        Render (data.getChildFile ("SampleBanks/" + movie.getFileName()).getFullPathName().toStdString(), 2.0, *usage);
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    }
    RecordProperty ("peak_megabytes_five_seconds", (int) (shortUsage.peakBytes >> 20));
    RecordProperty ("peak_megabytes_ten_hours", (int) (longUsage.peakBytes >> 20));
    RecordProperty ("cpu_ms_five_seconds", (int) (1000.0 * shortUsage.cpuSeconds));
    RecordProperty ("cpu_ms_ten_hours", (int) (1000.0 * longUsage.cpuSeconds));
    EXPECT_LT (longUsage.peakBytes, shortUsage.peakBytes + (int64_t { 100 } << 20));
    EXPECT_LT (longUsage.cpuSeconds, shortUsage.cpuSeconds + 0.3);
}

// An 8 s movie, 16 beats at 120 beats a minute, starts again at its end sample for sample, without a gap or a skip,
// whatever the host's blocks: in blocks of 500 and 441 frames, which do not end on the beat where the movie ends, as in
// blocks of 512. Around its second start its third is the same, sample for sample (375 Hz: a skip would move the
// tone's phase, and a gap is silence).
TEST_F (MovieFilesOffline, ALoopingMovieStartsAgainWithoutAGapWhateverTheHostsBlocks)
{
    ASSERT_TRUE (TestMovies::Write (ownFolder.getChildFile ("loop.mp4"), 8.0, { .frequency = 375.0, .channels = 1, .rate = hostRate }));
    for (const char* block : { "512", "500", "441" })
    {
        SCOPED_TRACE (block);
        OfflineHostUsage usage;
        const auto played = Render ("loop.mp4", 17.0, usage, { "--block", block });
        ASSERT_GE (played.size(), (size_t) (17 * hostRate));
        EXPECT_GT (AudioMeasurement::Rms (played.data() + hostRate, hostRate), 0.1);
        double difference = 0.0;
        for (int at = 15 * hostRate / 2; at < 17 * hostRate / 2; ++at)
            difference = std::max (difference, (double) std::abs (played[(size_t) (at + 8 * hostRate)] - played[(size_t) at]));
        EXPECT_LT (difference, 1.0e-4);
    }
}

// An MP4 of 18 KB whose sample tables claim 80,000,000 samples (as eight such tracks in one file) is refused by its
// claim before a packet index is laid out for it, said once in the log, and costs within 300 MB and a second of
// processor time what the honest movie does, which plays.
TEST_F (MovieFilesOffline, AMovieWhoseTablesClaimEightyMillionSamplesIsRefusedAtNoCost)
{
    const juce::File one = ownFolder.getChildFile ("one.mp4"), eight = ownFolder.getChildFile ("eight.mp4");
    ASSERT_TRUE (WriteHonestMovies (one, eight));
    for (const auto& honest : { one, eight })
    {
        SCOPED_TRACE (honest.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (honest.loadFileAsData (bytes));
        const juce::File claims = ownFolder.getChildFile ("claims-" + honest.getFileName());
        const auto claimed = ClaimSamples (bytes, 80000000u);
        ASSERT_TRUE (claims.replaceWithData (claimed.getData(), claimed.getSize()));

        OfflineHostUsage honestUsage, claimsUsage;
        const auto played = Render (honest.getFileName().toStdString(), 2.0, honestUsage);
        EXPECT_GT (Tone (played, 0.5, 1.0, 440.0), 0.05);
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
        const auto refused = Render (claims.getFileName().toStdString(), 2.0, claimsUsage);
        EXPECT_EQ (AudioMeasurement::Peak (refused.data(), (int) refused.size()), 0.0);
        EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6): Refused "), 1) << Log();
        EXPECT_EQ (Occurrences (Log(), "/" + claims.getFileName() + ": a movie's tracks claim no more samples than its bytes "
                                       "can hold, and track 1's stsz claims 80000000 samples of at least 4 bytes in "
                                       + juce::String (claimed.getSize()) + " bytes."), 1)
            << Log();
        RecordProperty ("peak_megabytes_" + honest.getFileNameWithoutExtension().toStdString(), (int) (honestUsage.peakBytes >> 20));
        RecordProperty ("peak_megabytes_claims_" + honest.getFileNameWithoutExtension().toStdString(), (int) (claimsUsage.peakBytes >> 20));
        EXPECT_LT (claimsUsage.peakBytes, honestUsage.peakBytes + (int64_t { 300 } << 20));
        EXPECT_LT (claimsUsage.cpuSeconds, honestUsage.cpuSeconds + 1.0);
    }
}

// An MP4 whose sound's edit list says its one edit a million times (12 MB) is refused by the list's length before the
// demuxer lays the packet index out again for each edit (it cost 2.1 GB and 4 s, and played); so is a 31 MB MP4 of
// eight tracks that each claim 30,000,000 samples of a byte, which each fit the file alone (it cost 9 s). Each is said
// once in the log and costs within 300 MB and a second of processor time what the honest movie does, which plays.
TEST_F (MovieFilesOffline, AMovieOfAMillionEditsOrOfEightTracksEachClaimingTheFileIsRefusedAtNoCost)
{
    const juce::File one = folder.getChildFile ("one.mp4"), eight = folder.getChildFile ("eight.mp4");
    ASSERT_TRUE (WriteHonestMovies (one, eight));
    // Written out and let go before anything is measured: a run's peak counts what the test holds when it starts it.
    {
        juce::MemoryBlock oneBytes, eightBytes;
        ASSERT_TRUE (one.loadFileAsData (oneBytes) && eight.loadFileAsData (eightBytes));
        const auto edits = RepeatEdits (oneBytes, 1000000);
        ASSERT_GT (edits.getSize(), 12000000u);
        ASSERT_TRUE (folder.getChildFile ("edits.mp4").replaceWithData (edits.getData(), edits.getSize()));
        auto claims = ClaimSamples (eightBytes, 30000000u);
        juce::MemoryOutputStream padding;
        PutBig32 (padding, (uint32_t) (31000000 - claims.getSize()));
        padding.write ("free", 4);
        padding.writeRepeatedByte (0, 31000000 - claims.getSize() - 8);
        claims.append (padding.getData(), padding.getDataSize());
        ASSERT_TRUE (folder.getChildFile ("claims.mp4").replaceWithData (claims.getData(), claims.getSize()));
    }
    const struct
    {
        const char* name;
        juce::String rule;
    } refused[] {
        { "edits.mp4", "a movie's tracks hold at most 1000 edits each, and track 1's edit list holds 1000000." },
        { "claims.mp4", "a movie's tracks claim no more samples than its bytes can hold, and track 1's stsz claims "
                        "30000000 samples of at least 4 bytes in 31000000 bytes." },
    };
    OfflineHostUsage honestUsage;
    dataBank = one;
    const auto played = Render (data.getChildFile ("SampleBanks/one.mp4").getFullPathName().toStdString(), 2.0, honestUsage);
    EXPECT_GT (Tone (played, 0.5, 1.0, 440.0), 0.05);
    EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    RecordProperty ("peak_megabytes_honest", (int) (honestUsage.peakBytes >> 20));
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.name);
        dataBank = folder.getChildFile (r.name);
        OfflineHostUsage usage;
        const auto silent = Render (data.getChildFile (juce::String ("SampleBanks/") + r.name).getFullPathName().toStdString(),
                                    2.0, usage);
        EXPECT_EQ (AudioMeasurement::Peak (silent.data(), (int) silent.size()), 0.0);
        EXPECT_EQ (Occurrences (Log(), "Backing Track (host 6): Refused "), 1) << Log();
        EXPECT_EQ (Occurrences (Log(), juce::String ("/") + r.name + ": " + r.rule), 1) << Log();
        RecordProperty (std::string ("peak_megabytes_") + r.name, (int) (usage.peakBytes >> 20));
        RecordProperty (std::string ("cpu_ms_") + r.name, (int) (1000.0 * usage.cpuSeconds));
        EXPECT_LT (usage.peakBytes, honestUsage.peakBytes + (int64_t { 300 } << 20));
        EXPECT_LT (usage.cpuSeconds, honestUsage.cpuSeconds + 1.0);
    }
}

// An AVI whose index ("idx1") claims 2^31 bytes after its sound ends as its sound does: the index is not read as
// sound, which played a burst near full scale where the sound ended. The honest AVI beside it plays the same.
TEST_F (MovieFilesOffline, AnAviWhoseIndexClaimsTwoGigabytesEndsWithoutABurst)
{
    constexpr double peak = 0.25;
    const juce::File honest = ownFolder.getChildFile ("honest.avi");
    ASSERT_TRUE (TestMovies::Write (honest, 2.0, { .peak = peak, .channels = 1, .rate = hostRate, .encoder = "pcm_s16le" }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (honest.loadFileAsData (bytes));
    auto* index = static_cast<uint8_t*> (bytes.getData());
    size_t at = bytes.getSize() - 8;
    while (at > 12 && std::memcmp (index + at, "idx1", 4) != 0)
        --at;
    ASSERT_GT (at, 12u);
    const uint32_t claim = 1u << 31;
    std::memcpy (index + at + 4, &claim, 4);
    ASSERT_TRUE (ownFolder.getChildFile ("claims.avi").replaceWithData (bytes.getData(), bytes.getSize()));
    for (const char* name : { "honest.avi", "claims.avi" })
    {
        SCOPED_TRACE (name);
        OfflineHostUsage usage;
        const auto played = Render (name, 3.0, usage);
        ASSERT_GE (played.size(), (size_t) (3 * hostRate));
        EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (played.data() + hostRate / 2, hostRate)),
                     AudioMeasurement::Db (peak / std::sqrt (2.0)), 1.0);
        EXPECT_LT (AudioMeasurement::Peak (played.data(), (int) played.size()), 1.1 * peak);
        EXPECT_EQ (Occurrences (Log(), "(host 6)"), 0) << Log();
    }
}
