#include "tests/standalone/StandaloneProcess.h"
#include "tests/standalone/WindowManager.h"
#include "tests/standalone/XSession.h"
#include "tests/support/FolderChange.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/TestMovies.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace
{
    constexpr int startTimeout = 60000;
    constexpr int quitTimeout = 20000;
    const char* const statePrefix = "com.quorvane.tavrel.patch : ";

    // The state JUCE's standalone wrapper keeps of the processor: the patch that was current when it quit.
    juce::MemoryBlock SavedProcessorState (const juce::File& settingsFile)
    {
        juce::MemoryBlock state;
        if (const auto xml = juce::XmlDocument::parse (settingsFile))
            for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "filterState")
                    state.fromBase64Encoding (value->getStringAttribute ("val"));
        return state;
    }

    juce::MemoryBlock StateNaming (const juce::String& patch)
    {
        juce::MemoryBlock state (statePrefix, std::strlen (statePrefix));
        state.append (patch.toRawUTF8(), patch.getNumBytesAsUTF8() + 1);
        return state;
    }

    // The process's threads, by id: their names and scheduling policies.
    std::map<int, std::pair<std::string, int>> Threads (int pid)
    {
        std::map<int, std::pair<std::string, int>> threads;
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            const int tid = task.getFileName().getIntValue();
            threads[tid] = { task.getChildFile ("comm").loadFileAsString().trim().toStdString(), sched_getscheduler (tid) };
        }
        return threads;
    }

    void ExpectCleanExit (std::optional<int> status)
    {
        ASSERT_TRUE (status.has_value()) << "the application did not quit";
        EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0);
        if (WIFEXITED (*status))
        {
            EXPECT_EQ (WEXITSTATUS (*status), 0);
        }
    }

    // Writes what the screen shows of the rectangle into the face snapshot folder for a person to look at.
    void KeepPicture (XSession& x, const XSession::TopLevel& window, const char* name)
    {
        const auto pixels = x.Capture (window.x, window.y, window.width, window.height);
        if (pixels.empty())
            return;
        juce::Image image (juce::Image::ARGB, window.width, window.height, false);
        for (int y = 0; y < window.height; ++y)
            for (int x0 = 0; x0 < window.width; ++x0)
                image.setPixelAt (x0, y, juce::Colour ((juce::uint32) pixels[(size_t) (y * window.width + x0)]));
        const auto folder = FaceSnapshot::OutputFolder();
        folder.createDirectory();
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    int Luminance (const juce::Image& picture, int x, int y)
    {
        const auto c = picture.getPixelAt (x, y);
        return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
    }

    // The controller strip under the rack: its header bar is the widest bright run from the picture's left edge in
    // its lower half. The strip is four times as wide as the band under the rack's rows, which is 0.3 of a row high,
    // and as high as that band less the status line's, 0.07 of the screen's height over the rows. Its eleven reels,
    // 0.49 to 0.74 of the strip's height down, show the controller chosen each. Answers the cells whose text's ink
    // box reaches the cell's edge, where it would meet a neighbour's; found counts the cells that hold a text.
    juce::StringArray StripTextsAtTheirCellsEdges (const juce::Image& picture, int& found)
    {
        found = 0;
        int barTop = -1, barWidth = 0;
        for (int y = picture.getHeight() / 2; y < picture.getHeight(); ++y)
        {
            int run = 0;
            while (run < picture.getWidth() && Luminance (picture, run, y) >= 120)
                ++run;
            if (run > barWidth + 2)
                barWidth = run, barTop = y;
        }
        juce::StringArray touching;
        if (barTop < 0 || barWidth < 100)
            return touching;
        const float band = (float) barWidth / 4.0f;
        const float screen = (float) picture.getHeight();
        const float rows = std::max (1.0f, std::round (screen / (band / 0.3f) - 0.5f));
        const float height = band - 0.07f * screen / rows;
        const float bandTop = (float) barTop + 0.49f * height;
        const float bandHeight = 0.25f * height;
        const float columnWidth = (float) barWidth / 11.0f;
        for (int column = 0; column < 11; ++column)
        {
            const int x0 = (int) std::ceil ((float) column * columnWidth);
            const int x1 = (int) std::floor ((float) (column + 1) * columnWidth);
            const int y0 = (int) std::ceil (bandTop);
            const int y1 = (int) std::floor (bandTop + bandHeight);
            int left = x1, right = x0 - 1, top = y1, bottom = y0 - 1;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (Luminance (picture, x, y) >= 70)
                        left = std::min (left, x), right = std::max (right, x), top = std::min (top, y),
                        bottom = std::max (bottom, y);
            if (right < left)
                continue;
            ++found;
            if (left == x0 || right == x1 - 1 || top == y0 || bottom == y1 - 1)
                touching.add ("reel " + juce::String (column) + ": ink " + juce::String (left) + ".." + juce::String (right)
                              + " x " + juce::String (top) + ".." + juce::String (bottom) + " in " + juce::String (x0)
                              + ".." + juce::String (x1 - 1) + " x " + juce::String (y0) + ".." + juce::String (y1 - 1));
        }
        return touching;
    }
}

// The test's X server and the application on it, run with folders of its own.
class StandaloneApp : public ::testing::Test
{
protected:
    // Starts the application and waits for its window, until the start patch has loaded in the drawn interface: the
    // moment a user would come to it. Answers the window, 0 when none came.
    XSession::TopLevel StartAndWaitForThePatch()
    {
        EXPECT_TRUE (x.IsOpen()) << "no X display";
        EXPECT_TRUE (x.HasXTest()) << "the X server lacks the XTEST extension";
        if (! app.Start())
            return {};
        const auto window = x.WaitForWindow (app.GetPid(), "Tavrel 3", startTimeout);
        if (window.window == 0 || ! app.WaitForLogLine ("Created OPENGL context", startTimeout)
            || ! app.WaitForLogLine ("Loaded Patch: INTRODUCTION", startTimeout))
        {
            ADD_FAILURE() << "the rack did not come up\n" << app.ReadLog();
            return {};
        }
        return window;
    }

    // A click in the window, as a user's hand on the mouse gives the window the keyboard.
    bool ClickForTheKeyboard (const XSession::TopLevel& window)
    {
        x.Press (window.x + window.width / 2, window.y + window.height / 2);
        x.Release();
        return x.WaitForFocus (window.window, startTimeout);
    }

    // Ctrl+S opens the save dialog once every command posted before it has run, and its cancel changes nothing:
    // whatever the user did before has reached the rack, and no quit or load waits behind it.
    void WaitForEarlierCommands()
    {
        x.TypeKey ("s", true);
        const auto dialog = x.WaitForWindow (app.GetPid(), "Save the patch file...", startTimeout);
        ASSERT_NE (dialog.window, 0u) << app.ReadLog();
        ASSERT_TRUE (x.WaitForFocus (dialog.window, startTimeout));
        x.TypeKey ("Escape");
        ASSERT_TRUE (x.WaitUntilDestroyed (dialog.window, startTimeout));
    }

    bool Drop (const XSession::TopLevel& window, const juce::File& file)
    {
        return x.DropFiles (window.window, window.x + window.width / 2, window.y + window.height / 2,
                            { file.getFullPathName().toStdString() }, startTimeout);
    }

    // As a user who accepted this version's agreement before: the start shows the rack.
    void AcceptTheAgreement()
    {
        const auto record = app.dataFolder.GetChild ("EULA/Tavrel 3/" QUORVANE_VERSION ".txt");
        ASSERT_TRUE (record.getParentDirectory().createDirectory());
        ASSERT_TRUE (record.replaceWithText ("EULA accepted by the test\n"));
    }

    // The change a user makes: a module added by dropping a script, which the user allowed before. The application
    // must have been started after AllowAScript.
    juce::File AllowAScript()
    {
        const auto script = app.outputFolder.GetChild ("Added.lua");
        script.replaceWithText ("function Initialize() end\nfunction Process(t, b, n) return n end\n");
        app.dataFolder.GetChild ("Allowed scripts.txt")
            .replaceWithText ("path " + script.getLinkedTarget().getFullPathName() + "\n");
        return script;
    }

    // The application started, its window given the keyboard and the rack changed by a module added: the window, 0
    // when any of it failed.
    XSession::TopLevel StartOverAChangedRack()
    {
        AcceptTheAgreement();
        const auto script = AllowAScript();
        const auto window = StartAndWaitForThePatch();
        if (HasFatalFailure() || window.window == 0 || ! ClickForTheKeyboard (window))
            return {};
        AddAModule (window, script);
        return HasFatalFailure() ? XSession::TopLevel {} : window;
    }

    void AddAModule (const XSession::TopLevel& window, const juce::File& script)
    {
        ASSERT_TRUE (Drop (window, script));
        // The window hands the files on in a message of its own after the drop is over, which a key pressed at once
        // may overtake; by the second dialog they are in.
        ASSERT_NO_FATAL_FAILURE (WaitForEarlierCommands());
        ASSERT_NO_FATAL_FAILURE (WaitForEarlierCommands());
        EXPECT_FALSE (app.ReadLog().contains ("Script not allowed")) << app.ReadLog();
    }

    // Whether the window shows the question whether to save the rack, or the rack without it, within the time. The
    // question's backdrop darkens the whole rack, the texts of the bar at its head too, around two light buttons a
    // little below the middle. A frame that shows neither (one drawn blank) is no answer; a program that quit shows
    // neither.
    bool WaitForTheQuestion (const XSession::TopLevel& window, bool shown)
    {
        const auto brightShare = [&] (const std::vector<unsigned>& pixels, int top, int bottom, int left, int right)
        {
            int bright = 0;
            for (int y = top; y < bottom; ++y)
                for (int x0 = left; x0 < right; ++x0)
                {
                    const auto pixel = pixels[(size_t) (y * window.width + x0)];
                    bright += ((pixel >> 16 & 255) + (pixel >> 8 & 255) + (pixel & 255)) / 3 >= 100 ? 1 : 0;
                }
            return (float) bright / (float) std::max (1, (bottom - top) * (right - left));
        };
        const int w = window.width, h = window.height;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeout;
        while (juce::Time::getMillisecondCounter() < end && app.IsRunning())
        {
            const auto pixels = x.Capture (window.x, window.y, w, h);
            if (pixels.size() != (size_t) (w * h))
                continue;
            const float head = brightShare (pixels, h * 5 / 100, h * 12 / 100, 0, w);
            const float buttons = brightShare (pixels, h * 58 / 100, h * 62 / 100, w * 35 / 100, w * 65 / 100);
            if (shown ? head < 0.02f && buttons > 0.5f : head > 0.05f && buttons < 0.1f)
                return true;
        }
        return false;
    }

    // The question's second button ("Quit", "Load"), 0.5 to 0.7 of the rack's width across and 0.55 to 0.65 of its
    // height down, below the window's title bar. The pointer rests on it before and during the press, as a hand's.
    void ClickTheQuestionsSecondButton (const XSession::TopLevel& window)
    {
        constexpr int titleBar = 26;
        const int atX = window.x + window.width * 6 / 10;
        const int atY = window.y + titleBar + (window.height - titleBar) * 6 / 10;
        x.MoveTo (atX, atY - 2);
        x.Press (atX, atY);
        x.MoveTo (atX, atY);
        x.Release();
    }

    // JUCE's Options menu at the left of the window's title bar, 8 pixels in and 6 down: it opens under the pointer on
    // the press, and the release over an item chooses it. Its items are 22 pixels high, its separators 10, inside a
    // border of 2: "Audio/MIDI Settings..." is centred 13 pixels down, "Load a saved state..." 67 and "Reset to
    // default state" 99. Until the menu's window is gone it takes the pointer, as a hand sees it there.
    void ChooseFromTheOptionsMenu (const XSession::TopLevel& window, int itemCentre)
    {
        x.Press (window.x + 30, window.y + 14);
        const auto menu = x.WaitForPopup (app.GetPid(), startTimeout);
        if (menu.window != 0)
            x.MoveTo (menu.x + menu.width / 2, menu.y + itemCentre);
        x.Release();
        ASSERT_NE (menu.window, 0u) << "no options menu";
        EXPECT_GE (menu.height, itemCentre + 11);
        ASSERT_TRUE (x.WaitUntilDestroyed (menu.window, startTimeout)) << "the options menu stayed";
    }

    static constexpr int audioSettingsItem = 13;
    static constexpr int loadStateItem = 67;
    static constexpr int resetItem = 99;

    XSession x;
    StandaloneProcess app;
};

// A first start with no sound card: the window comes up, the rack is given the introduction patch, and closing the
// window ends the program cleanly with that patch kept for the next start.
TEST_F (StandaloneApp, StartsWithTheIntroductionRackAndKeepsItWhenClosed)
{
    // The window draws the sprite interface. A window closed while the rack is still being built keeps no patch
    // name, so it is closed once the patch has loaded.
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    EXPECT_GE (window.width, 200);
    EXPECT_TRUE (app.IsRunning());

    x.RequestClose (window.window);
    ExpectCleanExit (app.WaitForExit (quitTimeout));

    const auto log = app.ReadLog();
    for (const char* line : { "Skelmor Engine is ready", "Setup Skelmor Engine", "Loading Patch: INTRODUCTION",
                              "Loading INTRODUCTION patch", "Loading tracker", "Destroying interface" })
        EXPECT_TRUE (log.contains (line)) << line << "\n" << log;
    EXPECT_FALSE (log.contains ("Crash:")) << log;
    EXPECT_EQ (SavedProcessorState (app.GetSettingsFile()), StateNaming ("INTRODUCTION"));
    EXPECT_TRUE (app.dataFolder.GetChild ("Preferences/tavrel 3.txt").existsAsFile());
}

// Over a rack changed since it was loaded, the window's close asks whether to save it first, as Ctrl+Q does: Escape
// keeps the program and the change, which the next close asks about again, and the question's "Quit" quits with the
// state saved as on any quit. Over the rack as it was loaded the close quits at once (the test before).
TEST_F (StandaloneApp, TheWindowsCloseAsksFirstOverAChangedRack)
{
    const auto window = StartOverAChangedRack();
    ASSERT_NE (window.window, 0u);

    x.RequestClose (window.window);
    ASSERT_TRUE (WaitForTheQuestion (window, true)) << app.ReadLog();
    KeepPicture (x, window, "standalone-close-question.png");
    x.TypeKey ("Escape");
    ASSERT_TRUE (WaitForTheQuestion (window, false));
    ASSERT_NO_FATAL_FAILURE (WaitForEarlierCommands());
    EXPECT_TRUE (app.IsRunning());

    x.RequestClose (window.window);
    ASSERT_TRUE (WaitForTheQuestion (window, true));
    ClickTheQuestionsSecondButton (window);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
    EXPECT_TRUE (app.ReadLog().contains ("Destroying interface")) << app.ReadLog();
    EXPECT_EQ (SavedProcessorState (app.GetSettingsFile()), StateNaming ("INTRODUCTION"));
}

// A patch file dropped on the window loads at once over the rack as it was loaded; over a rack changed since, it
// first asks whether to save it, as a pick from the patch browser does: Escape keeps the rack and loads nothing,
// "Load" loads the patch.
TEST_F (StandaloneApp, ADroppedPatchAsksFirstOverAChangedRack)
{
    ASSERT_NO_FATAL_FAILURE (AcceptTheAgreement());
    const auto script = AllowAScript();
    juce::File patches[2];
    for (int i = 0; i < 2; ++i)
    {
        const juce::String name = i == 0 ? "First" : "Second";
        patches[i] = app.outputFolder.GetChild (name + ".patch");
        ASSERT_TRUE (patches[i].replaceWithText ("\"" + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                                 "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n}\n"));
    }
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    ASSERT_TRUE (ClickForTheKeyboard (window));
    ASSERT_TRUE (Drop (window, patches[0]));
    ASSERT_TRUE (app.WaitForLogLine ("Loaded Patch: " + patches[0].getFullPathName(), startTimeout)) << app.ReadLog();

    ASSERT_NO_FATAL_FAILURE (AddAModule (window, script));
    ASSERT_TRUE (Drop (window, patches[1]));
    ASSERT_TRUE (WaitForTheQuestion (window, true)) << app.ReadLog();
    KeepPicture (x, window, "standalone-drop-question.png");
    x.TypeKey ("Escape");
    ASSERT_TRUE (WaitForTheQuestion (window, false));
    ASSERT_NO_FATAL_FAILURE (WaitForEarlierCommands());
    EXPECT_FALSE (app.ReadLog().contains (patches[1].getFullPathName())) << app.ReadLog();

    ASSERT_TRUE (Drop (window, patches[1]));
    ASSERT_TRUE (WaitForTheQuestion (window, true));
    ClickTheQuestionsSecondButton (window);
    EXPECT_TRUE (app.WaitForLogLine ("Loaded Patch: " + patches[1].getFullPathName(), startTimeout)) << app.ReadLog();
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// The test switch: the standalone draws its window for a number of frames, writes what it shows to a screenshot in
// the desktop folder and quits on its own. The first start of a version shows the instrument tiles; once this
// version's agreement record is there, the next start shows the rack. Both pictures are kept for inspection.
TEST_F (StandaloneApp, FirstStartShowsTheTilesAndALaterStartTheRack)
{
    ASSERT_TRUE (x.IsOpen()) << "no X display";
    const auto desktop = app.homeFolder.GetChild ("Desktop");
    ASSERT_TRUE (desktop.createDirectory());
    const auto folder = FaceSnapshot::OutputFolder();
    folder.createDirectory();
    const auto record = app.dataFolder.GetChild ("EULA/Tavrel 3/" QUORVANE_VERSION ".txt");

    juce::Image pictures[2];
    const char* const names[] = { "standalone-first-start.png", "standalone-rack.png" };
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE (app.Start ({ "--screenshot-after", "90" }));
        const auto window = x.WaitForWindow (app.GetPid(), "Tavrel 3", startTimeout);
        ASSERT_NE (window.window, 0u) << app.ReadLog();
        ExpectCleanExit (app.WaitForExit (startTimeout + quitTimeout));

        const auto shots = desktop.findChildFiles (juce::File::findFiles, false, "*.png");
        ASSERT_EQ (shots.size(), 1) << app.ReadLog();
        pictures[run] = juce::ImageFileFormat::loadFrom (shots[0]);
        ASSERT_TRUE (pictures[run].isValid());
        EXPECT_GE (pictures[run].getWidth(), 200);
        EXPECT_GE (pictures[run].getHeight(), 200);
        // Something is drawn: the picture is not one flat colour.
        const auto corner = pictures[run].getPixelAt (0, 0);
        bool drawn = false;
        for (int y = 0; y < pictures[run].getHeight() && ! drawn; y += 7)
            for (int x0 = 0; x0 < pictures[run].getWidth() && ! drawn; x0 += 7)
                drawn = pictures[run].getPixelAt (x0, y) != corner;
        EXPECT_TRUE (drawn);
        EXPECT_FALSE (app.ReadLog().contains ("Crash:"));
        const auto kept = folder.getChildFile (names[run]);
        kept.deleteFile();
        EXPECT_TRUE (shots[0].moveFileTo (kept));

        if (run > 0)
        {
            // On the rack screen the controller strip's texts each keep to their own cell of its reels.
            int found = 0;
            const auto touching = StripTextsAtTheirCellsEdges (pictures[run], found);
            EXPECT_GE (found, 10);
            EXPECT_TRUE (touching.isEmpty()) << touching.joinIntoString ("\n");
            break;
        }
        // The first start asked for the agreement and wrote no record; accepting it writes this one.
        EXPECT_FALSE (record.exists());
        ASSERT_TRUE (record.getParentDirectory().isDirectory());
        ASSERT_TRUE (record.replaceWithText ("EULA accepted by the test\n"));
    }
    ASSERT_EQ (pictures[0].getBounds(), pictures[1].getBounds());
    int differing = 0;
    for (int y = 0; y < pictures[0].getHeight(); y += 4)
        for (int x0 = 0; x0 < pictures[0].getWidth(); x0 += 4)
            differing += pictures[0].getPixelAt (x0, y) != pictures[1].getPixelAt (x0, y) ? 1 : 0;
    EXPECT_GT (differing, pictures[0].getWidth() * pictures[0].getHeight() / 160);
}

// The test switch makes the desktop folder it writes to when there is none; when it cannot write the picture at all
// (the desktop's place is taken by a file), the run fails with one error line instead of quitting as if it had.
TEST_F (StandaloneApp, AScreenshotMakesItsFolderAndOneThatCannotBeWrittenFailsTheRun)
{
    ASSERT_TRUE (x.IsOpen()) << "no X display";
    const auto desktop = app.homeFolder.GetChild ("Desktop");
    ASSERT_FALSE (desktop.exists());

    ASSERT_TRUE (app.Start ({ "--screenshot-after", "10" }));
    ExpectCleanExit (app.WaitForExit (startTimeout + quitTimeout));
    EXPECT_EQ (desktop.findChildFiles (juce::File::findFiles, false, "*.png").size(), 1) << app.ReadErrors();

    ASSERT_TRUE (desktop.deleteRecursively());
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));
    ASSERT_TRUE (app.Start ({ "--screenshot-after", "10" }));
    const auto status = app.WaitForExit (startTimeout + quitTimeout);
    ASSERT_TRUE (status.has_value()) << "the application did not quit";
    ASSERT_TRUE (WIFEXITED (*status));
    EXPECT_EQ (WEXITSTATUS (*status), 1);
    juce::StringArray lines;
    lines.addLines (app.ReadErrors());
    juce::StringArray screenshotLines;
    for (const auto& line : lines)
        if (line.containsIgnoreCase ("screenshot"))
            screenshotLines.add (line);
    ASSERT_EQ (screenshotLines.size(), 1) << app.ReadErrors();
    EXPECT_TRUE (screenshotLines[0].startsWith ("Error: could not write the screenshot " + desktop.getFullPathName()))
        << screenshotLines[0];
}

// The saved state names the patch to load; it replaces the start patch. A keyboard break quits as JUCE's own quit.
TEST_F (StandaloneApp, LoadsThePatchOfItsSavedStateAndQuitsOnInterrupt)
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (app.GetSettingsFile(), options);
    settings.setValue ("filterState", StateNaming ("TAVREL MINI").toBase64Encoding());
    ASSERT_TRUE (settings.save());

    ASSERT_TRUE (app.Start());
    EXPECT_TRUE (app.WaitForLogLine ("Loading Patch: TAVREL MINI", startTimeout)) << app.ReadLog();
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));

    const auto log = app.ReadLog();
    EXPECT_FALSE (log.contains ("INTRODUCTION")) << log;
    EXPECT_TRUE (log.contains ("Destroying interface")) << log;
}

// What a user does to see the audio devices: the window's Options button, then "Audio/MIDI Settings...". With no
// sound card the settings window still opens, and closing it leaves the program running. The settings it lists are
// checked in process (AudioDeviceSettingsTest).
TEST_F (StandaloneApp, OpensItsAudioSettingsWithoutASoundCard)
{
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);

    ASSERT_NO_FATAL_FAILURE (ChooseFromTheOptionsMenu (window, audioSettingsItem));

    const auto dialog = x.WaitForWindow (app.GetPid(), "Audio/MIDI Settings", startTimeout);
    ASSERT_NE (dialog.window, 0u) << "no settings window";
    EXPECT_GE (dialog.height, 100);

    // Without a window manager a close request is now and then not heard; a user would click again.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && ! closed; ++attempt)
    {
        x.RequestClose (dialog.window);
        closed = x.WaitUntilGone (app.GetPid(), "Audio/MIDI Settings", 10000);
    }
    EXPECT_TRUE (closed);
    EXPECT_TRUE (app.IsRunning());
    // For the same reason the main window's close is the first test's; this one quits as on a keyboard break.
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// The Options menu's "Load a saved state..." and "Reset to default state" replace the rack: over one changed since it
// was loaded they ask first, as the window's close does. Escape keeps the rack and opens nothing; the question's
// second button goes ahead, to JUCE's dialog for the state file, or to a new rack of the start patch.
TEST_F (StandaloneApp, TheOptionsMenusStateItemsAskFirstOverAChangedRack)
{
    const auto window = StartOverAChangedRack();
    ASSERT_NE (window.window, 0u);

    for (const int item : { loadStateItem, resetItem })
    {
        SCOPED_TRACE (item);
        ASSERT_NO_FATAL_FAILURE (ChooseFromTheOptionsMenu (window, item));
        ASSERT_TRUE (WaitForTheQuestion (window, true)) << app.ReadLog();
        x.TypeKey ("Escape");
        ASSERT_TRUE (WaitForTheQuestion (window, false));
        ASSERT_NO_FATAL_FAILURE (WaitForEarlierCommands());
        EXPECT_TRUE (x.WaitUntilGone (app.GetPid(), "Load a saved state", 0));
        EXPECT_FALSE (app.ReadLog().contains ("Destroying interface")) << app.ReadLog();
    }

    ASSERT_NO_FATAL_FAILURE (ChooseFromTheOptionsMenu (window, loadStateItem));
    ASSERT_TRUE (WaitForTheQuestion (window, true));
    KeepPicture (x, window, "standalone-load-state-question.png");
    ClickTheQuestionsSecondButton (window);
    const auto chooser = x.WaitForWindow (app.GetPid(), "Load a saved state", startTimeout);
    ASSERT_NE (chooser.window, 0u) << "no dialog for the state file";
    ASSERT_TRUE (x.WaitForFocus (chooser.window, startTimeout));
    x.TypeKey ("Escape");
    ASSERT_TRUE (x.WaitUntilDestroyed (chooser.window, startTimeout));

    ASSERT_NO_FATAL_FAILURE (ChooseFromTheOptionsMenu (window, resetItem));
    ASSERT_TRUE (WaitForTheQuestion (window, true));
    ClickTheQuestionsSecondButton (window);
    // A new processor, its rack loaded with the start patch.
    EXPECT_TRUE (app.WaitForLogLine ("Destroying interface", startTimeout)) << app.ReadLog();
    EXPECT_TRUE (WaitForFolderChange (app.dataFolder.GetFolder(), startTimeout, [&] {
        return app.ReadLog().fromLastOccurrenceOf ("Destroying interface", false, false).contains ("Loaded Patch:");
    })) << app.ReadLog();
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// A desktop whose sound server gives a block of 512 frames unless asked: the standalone asks for the 128 its rack is
// made for, and its interface runs at that size, on the first start and on the next, for which the first left the
// empty audio set-up JUCE's holder writes at every quit while the user never applied one.
TEST_F (StandaloneApp, EveryStartBeforeTheUserAppliesASetupAsksFor128Frames)
{
    SoundServer sound (48000);
    ASSERT_TRUE (sound.WaitUntilReady (std::chrono::seconds (30))) << "pulseaudio did not start";
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        // The log runs on over starts; this start's lines are the ones read.
        app.dataFolder.GetChild ("Tavrel Log Standalone.txt").deleteFile();
        ASSERT_TRUE (app.Start ({}, { { "PULSE_SERVER", sound.Address() } }));
        ASSERT_TRUE (app.WaitForLogLine ("Preparing to play: ", startTimeout)) << app.ReadLog() << app.ReadErrors();
        juce::StringArray lines;
        lines.addLines (app.ReadLog());
        for (const auto& line : lines)
            if (line.startsWith ("Preparing to play: "))
                EXPECT_TRUE (line.endsWith ("/128")) << line;
        // The blocks come from the standalone's own ALSA device, not JUCE's.
        int audioThreads = 0;
        for (const auto& [tid, thread] : Threads (app.GetPid()))
        {
            audioThreads += thread.first == "Tavrel audio" ? 1 : 0;
            EXPECT_NE (thread.first, "JUCE ALSA");
        }
        EXPECT_EQ (audioThreads, 1);
        app.Signal (SIGINT);
        ExpectCleanExit (app.WaitForExit (quitTimeout));

        juce::PropertiesFile::Options options;
        const juce::PropertiesFile settings (app.GetSettingsFile(), options);
        EXPECT_TRUE (settings.containsKey ("audioSetup"));
        EXPECT_EQ (settings.getXmlValue ("audioSetup"), nullptr);
    }
}

// A saved set-up whose device is gone (an interface unplugged) is named in the log and in the status line, and the
// default device plays meanwhile at the saved block size, 128 frames where none was saved; the saved set-up is kept
// for the next start. The device's set-up fell back to 512 frames, unsaid.
TEST_F (StandaloneApp, ASavedDeviceThatIsMissingIsNamedAndTheDefaultPlaysAtTheSavedBlockSize)
{
    SoundServer sound (44100);
    ASSERT_TRUE (sound.WaitUntilReady (std::chrono::seconds (30))) << "pulseaudio did not start";
    for (const int saved : { 256, 0 })
    {
        SCOPED_TRACE (saved);
        app.dataFolder.GetChild ("Tavrel Log Standalone.txt").deleteFile();
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        setup.setAttribute ("audioOutputDeviceName", "USB Guitar Interface");
        setup.setAttribute ("audioInputDeviceName", "USB Guitar Interface");
        setup.setAttribute ("audioDeviceRate", 44100);
        if (saved != 0)
            setup.setAttribute ("audioDeviceBufferSize", saved);
        {
            juce::PropertiesFile::Options options;
            juce::PropertiesFile settings (app.GetSettingsFile(), options);
            settings.setValue ("audioSetup", &setup);
            ASSERT_TRUE (settings.save());
        }
        ASSERT_TRUE (app.Start ({}, { { "PULSE_SERVER", sound.Address() } }));
        ASSERT_TRUE (app.WaitForLogLine ("Preparing to play: ", startTimeout)) << app.ReadLog() << app.ReadErrors();
        EXPECT_TRUE (app.WaitForLogLine ("The audio device \"USB Guitar Interface\" is missing: the default device plays",
                                         startTimeout))
            << app.ReadLog();
        juce::StringArray lines;
        lines.addLines (app.ReadLog());
        for (const auto& line : lines)
            if (line.startsWith ("Preparing to play: "))
                EXPECT_TRUE (line.endsWith ("/" + juce::String (saved != 0 ? saved : 128))) << line;
        app.Signal (SIGINT);
        ExpectCleanExit (app.WaitForExit (quitTimeout));
        juce::PropertiesFile::Options options;
        const juce::PropertiesFile settings (app.GetSettingsFile(), options);
        const auto kept = settings.getXmlValue ("audioSetup");
        ASSERT_NE (kept, nullptr);
        EXPECT_EQ (kept->getStringAttribute ("audioOutputDeviceName"), "USB Guitar Interface");
    }
}

// The sound server going away while the standalone plays duplex is said in its log, and so is its coming back; a quit
// after it went away again ends the program at once and keeps the rack and the audio set-up. Before, the quit hung in
// the audio device's close (the sound server's plug-in locked up), and the settings, written only after it, were lost.
TEST_F (StandaloneApp, QuitsAtOnceAfterTheSoundServerWentAwayAndKeepsItsSettings)
{
    SoundServer sound (44100);
    ASSERT_TRUE (sound.WaitUntilReady (std::chrono::seconds (30))) << "pulseaudio did not start";
    juce::PropertiesFile::Options options;
    {
        juce::PropertiesFile settings (app.GetSettingsFile(), options);
        settings.setValue ("filterState", StateNaming ("TAVREL MINI").toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }
    ASSERT_TRUE (app.Start ({}, { { "PULSE_SERVER", sound.Address() } }));
    ASSERT_TRUE (app.WaitForLogLine ("Loading Patch: TAVREL MINI", startTimeout)) << app.ReadLog();
    ASSERT_TRUE (app.WaitForLogLine ("Preparing to play: ", startTimeout)) << app.ReadLog() << app.ReadErrors();
    sound.Kill();
    EXPECT_TRUE (app.WaitForLogLine ("The sound server went away", startTimeout)) << app.ReadLog();
    ASSERT_TRUE (sound.StartAgain (std::chrono::seconds (30))) << "pulseaudio did not start again";
    EXPECT_TRUE (app.WaitForLogLine ("The sound server is back", startTimeout)) << app.ReadLog();
    sound.Kill();
    const auto timesSaid = [&] (const char* text)
    {
        juce::StringArray lines;
        lines.addLines (app.ReadLog());
        int times = 0;
        for (const auto& line : lines)
            times += line.contains (text) ? 1 : 0;
        return times;
    };
    ASSERT_TRUE (WaitForFolderChange (app.dataFolder.GetFolder(), startTimeout,
                                      [&] { return timesSaid ("The sound server went away") == 2; }))
        << app.ReadLog();
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
    EXPECT_TRUE (app.ReadLog().contains ("Destroying interface")) << app.ReadLog();

    const juce::PropertiesFile settings (app.GetSettingsFile(), options);
    EXPECT_EQ (SavedProcessorState (app.GetSettingsFile()), StateNaming ("TAVREL MINI"));
    EXPECT_TRUE (settings.containsKey ("audioSetup"));
}

// Drawing never takes a processor the audio needs: once the window's GL context is made, the render thread and the
// threads the GL driver started for it (the software renderer's here) run below all other work; the program's other
// threads do not.
TEST_F (StandaloneApp, DrawsBelowAllOtherWork)
{
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    int drawing = 0;
    for (const auto& [tid, thread] : Threads (app.GetPid()))
    {
        const auto& [name, policy] = thread;
        SCOPED_TRACE (name);
        if (name == "OpenGL Renderer" || name.rfind ("llvmpipe-", 0) == 0)
        {
            EXPECT_EQ (policy, SCHED_IDLE);
            ++drawing;
        }
        else if (tid == app.GetPid())
        {
            EXPECT_EQ (policy, SCHED_OTHER);
        }
    }
    EXPECT_GE (drawing, 1);
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// The drawn interface has the keyboard: Ctrl+Q quits the standalone as its own quit does.
TEST_F (StandaloneApp, QuitsOnControlQ)
{
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    ASSERT_TRUE (ClickForTheKeyboard (window));
    x.TypeKey ("q", true);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
    EXPECT_TRUE (app.ReadLog().contains ("Destroying interface")) << app.ReadLog();
}

// After a file dialog closes the rack has the keyboard again: its next key acts without a click first. On the bare
// X server the keys go to the window under the pointer; under a window manager, to the window it gives the focus.
class StandaloneAppOnBothScreens : public StandaloneApp, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
        {
            manager.emplace (x, startTimeout);
            ASSERT_TRUE (manager->IsReady()) << "no window manager took the screen (openbox, from scripts/install-deps.sh)\n"
                                             << manager->ReadErrors();
        }
    }

    std::optional<WindowManager> manager;
};

TEST_P (StandaloneAppOnBothScreens, TheRackTakesKeysAgainWhenAFileDialogCloses)
{
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    ASSERT_TRUE (ClickForTheKeyboard (window));
    for (int round = 0; round < 2; ++round)
    {
        x.TypeKey ("s", true);
        const auto dialog = x.WaitForWindow (app.GetPid(), "Save the patch file...", startTimeout);
        ASSERT_NE (dialog.window, 0u) << "round " << round;
        ASSERT_TRUE (x.WaitForFocus (dialog.window, startTimeout)) << "round " << round;
        if (round == 1)
            KeepPicture (x, window, GetParam() ? "standalone-dialog-again-by-keys-managed.png"
                                               : "standalone-dialog-again-by-keys.png");
        // Cancelled by its key: a manager may still move the dialog after it has shown, so a click at the place it
        // was found could miss.
        x.TypeKey ("Escape");
        ASSERT_TRUE (x.WaitUntilDestroyed (dialog.window, startTimeout)) << "round " << round;
        // A manager hands the keyboard back to the window, as the user sees it become active again.
        if (manager.has_value())
            ASSERT_TRUE (x.WaitForFocus (window.window, startTimeout)) << "round " << round;
    }
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// Ctrl+S opens the save dialog with the keyboard in its name box, and a plain name typed at once saves as a ".patch"
// file, under a window manager as on the bare server.
TEST_P (StandaloneAppOnBothScreens, SavesUnderAPlainNameTypedAtOnceInTheSaveDialog)
{
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    ASSERT_TRUE (ClickForTheKeyboard (window));
    x.TypeKey ("s", true);
    const auto dialog = x.WaitForWindow (app.GetPid(), "Save the patch file...", startTimeout);
    ASSERT_NE (dialog.window, 0u) << app.ReadLog();
    // The dialog takes the keyboard as it opens, its name box first: no click on the box.
    ASSERT_TRUE (x.WaitForFocus (dialog.window, startTimeout));
    for (const char* key : { "w", "a", "l", "k", "1" })
        x.TypeKey (key);
    // For a person to look at; it may show the name before the last keys are drawn.
    KeepPicture (x, dialog, "standalone-save-dialog.png");
    x.TypeKey ("Return");
    EXPECT_TRUE (x.WaitUntilGone (app.GetPid(), "Save the patch file...", 10000));

    const auto saved = app.dataFolder.GetChild ("Patches/walk1.patch");
    EXPECT_TRUE (app.WaitForFile (saved, startTimeout)) << app.ReadLog();
    EXPECT_GT (saved.getSize(), 0);
    EXPECT_FALSE (app.dataFolder.GetChild ("Patches/walk1").exists());

    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

// Ctrl+L opens the open dialog with the keyboard in its name box too: a path typed at once, relative to the patches
// folder it starts in, chooses the patch, and the rack loads it.
TEST_P (StandaloneAppOnBothScreens, LoadsAPatchWhosePathIsTypedAtOnceInTheOpenDialog)
{
    const auto patch = app.dataFolder.GetChild ("typed.patch");
    ASSERT_TRUE (app.dataFolder.GetChild ("Patches").createDirectory());
    ASSERT_TRUE (patch.replaceWithText ("\"Typed\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                        "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n}\n"));
    const auto window = StartAndWaitForThePatch();
    ASSERT_NE (window.window, 0u);
    ASSERT_TRUE (ClickForTheKeyboard (window));
    x.TypeKey ("l", true);
    const auto dialog = x.WaitForWindow (app.GetPid(), "Select the patch file to load...", startTimeout);
    ASSERT_NE (dialog.window, 0u) << app.ReadLog();
    ASSERT_TRUE (x.WaitForFocus (dialog.window, startTimeout));
    for (const char* key : { "period", "period", "slash", "t", "y", "p", "e", "d", "period", "p", "a", "t", "c", "h" })
        x.TypeKey (key);
    KeepPicture (x, dialog, GetParam() ? "standalone-open-dialog-managed.png" : "standalone-open-dialog.png");
    // The first Return goes to the typed path's folder and picks the file there, the second opens it.
    x.TypeKey ("Return");
    x.TypeKey ("Return");
    EXPECT_TRUE (x.WaitUntilGone (app.GetPid(), "Select the patch file to load...", startTimeout));
    EXPECT_TRUE (app.WaitForLogLine ("Loaded Patch: " + patch.getFullPathName(), startTimeout)) << app.ReadLog();

    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

INSTANTIATE_TEST_SUITE_P (StandaloneApp, StandaloneAppOnBothScreens, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& info)
                          { return info.param ? "UnderAWindowManager" : "OnTheBareServer"; });

// A patch whose media player names a movie in the patch's resource folder, the one the saved state names, on a desktop
// with a sound card (a sound server's null sink): the program, which carries LuaJIT, stays up as the patch loads, the
// movie's window opens named after the file, and quitting ends the program cleanly; the same with a German locale in
// its environment. The program crashed in libmpv's Lua as soon as the movie's player started.
class StandaloneAppWithAMovie : public StandaloneApp, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (StandaloneAppWithAMovie, OpensTheMoviesWindowFromThePatchsFolderAndQuitsCleanly)
{
    SoundServer sound (48000);
    ASSERT_TRUE (sound.WaitUntilReady (std::chrono::seconds (30))) << "pulseaudio did not start";
    const WindowManager manager (x, startTimeout);
    ASSERT_TRUE (manager.IsReady()) << manager.ReadErrors();
    const TempFolder place;
    ASSERT_TRUE (place.GetChild ("Own").createDirectory());
    ASSERT_TRUE (TestMovies::Write (place.GetChild ("Own/movie.mp4"), 4.0)) << "ffmpeg could not write the movie";
    const auto patch = place.GetChild ("own.patch");
    ASSERT_TRUE (patch.replaceWithText ("\"Own\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                        "   host 5 : Chain\n   {\n   }\n   host 6 : Media Player\n   {\n"
                                        "      file : \"movie.mp4\"\n   }\n}\n"));
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (app.GetSettingsFile(), options);
    settings.setValue ("filterState", StateNaming (patch.getFullPathName()).toBase64Encoding());
    ASSERT_TRUE (settings.save());

    ASSERT_TRUE (app.Start ({}, { { "PULSE_SERVER", sound.Address() }, { "LC_ALL", GetParam() } }));
    const auto window = x.WaitForWindow (app.GetPid(), "movie.mp4", startTimeout);
    EXPECT_NE (window.window, 0u) << app.ReadLog() << app.ReadErrors();
    const auto log = app.ReadLog();
    EXPECT_TRUE (log.contains ("Loaded Patch: " + patch.getFullPathName())) << log;
    EXPECT_FALSE (log.contains ("Could not play")) << log;
    app.Signal (SIGINT);
    ExpectCleanExit (app.WaitForExit (quitTimeout));
}

INSTANTIATE_TEST_SUITE_P (StandaloneApp, StandaloneAppWithAMovie, ::testing::Values ("C", "de_DE.UTF-8"),
                          [] (const ::testing::TestParamInfo<const char*>& info)
                          { return info.index == 0 ? std::string ("InTheCLocale") : std::string ("InAGermanLocale"); });
