// The built VST3 in the offline host whose DISPLAY names an X server of the test's own, ended under the render as a
// virtual server a script started ends: the render goes on to its end and writes what a render with no display
// writes, where Xlib's handling of the lost connection ended the host with status 1 and no file.
#include "tests/standalone/ChildProcess.h"
#include "tests/support/FolderChange.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace
{
    // Ten seconds of a 220 Hz tone, long enough that the render outlasts its X server.
    juce::File WriteTenSecondTone (const juce::File& file)
    {
        constexpr int rate = 48000;
        juce::AudioBuffer<float> tone (1, 10 * rate);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
        const bool written = writer != nullptr && writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        return written ? file : juce::File();
    }

    std::vector<std::string> RenderOptions (const juce::File& input, const juce::File& output)
    {
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
        return { "--plugin", bundle.getFullPathName().toStdString(), "--in", input.getFullPathName().toStdString(),
                 "--out", output.getFullPathName().toStdString(), "--patch", QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch" };
    }

    bool EndedWell (const std::optional<int>& status)
    {
        return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
    }
}

TEST (LostDisplayOffline, ARenderOutlivesTheXServerItsDisplayNamesAndWritesWhatOneWithoutADisplayWrites)
{
    const TempFolder folder;
    const juce::File input = WriteTenSecondTone (folder.GetChild ("tone.wav"));
    ASSERT_TRUE (input.existsAsFile());
    const auto errors = [&folder] (const char* name) { return folder.GetChild (name).getFullPathName().toStdString(); };

    ChildProcess withoutDisplay;
    ASSERT_TRUE (withoutDisplay.Spawn (QUORVANE_OFFLINE_HOST, RenderOptions (input, folder.GetChild ("alone.wav")),
                                       { { "DISPLAY", "" } }, errors ("alone.txt")));
    ASSERT_TRUE (EndedWell (withoutDisplay.WaitForExit (300000))) << folder.GetChild ("alone.txt").loadFileAsString();

    // The first display number from one of this process's own that no server holds; the server tells each client
    // that connects, with its process.
    int number = 200 + (int) (getpid() % 700);
    while (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
        ++number;
    ChildProcess server;
    ASSERT_TRUE (server.Spawn ("Xvfb", { ":" + std::to_string (number), "-nolisten", "tcp", "-audit", "4",
                                         "-screen", "0", "640x480x24" }, {}, errors ("xvfb.txt")));
    const juce::File sockets ("/tmp/.X11-unix");
    const juce::File socket = sockets.getChildFile ("X" + juce::String (number));
    ASSERT_TRUE (WaitForFolderChange (sockets, 30000, [&] { return socket.exists() || ! server.IsRunning(); })
                 && server.IsRunning()) << folder.GetChild ("xvfb.txt").loadFileAsString();

    // The server ends once the render's instance is up and prepares to play, its plug-in connected.
    const juce::File data = folder.GetChild ("data");
    ChildProcess host;
    ASSERT_TRUE (host.Spawn (QUORVANE_OFFLINE_HOST, RenderOptions (input, folder.GetChild ("displayed.wav")),
                             { { "DISPLAY", ":" + std::to_string (number) },
                               { "QUORVANE_DATA_DIR", data.getFullPathName().toStdString() } },
                             errors ("displayed.txt")));
    const juce::File log = data.getChildFile ("Tavrel Log VST3.txt");
    ASSERT_TRUE (WaitForFolderChange (data, 60000, [&] {
        return log.loadFileAsString().contains ("Preparing to play: ") || ! host.IsRunning();
    })) << log.loadFileAsString();
    const juce::String connected = "connected from local host ( uid=" + juce::String ((int) getuid()) + " gid="
                                   + juce::String ((int) getgid()) + " pid=" + juce::String (host.GetPid()) + " )";
    ASSERT_TRUE (folder.GetChild ("xvfb.txt").loadFileAsString().contains (connected))
        << "the plug-in did not connect: " << folder.GetChild ("xvfb.txt").loadFileAsString();
    server.Signal (SIGTERM);
    ASSERT_TRUE (server.WaitForExit (30000).has_value());

    const bool ended = EndedWell (host.WaitForExit (300000));
    const auto said = folder.GetChild ("displayed.txt").loadFileAsString();
    ASSERT_TRUE (ended) << said;
    EXPECT_TRUE (said.contains ("Tavrel 3: the connection to the X server :" + juce::String (number)
                                + " was lost; the plug-in goes on without a display")) << said;
    juce::MemoryBlock alone, displayed;
    ASSERT_TRUE (folder.GetChild ("alone.wav").loadFileAsData (alone));
    ASSERT_TRUE (folder.GetChild ("displayed.wav").loadFileAsData (displayed));
    EXPECT_GT (alone.getSize(), (size_t) 48000 * 10 * 3);
    EXPECT_TRUE (alone == displayed);
}
