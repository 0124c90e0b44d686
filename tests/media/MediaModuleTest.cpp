#include "modules/media/BackingMediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/audio/CraftedAudioFiles.h"
#include "tests/support/audio/TestMovies.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <numbers>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
    constexpr int host = 9;

    class MediaAPI : public CabledModuleAPI
    {
    public:
        MediaAPI() : CabledModuleAPI (host) {}
        bool GetAudioFormat (int& r, int& b) override
        {
            r = rate;
            b = 128;
            return rate > 0;
        }
        void Log (const std::string& text, bool) override { log.push_back (text); }
        void ShowMessage (const std::string& text) override { messages.push_back (text); }
        int rate = 48000;
        std::vector<std::string> log;
        std::vector<std::string> messages;
    };

    using API = TransportAPI<MediaAPI>;

    // A mono 32-bit float WAV whose sample i is f(i).
    std::string WriteWav (TempFolder& folder, const std::string& name, double rate, int64_t frames,
                          const std::function<float (int64_t)>& f)
    {
        const juce::File file = folder.GetChild (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
        juce::AudioBuffer<float> buffer (1, (int) frames);
        for (int64_t i = 0; i < frames; ++i)
            buffer.setSample (0, (int) i, f (i));
        writer->writeFromAudioSampleBuffer (buffer, 0, (int) frames);
        return file.getFullPathName().toStdString();
    }

    float Ramp (int64_t i) { return (float) ((i % 9973) - 4986) / 8192.0f; }

    struct Media
    {
        Media() { api.timing.tempo = 120; module.Prepare (false, api.rate, 128); }

        // One block at beat with the block holding value everywhere; the left channel it comes out with.
        std::vector<float> Block (double beat, bool playing = true, float value = 0.25f)
        {
            api.Set (playing, beat);
            AudioBlock block (AudioBlock::mono, 128);
            MonoBuffer* mono = block.GetMono();
            mono->count = 128;
            std::fill (std::begin (mono->samples), std::end (mono->samples), value);
            SkelmorFrame frame;
            module.Process (&block, &frame, nullptr);
            const StereoBuffer* stereo = block.GetStereo();
            return { stereo->left, stereo->left + 128 };
        }

        API api;
        BackingMediaModule module { api };
    };

    double BeatsPerBlock (double rate, int tempo) { return 128.0 / rate * tempo / 60.0; }
}

TEST (MediaPlayer, TempoCandidatesAndMovieFiles)
{
    EXPECT_EQ (TempoCandidates (8.0), (std::vector<int32_t> { 60, 75, 90, 105, 120 }));
    EXPECT_EQ (TempoCandidates (9.6), (std::vector<int32_t> { 75, 100, 125, 150, 175 }));
    EXPECT_TRUE (TempoCandidates (0.123).empty());
    for (const auto& [path, movie] : { std::pair { "/a/b.MOV", true }, { "c.mp4", true }, { "d.M4v", true },
                                       { "e.avi", true }, { "f.wav", false }, { "mov", false } })
        EXPECT_EQ (IsMovieFile (path), movie) << path;
}

TEST (MediaPlayer, StartsOnTheBeatGridSampleExact)
{
    TempFolder folder;
    const auto path = WriteWav (folder, "ramp.wav", 48000.0, 48000 * 4, Ramp);
    Media media;
    media.module.OpenPlayer (path);
    EXPECT_DOUBLE_EQ (media.module.Length(), 4.0);

    // At 7.3 quarter notes and 120 bpm the file starts at once, 0.15 s in.
    const auto first = media.Block (7.3);
    auto* const player = media.module.CurrentPlayer();
    EXPECT_EQ (player->samplePosition.load(), (int32_t) std::floor (48000 * 0.15 + 0.5) + 128);
    const int64_t offset = 7200;
    int64_t mismatches = 0;
    for (int i = 0; i < 128; ++i)
        mismatches += first[(size_t) i] != Ramp (offset + i);
    const auto second = media.Block (7.3 + BeatsPerBlock (48000, 120));
    for (int i = 0; i < 128; ++i)
        mismatches += second[(size_t) i] != Ramp (offset + 128 + i);
    EXPECT_EQ (mismatches, 0);

    // Stopped: back to the start; at 7.6 it waits for beat 8.
    media.Block (7.5, false);
    EXPECT_EQ (player->samplePosition.load(), 0);
    EXPECT_EQ (media.module.Position(), 0.0);
    const double step = BeatsPerBlock (48000, 120);
    double beat = 7.6;
    for (; beat < 8.0; beat += step)
    {
        const auto out = media.Block (beat);
        EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f) << beat;
    }
    media.Block (beat);
    EXPECT_EQ (player->samplePosition.load(), (int32_t) std::floor (48000 * (beat - 8.0) * 0.5 + 0.5) + 128);
}

TEST (MediaPlayer, SwitchOffPassesTheAudioAndUnreadableFilesAreSilent)
{
    TempFolder folder;
    Media media;
    media.module.OpenPlayer (WriteWav (folder, "ramp.wav", 48000.0, 48000, Ramp));
    media.Block (4.0);
    StoreModulationValue (media.api.own[0], 0.0f);
    const auto passed = media.Block (4.1);
    EXPECT_EQ (passed, std::vector<float> (128, 0.25f));
    EXPECT_EQ (media.module.CurrentPlayer()->samplePosition.load(), 0);

    StoreModulationValue (media.api.own[0], 1.0f);
    folder.GetChild ("text.wav").replaceWithText (juce::String::repeatedString ("not audio ", 200));
    folder.GetChild ("small.wav").replaceWithText ("RIFF");
    for (const char* name : { "text.wav", "small.wav", "gone.wav" })
    {
        media.module.OpenPlayer (folder.GetChild (name).getFullPathName().toStdString());
        EXPECT_EQ (media.module.Length(), 0.0) << name;
        EXPECT_EQ (media.Block (4.0), std::vector<float> (128, 0.0f)) << name;
    }
}

TEST (MediaPlayer, FollowsItsRateAndRepeatsAtTheEnd)
{
    TempFolder folder;
    // A 441 Hz sine at 44.1 kHz, exactly 2 beats (1 s) long at 120 bpm.
    const auto path = WriteWav (folder, "sine.wav", 44100.0, 44100, [] (int64_t i) {
        return (float) std::sin (2.0 * std::numbers::pi * 441.0 * i / 44100.0);
    });
    Media media;
    media.module.OpenPlayer (path);
    EXPECT_NEAR (media.module.Length(), 1.0, 1.0e-9) << "seconds of the file, whatever the engine's rate";
    EXPECT_EQ (media.module.CurrentPlayer()->tempoCandidates, (std::vector<int32_t> { 60, 120, 180 }));
    std::vector<float> out;
    const double step = BeatsPerBlock (48000, 120);
    double beat = 8.0;
    for (int b = 0; b < 400; ++b, beat += step)
    {
        const auto block = media.Block (beat);
        out.insert (out.end(), block.begin(), block.end());
    }
    int crossings = 0;
    for (size_t i = 1000; i < 40000; ++i)
        crossings += out[i - 1] < 0.0f && out[i] >= 0.0f;
    EXPECT_NEAR (crossings / (39000.0 / 48000.0), 441.0, 3.0);
    // The file ends after 1 s, on beat 10, and restarts on that beat.
    auto* const player = media.module.CurrentPlayer();
    EXPECT_LT (player->samplePosition.load(), 48000);
    double energy = 0.0;
    for (size_t i = out.size() - 2400; i < out.size(); ++i)
        energy += out[i] * out[i];
    EXPECT_GT (energy / 2400, 0.3);
}

TEST (MediaPlayer, StateKeepsTheSwitchAndTheFileInAnyOrder)
{
    TempFolder folder;
    const auto path = WriteWav (folder, "eight.wav", 48000.0, 8 * 48000, Ramp);
    const SavedModuleState saved (host, "Backing Track", "file : \"" + path + "\"\nenable : 0.00\n");
    MediaAPI api;
    BackingTrackProcessor processor (api, host, saved.data);
    auto& media = processor.GetMedia();
    EXPECT_EQ (media.currentPath.toStdString(), path);
    EXPECT_DOUBLE_EQ (media.Length(), 8.0);
    ByteBuffer writer;
    ASSERT_TRUE (media.SaveState (writer, nullptr, false));
    int32_t depth = 0;
    EXPECT_EQ (FormatIndentedText (writer, depth), "enable : 0.00\nfile : \"" + path + "\"\n");

    LoopFileProcessor loop (api, host, juce::String (path));
    EXPECT_TRUE (loop.GetMedia().FileExists()) << "the loop's own file stays empty";
    EXPECT_EQ (loop.GetMedia().TempoLabel(), "BPM:  60 75 90 105 120");
    LoopFileProcessor odd (api, host, juce::String (WriteWav (folder, "odd.wav", 48000.0, 5904, Ramp)));
    EXPECT_EQ (odd.GetMedia().TempoLabel(), "BPM: ");
}

// A file whose header claims a rate no audio file has is refused before a player is made for it: the module keeps
// it as its file, shows it unplayable, says why once, and plays silence at no cost; a pick of it is said at once.
TEST (MediaPlayer, AFileClaimingTwoGigahertzIsRefusedKeptAndSaid)
{
    TempFolder folder;
    const auto bytes = CraftedAudio::Wav (3, 1, 2000000000u, 32, 192000, CraftedAudio::FloatSamples ({}, 48000));
    const juce::File file = folder.GetChild ("fast.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const std::string path = file.getFullPathName().toStdString();
    const std::string problem = "Could not play " + path
                                + ": an audio file's rate lies between 8 kHz and 384 kHz, this file's is 2000000000 Hz";

    const SavedModuleState saved (host, "Backing Track", "file : \"" + path + "\"\n");
    MediaAPI api;
    BackingTrackProcessor processor (api, host, saved.data);
    auto& media = processor.GetMedia();
    EXPECT_EQ (media.currentPath.toStdString(), path);
    EXPECT_TRUE (media.FileUnplayable());
    EXPECT_FALSE (media.FileExists());
    EXPECT_EQ (media.TakeFileProblem(), problem);
    EXPECT_EQ (media.TakeFileProblem(), "");
    EXPECT_EQ (media.Length(), 0.0);

    LoopFileProcessor loop (api, host, juce::String (path));
    EXPECT_EQ (loop.GetMedia().TakeFileProblem(), problem);

    Media picked;
    picked.module.LoadChosenFile (path);
    EXPECT_EQ (picked.Block (4.0), std::vector<float> (128, 0.0f));
    EXPECT_TRUE (picked.module.FileUnplayable());
    EXPECT_EQ (picked.api.messages, std::vector<std::string> { problem });

    // A pipe is refused by its type, never opened for reading (a read would wait for a writer for good).
    const juce::File pipe = folder.GetChild ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const SavedModuleState piped (host, "Backing Track", "file : \"" + pipe.getFullPathName().toStdString() + "\"\n");
    BackingTrackProcessor pipeProcessor (api, host, piped.data);
    EXPECT_TRUE (pipeProcessor.GetMedia().FileUnplayable());
    EXPECT_EQ (pipeProcessor.GetMedia().TakeFileProblem(),
               "Refused " + pipe.getFullPathName().toStdString() + ": only regular files are read, and this is a pipe.");
}

// An MP3 file whose frames follow one another but hold random bytes behind their headers decodes beyond any sound
// from its first frame: the player gives silence from there, and the module shows the file unplayable and says it
// once. The same file intact plays.
TEST (MediaPlayer, AFileWhoseSoundTurnsOutDamagedFallsSilentAndIsSaidOnce)
{
    TempFolder folder;
    juce::MemoryBlock intact;
    ASSERT_TRUE (juce::File (QUORVANE_MEDIA_SEEDS).getChildFile ("tone.mp3").loadFileAsData (intact));
    juce::MemoryBlock damaged = intact;
    const auto* in = static_cast<const uint8_t*> (intact.getData());
    auto* out = static_cast<uint8_t*> (damaged.getData());
    std::mt19937 random (1);
    for (size_t i = 4; i < intact.getSize(); ++i)
    {
        bool header = false;
        for (size_t back = 0; back < 4 && ! header; ++back)
            header = in[i - back] == 0xff && (in[i - back + 1] & 0xe0) == 0xe0;
        if (! header)
            out[i] = (uint8_t) random();
    }

    for (const auto& [name, bytes, sounds] : { std::tuple { "intact.mp3", intact, true }, { "damaged.mp3", damaged, false } })
    {
        SCOPED_TRACE (name);
        const juce::File file = folder.GetChild (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        Media media;
        media.module.LoadChosenFile (file.getFullPathName().toStdString());
        ASSERT_GT (media.module.Length(), 0.0);
        float loudest = 0.0f;
        for (int b = 0; b < 40; ++b)
            for (const float x : media.Block (4.0 + b * BeatsPerBlock (48000, 120)))
                loudest = std::max (loudest, std::abs (x));
        media.module.UpdateVideo();
        media.module.UpdateVideo();
        if (sounds)
        {
            EXPECT_GT (loudest, 0.01f);
            EXPECT_FALSE (media.module.FileUnplayable());
            EXPECT_TRUE (media.api.messages.empty());
            continue;
        }
        EXPECT_EQ (loudest, 0.0f);
        EXPECT_TRUE (media.module.FileUnplayable());
        EXPECT_EQ (media.api.messages, std::vector<std::string> { "Could not play " + file.getFullPathName().toStdString()
                                                                  + ": its decoded samples are no sound, so it plays silence" });
    }
}

TEST (MediaPlayer, VideoFollowsTheAudioThroughItsWindow)
{
    struct FakeWindow : MediaModule::VideoWindow
    {
        double CurrentTime() const override { return time; }
        void PlayFrom (double seconds) override { seeks.push_back (seconds); time = seconds; }
        bool Closed() const override { return closed; }
        double time = 0.0;
        std::vector<double> seeks;
        bool closed = false;
    };
    FakeWindow* window = nullptr;
    int opened = 0;
    const MediaModule::VideoWindowFactory factory = [&window, &opened] (const std::string&) {
        auto made = std::make_unique<FakeWindow>();
        window = made.get();
        ++opened;
        return made;
    };
    MediaAPI api;
    MediaModule::Player wav (api, "/a/b.wav", 48000.0);
    wav.SyncVideo (factory);
    EXPECT_EQ (window, nullptr);
    EXPECT_TRUE (wav.videoPending);

    MediaModule::Player movie (api, "/a/b.MOV", 48000.0);
    movie.SyncVideo (factory);
    ASSERT_NE (window, nullptr);
    EXPECT_NEAR (window->seeks.at (0), 0.1, 1e-6);
    movie.samplePosition = 480000;
    window->time = 10.15;
    movie.SyncVideo (factory);
    EXPECT_EQ (window->seeks.size(), 1u);
    window->time = 10.25;
    movie.SyncVideo (factory);
    ASSERT_EQ (window->seeks.size(), 2u);
    EXPECT_NEAR (window->seeks[1], 10.1, 1e-6);
    EXPECT_EQ (api.log, (std::vector<std::string> { "Video synced" }));

    // Closed by the user, the window goes and never comes back for this player; a new player opens a new one.
    window->closed = true;
    movie.samplePosition = 960000;
    movie.SyncVideo (factory);
    movie.SyncVideo (factory);
    EXPECT_EQ (movie.videoWindow, nullptr);
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (api.log.size(), 1u);
    MediaModule::Player again (api, "/a/b.mov", 48000.0);
    again.SyncVideo (factory);
    EXPECT_EQ (opened, 2);
}

TEST (MediaPlayer, AReplacedPlayerIsFreedOnTheMessageThreadAfterTheAudioThreadsNextBlock)
{
    TempFolder folder;
    Media media;
    media.module.OpenPlayer (WriteWav (folder, "one.wav", 48000.0, 4800, Ramp));
    media.Block (4.0);
    media.module.OpenPlayer (WriteWav (folder, "two.wav", 48000.0, 4800, Ramp));
    media.module.UpdateVideo();
    EXPECT_EQ (media.module.RetiredPlayers(), 1u) << "the audio thread may still be in a block with it";
    media.Block (4.1);
    EXPECT_EQ (media.module.RetiredPlayers(), 1u) << "the audio thread frees nothing";
    media.module.UpdateVideo();
    EXPECT_EQ (media.module.RetiredPlayers(), 0u);
}

TEST (MediaPlayer, AFileOfWholeBeatsRestartsOnTheBeatAndAShorterOneWaits)
{
    TempFolder folder;
    const double step = BeatsPerBlock (48000, 120);
    struct Case
    {
        int64_t frames;
        double restartBeat;
    };
    // Four beats at 120 bpm are 96,000 frames; 400 frames short waits for beat 12; 2,400 frames (0.1 beat) long
    // ends in the first half of beat 12 and restarts that far into itself.
    for (const auto& [frames, restart] : { Case { 96000, 12.0 }, Case { 95600, 12.0 }, Case { 98400, 12.1 } })
    {
        Media media;
        media.module.OpenPlayer (WriteWav (folder, "beats" + std::to_string (frames) + ".wav", 48000.0, frames, Ramp));
        auto* const player = media.module.CurrentPlayer();
        double beat = 8.0;
        int32_t previous = 0;
        double restartedAt = -1.0;
        for (int b = 0; b < 1000 && restartedAt < 0.0; ++b, beat += step)
        {
            media.Block (beat);
            const int32_t now = player->samplePosition.load();
            if (now < previous)
                restartedAt = beat;
            previous = now;
        }
        EXPECT_NEAR (restartedAt, restart, step + 1e-9) << frames;
        EXPECT_NEAR (previous, (restartedAt - 12.0) * 24000.0 + 128, 1) << frames;
    }
}

TEST (MediaPlayer, EmbeddingNamesWhyAFileStaysOutOfThePatch)
{
    TempFolder folder;
    Media media;
    ArchiveFileTree archive;
    media.module.LoadFile (folder.GetChild ("gone.wav").getFullPathName().toStdString());
    ByteBuffer writer;
    EXPECT_FALSE (media.module.SaveState (writer, &archive, true));
    ASSERT_FALSE (media.api.log.empty());
    EXPECT_EQ (media.api.log.back(), "gone.wav doesn't exist.");

    const auto path = WriteWav (folder, "kept.wav", 48000.0, 4800, Ramp);
    media.module.LoadFile (path);
    ByteBuffer embedded;
    EXPECT_TRUE (media.module.SaveState (embedded, &archive, true));
    std::vector<std::string> names;
    archive.ListFiles (names, true, "");
    EXPECT_NE (std::find (names.begin(), names.end(), "kept.wav"), names.end());
}

TEST (MediaPlayer, FilesOpenWhileTheAudioThreadPlays)
{
    TempFolder folder;
    const std::string files[] = { WriteWav (folder, "a.wav", 48000.0, 9600, Ramp),
                                  WriteWav (folder, "b.wav", 44100.0, 8820, Ramp) };
    Media media;
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        double beat = 4.0;
        while (running.load())
        {
            media.Block (beat);
            beat += BeatsPerBlock (48000, 120);
        }
    });
    for (int i = 0; i < 40; ++i)
    {
        media.module.OpenPlayer (files[i % 2]);
        media.module.UpdateVideo();
    }
    running = false;
    audio.join();
    EXPECT_GT (media.module.Length(), 0.0);
}

// The restart comes in the block where the file ends, at its last sample, by the file's own count of samples: a host
// whose blocks are not the engine's gives the position of its block's start to every engine block within it, a few
// frames short of the beat when the file ends. A file of 16 beats then plays on without a gap, sample for sample,
// whatever the host's block (at 100 beats a minute a beat is 28,800 frames, a whole number of blocks of 512 only).
TEST (MediaPlayer, AFileStartsAgainAtItsLastSampleWhereverTheHostsBlocksEnd)
{
    TempFolder folder;
    constexpr int64_t beatFrames = 28800, frames = 16 * beatFrames;
    const auto path = WriteWav (folder, "sixteen.wav", 48000.0, frames, Ramp);
    for (const int hostBlock : { 512, 500, 441 })
    {
        SCOPED_TRACE (hostBlock);
        Media media;
        media.api.timing.tempo = 100;
        media.module.OpenPlayer (path);
        int64_t mismatches = 0;
        for (int64_t block = 0; block < 2 * frames / 128 + 20; ++block)
        {
            const int64_t hostStart = block * 128 / hostBlock * hostBlock;
            const auto out = media.Block (8.0 + (double) hostStart / beatFrames);
            for (int i = 0; i < 128; ++i)
                mismatches += out[(size_t) i] != Ramp ((block * 128 + i) % frames);
        }
        EXPECT_EQ (mismatches, 0);
    }
}

namespace
{
    class OfflineRender : public DedicatedInputSource
    {
    public:
        void SetDedicatedInputListener (DedicatedAudioInput*) override {}
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return true; }
    };
}

// A movie longer than its kept first seconds plays through its read-ahead on the audio thread while the transport
// starts it, it ends and starts again on the grid, stops, and the play switch goes off and on; rendered offline, every
// block waits for its decoding and holds the movie's tone. Run under ThreadSanitizer too.
TEST (MediaPlayer, AMovieLoopsAndStartsAgainThroughItsReadAheadOnTheAudioThread)
{
    TempFolder folder;
    constexpr double seconds = 6.0;
    const juce::File movie = folder.GetChild ("tone.mov");
    ASSERT_TRUE (TestMovies::Write (movie, seconds, { .frequency = 375.0, .channels = 1, .encoder = "pcm_s16le" }));
    Media media;
    OfflineRender offline;
    media.module.SetRenderEngine (&offline);
    media.module.OpenPlayer (movie.getFullPathName().toStdString());
    ASSERT_NEAR (media.module.Length(), seconds, 0.01);
    ASSERT_NE (media.module.CurrentPlayer()->sound, nullptr);
    ASSERT_TRUE (media.module.CurrentPlayer()->sound->Streams());

    std::vector<float> played;
    std::thread audio ([&] {
        const double step = BeatsPerBlock (48000, 120);
        double beat = 8.0;
        // Two loops and a half, a stop, the switch off and on, and the movie's start again.
        for (int b = 0; b < 5600; ++b, beat += step)
        {
            if (b == 5000)
                media.Block (beat, false);
            if (b == 5100)
                StoreModulationValue (media.api.own[0], 0.0f);
            if (b == 5200)
                StoreModulationValue (media.api.own[0], 1.0f);
            const auto out = media.Block (beat);
            played.insert (played.end(), out.begin(), out.end());
        }
    });
    for (int i = 0; i < 20; ++i)
        media.module.UpdateVideo();
    audio.join();

    // 375 Hz holds a whole number of periods in 128 frames of 48 kHz: every block of the tone is the same.
    int64_t silentBlocks = 0;
    for (size_t b = 0; b < 5000; ++b)
        silentBlocks += AudioMeasurement::Rms (played.data() + 128 * b, 128) < 0.1;
    EXPECT_EQ (silentBlocks, 0);
    EXPECT_EQ (media.module.CurrentPlayer()->sound->MissedFrames(), 0);
}

// A movie of more fragments than any that is kept is refused by their count before the demuxer opens it (1.7 million
// held a patch load for seconds, unsaid), said as a refusal; the same movie without the fragments added plays.
TEST (MediaPlayer, AMovieOfTooManyFragmentsIsRefusedBeforeItIsOpened)
{
    TempFolder folder;
    const juce::File movie = folder.GetChild ("fragments.mp4");
    ASSERT_TRUE (TestMovies::Write (movie, 1.0, { .fragmented = true }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (movie.loadFileAsData (bytes));
    uint64_t own = 0;
    for (size_t at = 0; at + 8 <= bytes.getSize();)
    {
        const auto* box = static_cast<const uint8_t*> (bytes.getData()) + at;
        own += std::memcmp (box + 4, "moof", 4) == 0 ? 1 : 0;
        const size_t size = (size_t) box[0] << 24 | (size_t) box[1] << 16 | (size_t) box[2] << 8 | box[3];
        ASSERT_GE (size, 8u);
        at += size;
    }
    ASSERT_GT (own, 1u);
    const auto moof = TestMovies::Box ("moof", TestMovies::Box ("mfhd", TestMovies::Numbers ({ 1 })));
    // One stream for the padding: a block appended to 200,000 times is copied whole at each append.
    juce::MemoryOutputStream padded;
    padded.write (bytes.getData(), bytes.getSize());
    for (int f = 0; f < 200000; ++f)
        padded.write (moof.getData(), moof.getSize());
    const juce::File many = folder.GetChild ("many.mp4");
    ASSERT_TRUE (many.replaceWithData (padded.getData(), padded.getDataSize()));

    MediaAPI api;
    LoopFileProcessor refused (api, host, many.getFullPathName());
    EXPECT_EQ (refused.GetMedia().TakeFileProblem(), "Refused " + many.getFullPathName().toStdString()
                                                         + ": a movie holds at most 200000 fragments, and this one holds "
                                                         + std::to_string (200000 + own) + ".");
    LoopFileProcessor plays (api, host, movie.getFullPathName());
    EXPECT_EQ (plays.GetMedia().TakeFileProblem(), "");
}

// A movie whose tables claim more samples than its bytes hold is refused, said in the form of every refusal (by a
// loop's entry as by a backing track), and no window is opened on it: the window's player would lay them out too.
TEST (MediaPlayer, AMovieRefusedForItsClaimsIsSaidAsARefusalAndGetsNoWindow)
{
    TempFolder folder;
    using TestMovies::Box;
    const auto bytes = TestMovies::Boxes ({ Box ("ftyp", juce::MemoryBlock ("isom\0\0\0\0", 8)),
                                            Box ("moov", Box ("trak", Box ("mdia", Box ("minf", Box ("stbl", Box ("stsz",
                                                TestMovies::Numbers ({ 1, 80000000 }))))))),
                                            Box ("mdat", juce::MemoryBlock (2000, true)) });
    const juce::File file = folder.GetChild ("claims.mp4");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const std::string path = file.getFullPathName().toStdString();
    int windows = 0;
    const auto kept = MediaModule::videoWindows;
    MediaModule::videoWindows = [&windows] (const std::string&) { ++windows; return nullptr; };

    MediaAPI api;
    LoopFileProcessor loop (api, host, juce::String (path));
    EXPECT_EQ (loop.GetMedia().TakeFileProblem(),
               "Refused " + path + ": a movie's tracks claim no more samples than its bytes can hold, and track 1's stsz "
                                   "claims 80000000 in " + std::to_string (bytes.getSize()) + " bytes.");
    loop.GetMedia().UpdateVideo();
    EXPECT_EQ (windows, 0);

    // The control: a movie that plays asks for its window.
    const juce::File movie = folder.GetChild ("tone.mp4");
    ASSERT_TRUE (TestMovies::Write (movie, 1.0));
    LoopFileProcessor plays (api, host, movie.getFullPathName());
    EXPECT_EQ (plays.GetMedia().TakeFileProblem(), "");
    plays.GetMedia().UpdateVideo();
    EXPECT_EQ (windows, 1);
    MediaModule::videoWindows = kept;
}
