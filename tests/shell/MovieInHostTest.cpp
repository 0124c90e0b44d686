// The built VST3, carrying LuaJIT, in a host's process as a DAW loads it, with a patch whose media player names a movie
// in the patch's resource folder: on a desktop its window opens, named after the file, and its sound renders at the
// tone's level and pitch, in a host of either numeric locale; on a display with no window manager the host renders to
// the end without a window (it used to die of an X error).
#include "tests/shell/HostLocaleTest.h"
#include "tests/standalone/ChildProcess.h"
#include "tests/standalone/WindowManager.h"
#include "tests/standalone/XSession.h"
#include "tests/support/FolderChange.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/audio/TestMovies.h"
#include "tools/offline_host/OfflineRender.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace
{
    constexpr int hostRate = 48000;
    constexpr double soundSeconds = 4.0, soundPeak = 0.25;

    // A patch "Own" whose media player names movie.mp4, with the movie in the resource folder beside it.
    juce::File WriteMoviePatch (const TempFolder& folder)
    {
        const juce::File own = folder.GetChild ("Own");
        if (! own.createDirectory() || ! TestMovies::Write (own.getChildFile ("movie.mp4"), soundSeconds, { .peak = soundPeak }))
            return {};
        const juce::File patch = folder.GetChild ("own.patch");
        patch.replaceWithText ("\"Own\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
                               "   host 5 : Chain\n   {\n   }\n   host 6 : Media Player\n   {\n      file : \"movie.mp4\"\n"
                               "   }\n}\n");
        return patch;
    }

    juce::File Bundle()
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
    }

    // A mono WAV of silence, seconds long, at the host's rate.
    juce::File WriteSilence (const juce::File& file, double seconds)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), hostRate, 1, 16, {}, 0));
        if (writer == nullptr)
            return {};
        juce::AudioBuffer<float> silence (1, hostRate);
        silence.clear();
        for (int s = 0; s < (int) seconds; ++s)
            writer->writeFromAudioSampleBuffer (silence, 0, hostRate);
        return file;
    }
}

class MovieInHost : public HostLocaleTest
{
};

TEST_P (MovieInHost, TheMoviesWindowOpensNamedAfterItAndItsSoundRendersAtItsLevel)
{
    XSession session;
    ASSERT_TRUE (session.IsOpen());
    const WindowManager manager (session, 30000);
    ASSERT_TRUE (manager.IsReady()) << manager.ReadErrors();
    const TempFolder folder;
    const juce::File patch = WriteMoviePatch (folder);
    ASSERT_TRUE (patch.existsAsFile()) << "ffmpeg could not write the movie";

    juce::String error;
    auto host = OfflineRender::Load (Bundle(), hostRate, 512, error);
    ASSERT_NE (host, nullptr) << error;
    const auto state = PatchFileAsPluginState (patch, error);
    ASSERT_TRUE (host->LoadState (state, error)) << error;
    host->PlayTransport (120.0);

    // Opened by the media player's upkeep, once a second on the host's message thread. A busy machine may map the
    // window before it has its size: it is taken once it has it.
    XSession::TopLevel window;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        for (const auto& shown : session.FindWindows (getpid()))
            if (shown.title == "movie.mp4")
                window = shown;
        return window.width == 500 && window.height == 333;
    }, 60000)) << (window.window == 0 ? std::string ("no window named after the movie")
                                      : "the window is " + std::to_string (window.width) + " x " + std::to_string (window.height));

    juce::AudioBuffer<float> input (1, (int) ((soundSeconds + 0.5) * hostRate));
    input.clear();
    const auto rendered = host->Render (input);
    ASSERT_GE (rendered.audio.getNumSamples(), input.getNumSamples());
    const float* middle = rendered.audio.getReadPointer (0) + hostRate / 2;
    const int count = 3 * hostRate;
    EXPECT_NEAR (AudioMeasurement::Db (AudioMeasurement::Rms (middle, count)),
                 AudioMeasurement::Db (soundPeak / std::sqrt (2.0)), 1.0);
    EXPECT_NEAR (1200.0 * std::log2 (AudioMeasurement::ToneFrequency (middle, count, 440.0, hostRate) / 440.0), 0.0, 2.0);
    for (int c = 0; c < rendered.audio.getNumChannels(); ++c)
        EXPECT_LE (rendered.audio.getMagnitude (c, 0, rendered.audio.getNumSamples()), 1.0f) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (HostLocales, MovieInHost, ::testing::Values ("C", "de_DE.UTF-8"));

// An X server of the test's own that no window manager or other program has touched, so that the atoms a window
// manager makes are not there: the offline host with the movie patch renders its whole input (long enough for the
// media player's upkeep to come round) and ends well, where an X error for atom 0 used to end it with status 1.
TEST (MovieInHostOnABareDisplay, TheOfflineHostRendersToTheEndWithoutAWindow)
{
    const TempFolder folder;
    const juce::File patch = WriteMoviePatch (folder);
    ASSERT_TRUE (patch.existsAsFile()) << "ffmpeg could not write the movie";
    const juce::File input = WriteSilence (folder.GetChild ("silence.wav"), 200.0);
    ASSERT_TRUE (input.existsAsFile());

    // The first display number from one of this process's own that no server holds.
    int number = 200 + (int) (getpid() % 700);
    while (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
        ++number;
    const juce::File sockets ("/tmp/.X11-unix");
    ChildProcess server;
    ASSERT_TRUE (server.Spawn ("Xvfb", { ":" + std::to_string (number), "-nolisten", "tcp", "-screen", "0", "640x480x24" },
                               {}, folder.GetChild ("xvfb.txt").getFullPathName().toStdString()));
    const juce::File socket = sockets.getChildFile ("X" + juce::String (number));
    ASSERT_TRUE (WaitForFolderChange (sockets, 30000, [&] { return socket.exists() || ! server.IsRunning(); })
                 && server.IsRunning()) << folder.GetChild ("xvfb.txt").loadFileAsString();

    ChildProcess offlineHost;
    ASSERT_TRUE (offlineHost.Spawn (QUORVANE_OFFLINE_HOST,
                                    { "--plugin", Bundle().getFullPathName().toStdString(), "--in",
                                      input.getFullPathName().toStdString(), "--patch",
                                      patch.getFullPathName().toStdString(), "--tempo", "120" },
                                    { { "DISPLAY", ":" + std::to_string (number) },
                                      { "QUORVANE_DATA_DIR", folder.GetChild ("data").getFullPathName().toStdString() } },
                                    folder.GetChild ("errors.txt").getFullPathName().toStdString()));
    const auto status = offlineHost.WaitForExit (300000);
    ASSERT_TRUE (status.has_value()) << "the offline host did not end";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << folder.GetChild ("errors.txt").loadFileAsString();
    server.Signal (SIGTERM);
    server.WaitForExit (10000);
}
