#include "tests/interface/InterfaceTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <thread>

// Workers log and change settings while the message thread drains the ring and writes the preferences.
TEST (InterfaceThreads, LogAndSettingsTakeManyWritersAtOnce)
{
    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    DrainLogRing (api);
    const auto droppedBefore = api.GetDroppedLogTexts();

    constexpr int writers = 4;
    constexpr int messages = 200;
    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w]
        {
            const std::string line (40, (char) ('a' + w));
            for (int i = 0; i < messages; ++i)
            {
                if (i % 2 == 0)
                    tavrel->Log (line, i % 4 == 0);
                else
                    api.Log (line, true);
                api.SetSetting ("key" + std::to_string (w), std::to_string (i));
                (void) api.GetSetting ("key" + std::to_string ((w + 1) % writers));
            }
            --running;
        });

    std::string drained;
    while (running.load() > 0)
    {
        drained += DrainLogRing (api);
        tavrel->WritePreferences();
    }
    for (auto& thread : threads)
        thread.join();
    drained += DrainLogRing (api);

    // Every text arrives whole: each line is one writer's forty letters.
    juce::StringArray lines;
    lines.addTokens (juce::String (drained), "\n", "");
    lines.removeEmptyStrings();
    // A writer that cannot get its turn soon drops its text rather than wait, and counts it: every text arrives or
    // is counted as dropped.
    EXPECT_EQ (lines.size() + api.GetDroppedLogTexts() - droppedBefore, writers * messages);
    for (const auto& line : lines)
    {
        ASSERT_EQ (line.length(), 40) << line;
        EXPECT_TRUE (line.containsOnly (line.substring (0, 1))) << line;
    }
    EXPECT_EQ (tavrel->GetMessageList().size(), (size_t) writers * messages / 4);
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ (api.GetSetting ("key" + std::to_string (w)), std::to_string (messages - 1));
}

// The message thread shows module messages while the drawing thread reads the status text for the status bar and
// the rack's audio check sets its own: every read is one whole text.
TEST (InterfaceThreads, TheStatusTextIsReadWholeWhileItChanges)
{
    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    std::unique_ptr<ModuleAPI> drawing (api.CreateModuleAPI());
    const std::string message (200, 'm');
    const std::string check (300, 'c');

    std::atomic<bool> done { false };
    std::thread messageThread ([&]
    {
        for (int i = 0; i < 2000; ++i)
            api.ShowMessage (message);
        done = true;
    });
    int torn = 0;
    int reads = 0;
    while (! done.load() || reads < 100)
    {
        drawing->SetStatusText (check, true);
        const std::string text = drawing->GetStatusText();
        torn += text != message && text != check ? 1 : 0;
        ++reads;
        (void) drawing->TakeMessage();
    }
    messageThread.join();
    EXPECT_EQ (torn, 0);
}

// The audio thread counts the samples the output guard mended while the message thread's pump and the host's release
// report them: the log says it once a session, with a count the audio thread had reached.
TEST (InterfaceThreads, MendedOutputIsSaidOnceWhileTheAudioThreadCounts)
{
    auto tavrel = MakeInterface();
    auto& mended = tavrel->GetEngine().mendedOutputSamples;
    std::atomic<bool> counting { true };
    std::thread audio ([&] {
        for (int block = 0; block < 20000; ++block)
            mended.fetch_add (3, std::memory_order_relaxed);
        counting.store (false);
    });
    std::thread host ([&] {
        while (counting.load())
            tavrel->ReleaseResources();
    });
    while (counting.load())
        tavrel->PumpCommands();
    audio.join();
    host.join();
    tavrel->PumpCommands();

    int said = 0;
    for (const auto& entry : tavrel->GetMessageList())
        said += juce::String (entry.text).contains ("samples that were not finite or beyond +24 dBFS") ? 1 : 0;
    EXPECT_EQ (said, 1);
}

// A module on the audio thread leaves lines for the log file while the message thread's pump and the host's release
// write them: what reaches the file comes whole, each line once and in order, the last among them (a flood loses its
// oldest lines), and the log's ring has them too.
TEST (InterfaceThreads, ModuleLinesReachTheLogFileWhileTheAudioThreadWritesThem)
{
    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    const juce::File logFile = tavrel->GetLogFile();
    DrainLogRing (api);
    constexpr int lines = 500;
    std::atomic<bool> writing { true };
    std::string ring;
    std::thread audio ([&] {
        std::array<char, 64> line {};
        for (int i = 0; i < lines; ++i)
        {
            const int length = std::snprintf (line.data(), line.size(), "Lua (host 6): module line %04d", i);
            api.LogToFile (std::string_view (line.data(), (size_t) length));
        }
        writing.store (false);
    });
    std::thread host ([&] {
        while (writing.load())
            tavrel->ReleaseResources();
    });
    while (writing.load())
    {
        tavrel->PumpCommands();
        ring += DrainLogRing (api);
    }
    audio.join();
    host.join();
    ring += DrainLogRing (api);
    tavrel.reset();

    EXPECT_NE (ring.find ("Lua (host 6): module line 0499\n"), std::string::npos);
    juce::StringArray written;
    written.addLines (logFile.loadFileAsString().fromLastOccurrenceOf ("Log started: ", false, false));
    int previous = -1;
    for (const auto& line : written)
        if (line.contains ("module line"))
        {
            ASSERT_TRUE (line.startsWith ("Lua (host 6): module line ")) << line;
            ASSERT_EQ (line.length(), 30) << line;
            const int number = line.getTrailingIntValue();
            EXPECT_GT (number, previous) << line;
            previous = number;
        }
    EXPECT_EQ (previous, lines - 1);
}
