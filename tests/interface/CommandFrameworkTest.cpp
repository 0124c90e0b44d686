/*
 * Drives the interface's command queue with scripted commands and fake file dialogs and checks
 * what runs, in which order, and which texts are shown. Commands are posted directly or through
 * numbered interface commands, and they advance when a test calls ServiceCommands, often inside a
 * message pump that also serves calls from worker threads. Commands write to a shared journal,
 * also when they are deleted, so the tests can compare whole lifetimes. Other tests give the
 * interface away while a worker or a plug-in scan still runs, and check who waits for whom. The
 * last one checks the choice of a patch name.
 */
#include "common/DataFolder.h"
#include "interface/FileDialogs.h"
#include "interface/InterfaceReaper.h"
#include "interface/MessageThreadWorker.h"
#include "interface/PluginScanHelpers.h"
#include "interface/PluginScanner.h"
#include "interface/Preferences.h"
#include "interface/TavrelInterfaceCommands.h"
#include "interface/TavrelInterfacePatch.h"
#include "tests/interface/InterfaceTestSupport.h"
#include "tests/support/FolderChange.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
    // Records the order in which commands run.
    struct Journal
    {
        // Guards entries, because worker threads add to them while the test thread reads.
        std::mutex mutex;
        std::vector<std::string> entries;

        void Add (std::string entry)
        {
            const std::scoped_lock lock (mutex);
            entries.push_back (std::move (entry));
        }

        // Returns a copy, so the caller can compare it without the lock while workers go on
        // writing.
        std::vector<std::string> Get()
        {
            const std::scoped_lock lock (mutex);
            return entries;
        }
    };

    // Finishes after a set number of polls without a thread. The text from Invoke and the one from
    // the last poll are set separately, which lets a test see how the queue treats each.
    class TextCommand final : public TavrelInterface::Command
    {
    public:
        TextCommand (Journal& j, std::string n, juce::String invokeText = {}, juce::String pollText = {},
                     int pollsBeforeFinish = 0)
            : journal (j), name (std::move (n)), status (std::move (invokeText)), message (std::move (pollText)),
              polls (pollsBeforeFinish) {}
        ~TextCommand() override { journal.Add ("deleted " + name); }

        juce::String Invoke() override
        {
            journal.Add ("invoked " + name);
            return status;
        }

        bool IsFinished (juce::String& out) override
        {
            // With polls at 2 the first two calls answer false and the third finishes; out stays
            // untouched until then.
            if (polls-- > 0)
                return false;
            out = message;
            return true;
        }

    private:
        Journal& journal;
        std::string name;
        juce::String status, message;
        int polls;
    };

    // A worker command whose body asks the message thread for a job and records whether it ran.
    class WorkerCommand final : public TavrelInterface::Command, public MessageThreadWorker
    {
    public:
        // With blockFirst the worker stays in run until the test signals waiting, before it asks
        // for its job.
        WorkerCommand (Journal& j, std::string n, bool blockFirst = false)
            : MessageThreadWorker ("testworker"), journal (j), name (std::move (n)), block (blockFirst) {}
        ~WorkerCommand() override { journal.Add ("deleted " + name); }

        juce::String Invoke() override
        {
            journal.Add ("invoked " + name);
            // If no thread starts, run never sets the flag, so it is set here; otherwise the queue
            // would poll this command for ever.
            if (! startThread())
                finished = true;
            return {};
        }

        bool IsFinished (juce::String&) override { return finished.load(); }

        void run() override
        {
            // This event is the command's own, so asking the thread to stop does not end the wait.
            // The signal stays set until a wait takes it, so it is not lost if it comes before the
            // worker gets here.
            if (block)
                waiting.wait();
            calling.signal();
            // Blocks the worker until the message thread has run the job or the call is refused.
            // That is why "job" comes before "call ran" in the journal.
            const bool ran = callOnMessageThread (std::function<void()> ([this] { journal.Add ("job " + name); }));
            journal.Add (name + (ran ? " call ran" : " call refused"));
            // Set last, since the queue may delete the command as soon as it reads true;
            // everything the worker has to record must be in the journal by then.
            finished = true;
        }

        Journal& journal;
        std::string name;
        bool block;
        juce::WaitableEvent waiting;
        // Signalled as the worker makes its call.
        juce::WaitableEvent calling;
        // Written by the worker and polled by the message thread, hence atomic.
        std::atomic<bool> finished { false };
    };

    // A worker that does not stop when it is asked to: it ends when the test lets it, and then writes a setting of its
    // interface into a file, as a save would.
    class StubbornCommand final : public TavrelInterface::Command, public MessageThreadWorker
    {
    public:
        StubbornCommand (Journal& j, juce::File target) : MessageThreadWorker ("stubborn"), journal (j), file (target) {}
        ~StubbornCommand() override { journal.Add ("deleted"); }

        juce::String Invoke() override
        {
            if (! startThread())
                finished = true;
            return {};
        }

        bool IsFinished (juce::String&) override { return finished.load(); }

        void run() override
        {
            started.signal();
            // Waits without looking at the thread's stop request, which is what makes this worker
            // stubborn.
            release.wait();
            // Reads from the owning interface after a possibly long wait, so the interface must
            // outlive the worker and not only the stop request.
            file.replaceWithText (owner->GetSetting ("stubborn"));
            // Recorded after the write, so a test that sees "written" can read the whole file.
            journal.Add ("written");
            finished = true;
        }

        Journal& journal;
        juce::File file;
        juce::WaitableEvent started;
        juce::WaitableEvent release;
        std::atomic<bool> finished { false };
    };

    bool Holds (const std::vector<std::string>& entries, const std::string& entry)
    {
        return std::find (entries.begin(), entries.end(), entry) != entries.end();
    }

    // Stands in for the desktop's file dialogs: Launch keeps the request and its completion and
    // returns at once, and the test gives the user's choice later through Answer. One completion
    // is held at a time, so a dialog must be answered before the next is launched.
    class FakeDialogs final : public FileDialogs
    {
    public:
        std::unique_ptr<Dialog> Launch (const Request& request, Completion completion) override
        {
            requests.push_back (request);
            pending = std::move (completion);
            return std::make_unique<Dialog>();
        }

        void Reveal (const juce::File& file) override { revealed.push_back (file); }

        void Answer (const juce::URL& url)
        {
            // The completion is taken out before it is called, so one that launches another dialog
            // can store a new completion without losing it here. Calling Answer with nothing
            // pending throws, as the function is then empty.
            auto done = std::move (pending);
            pending = nullptr;
            done (url);
        }

        std::vector<Request> requests;
        std::vector<juce::File> revealed;
        Completion pending;
    };

    class Commands : public ::testing::Test
    {
    protected:
        // Services the queue between messages until it is empty, for at most five seconds.
        // Messages have to run as well, because a worker's call is carried out on this thread.
        void PumpUntilIdle()
        {
            EXPECT_TRUE (PumpMessagesUntil ([this]
            {
                tavrel->ServiceCommands();
                return ! tavrel->HasCommands();
            }, 5000));
        }

        // Declared before the interface and so destroyed after it: commands that are deleted with
        // the interface still write here.
        Journal journal;
        std::unique_ptr<TavrelInterface> tavrel = MakeInterface();
    };
}

TEST_F (Commands, OneQueueRunsItsCommandsStrictlyInTurn)
{
    // Needs two unfinished polls, which gives b and c the chance to start too early if the queue
    // did not hold them back.
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "a", "", "", 2));
    tavrel->PostCommand (std::make_unique<WorkerCommand> (journal, "b"));
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "c"));
    PumpUntilIdle();
    EXPECT_EQ (journal.Get(), (std::vector<std::string> { "invoked a", "deleted a", "invoked b", "job b", "b call ran",
                                                           "deleted b", "invoked c", "deleted c" }));
}

TEST_F (Commands, ATextIsShownOnceWhenPollRepeatsIt)
{
    // Empties the log of anything written while the interface was made, so that the comparison
    // below sees the commands' texts alone.
    DrainLogRing (tavrel->GetModuleAPI());
    // Gives the same text on start and at the end, which must appear once; the next command gives
    // two different texts, and both must appear.
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "same", "Same text", "Same text"));
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "later", "First", "Second", 1));
    PumpUntilIdle();
    EXPECT_EQ (DrainLogRing (tavrel->GetModuleAPI()), "Same text\nFirst\nSecond\n");
    // The log keeps every line, while the message holds just the latest text.
    EXPECT_EQ (tavrel->GetModuleAPI().TakeMessage(), "Second");
}

TEST_F (Commands, CancellingAWorkerAnswersItsWaitingCallWithoutRunningIt)
{
    // Started here and never posted, so no queue polls it and the test alone decides when it is
    // stopped.
    auto command = std::make_unique<WorkerCommand> (journal, "w");
    ASSERT_TRUE (command->startThread());
    // Without a running message loop nothing services the worker's call before the cancel.
    ASSERT_TRUE (command->calling.wait (30000));
    // This thread is the one the worker is waiting for. Waiting for the worker without refusing
    // its call would leave each waiting for the other.
    ASSERT_TRUE (MessageThreadWorker::WaitForWorker (*command, std::chrono::seconds (30)));
    EXPECT_FALSE (command->isThreadRunning());
    const auto entries = journal.Get();
    EXPECT_NE (std::find (entries.begin(), entries.end(), "w call refused"), entries.end());
    EXPECT_EQ (std::find (entries.begin(), entries.end(), "job w"), entries.end());
}

TEST_F (Commands, ACallFromTheMessageThreadRunsInline)
{
    WorkerCommand command (journal, "inline");
    // No thread was started. The job has run by the time the call returns, because queueing it and
    // then waiting would block this thread on itself.
    EXPECT_TRUE (command.callOnMessageThread (std::function<void()> ([this] { journal.Add ("ran"); })));
    EXPECT_EQ (journal.Get(), std::vector<std::string> { "ran" });
}

TEST_F (Commands, ShutDownWithCommandsInFlightStopsTheWorkerAndDropsThePending)
{
    auto worker = std::make_unique<WorkerCommand> (journal, "busy", true);
    auto* workerPointer = worker.get();
    tavrel->PostCommand (std::move (worker));
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "never"));
    // Invokes the worker only; "never" stays behind it in the queue.
    tavrel->ServiceCommands();
    ASSERT_TRUE (workerPointer->isThreadRunning());

    tavrel->BeginShutdown();
    // Posted after the shut-down began: it must be deleted without being invoked.
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "late"));
    // Has to come before the reset, since the worker sits in a wait that a stop request does not
    // end. It then makes its call during the shut-down, where the call must be refused.
    workerPointer->waiting.signal();
    tavrel.reset();

    const auto entries = journal.Get();
    EXPECT_EQ (std::find (entries.begin(), entries.end(), "invoked never"), entries.end());
    EXPECT_EQ (std::find (entries.begin(), entries.end(), "invoked late"), entries.end());
    EXPECT_NE (std::find (entries.begin(), entries.end(), "deleted late"), entries.end());
    EXPECT_NE (std::find (entries.begin(), entries.end(), "busy call refused"), entries.end());
    EXPECT_NE (std::find (entries.begin(), entries.end(), "deleted busy"), entries.end());
}

// The host lets go of the rack while a worker that ignores the stop runs: the message thread does not wait for it, the
// rack stays until the worker ends, and what the worker was writing is written whole.
TEST_F (Commands, AWorkerThatDoesNotStopKeepsItsInterfaceWithoutHoldingUpTheMessageThread)
{
    TempFolder folder;
    const auto file = folder.GetChild ("saved.txt");
    tavrel->SetSetting ("stubborn", "every word of it");
    auto command = std::make_unique<StubbornCommand> (journal, file);
    auto* stubborn = command.get();
    tavrel->PostCommand (std::move (command));
    tavrel->ServiceCommands();
    // Makes sure the worker is inside run before the interface is given away, so that a stop
    // cannot come before the work began.
    ASSERT_TRUE (stubborn->started.wait (30000));

    // Taken first, because tavrel is null once it has been moved from and the order in which
    // arguments are evaluated is not fixed.
    auto& rackInterface = *tavrel;
    InterfaceReaper::Dispose (std::shared_ptr<TavrelInterface> (std::move (tavrel)), rackInterface);
    // Some ticks of the reaper's timer pass with the worker still held up.
    PumpMessages (100);
    // Neither "written" nor "deleted" so far: the worker, its command and the interface that it
    // reads from are all still there.
    EXPECT_TRUE (journal.Get().empty());

    stubborn->release.signal();
    // The deletion is awaited by pumping messages, as the reaper finishes its work from the
    // message loop.
    EXPECT_TRUE (PumpMessagesUntil ([this] { return Holds (journal.Get(), "deleted"); }, 30000));
    EXPECT_EQ (journal.Get(), (std::vector<std::string> { "written", "deleted" }));
    EXPECT_EQ (file.loadFileAsString(), "every word of it");
}

// A plug-in scan running at the shut-down ends its describer, which never answers here, and the plug-in it was
// describing is not taken for a broken one.
TEST_F (Commands, AScanAtTheShutDownStopsItsDescriberAndBlamesNoPlugin)
{
    TempFolder plugins ("quorvane-vst3");
    // The folders follow the VST3 bundle layout, which is enough for the scan to take this as a
    // plug-in; the content is plain text.
    const auto code = plugins.GetChild ("Silent.vst3").getChildFile ("Contents/x86_64-linux/Silent.so");
    ASSERT_TRUE (code.getParentDirectory().createDirectory());
    ASSERT_TRUE (code.replaceWithText ("never loaded"));
    const auto describer = plugins.GetChild ("describer.sh");
    // exec puts tail in the place of the shell, so ending the started process leaves no child
    // behind. The line ending is given because JUCE writes CR LF by default, and the CR would
    // become part of the interpreter's name.
    ASSERT_TRUE (describer.replaceWithText ("#!/bin/sh\nexec tail -f /dev/null\n", false, false, "\n"));
    ASSERT_TRUE (describer.setExecutePermission (true));

    PluginScanner::Settings settings;
    settings.folders.add (plugins.GetFolder());
    settings.describer = describer;
    // Ten minutes, far beyond the waits below, so the scan can end only through the shut-down and
    // not by its own timeout.
    settings.describeTimeoutMilliseconds = 600000;
    // Removes marks from earlier runs, so the one awaited below comes from this scan.
    GetPluginsFolder().deleteRecursively();
    tavrel->pluginScanner = std::make_shared<PluginScanner> (false, settings, nullptr);
    // A weak pointer lets the test see the scanner go without keeping it alive itself.
    const std::weak_ptr<PluginScanner> scan = tavrel->pluginScanner;
    tavrel->pluginScanner->startThread();
    // The plug-in's mark goes down just before its describer starts.
    const auto mark = GetPluginsFolder().getChildFile ("VST3_Silent.txt");
    // The shut-down has to fall into the time when the plug-in is being described; before that
    // there would be no mark to take back.
    ASSERT_TRUE (WaitForFolderChange (GetPluginsFolder(), 30000, [&] { return mark.existsAsFile(); }));

    auto& rackInterface = *tavrel;
    InterfaceReaper::Dispose (std::shared_ptr<TavrelInterface> (std::move (tavrel)), rackInterface);
    EXPECT_TRUE (PumpMessagesUntil ([&] { return scan.expired(); }, 30000));
    // A mark that stayed would make the next scan treat the plug-in as one that broke its
    // describer.
    EXPECT_FALSE (mark.exists());
}

// A host that saves while a command still runs (here one whose worker never gets on) has its message thread back
// after the pump's longest wait, and the command carries on from the message loop.
TEST_F (Commands, TheMessageThreadWaitsForTheCommandsOnlyWithinABound)
{
    // Held up by blockFirst, so the condition of the wait below cannot come true by itself.
    auto worker = std::make_unique<WorkerCommand> (journal, "stuck", true);
    auto* workerPointer = worker.get();
    tavrel->PostCommand (std::move (worker));
    const auto started = std::chrono::steady_clock::now();
    tavrel->WaitForPump ([this] { return ! tavrel->HasCommands(); });
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the wait was not cut short; the upper one leaves room for a slow
    // machine.
    EXPECT_GE (waited, TavrelInterface::longestPumpWait);
    EXPECT_LT (waited, TavrelInterface::longestPumpWait * 3);
    EXPECT_TRUE (tavrel->HasCommands());

    // The command was neither dropped nor cancelled when the wait gave up, so once released it
    // runs to its normal end.
    workerPointer->waiting.signal();
    PumpUntilIdle();
    EXPECT_EQ (journal.Get().back(), "deleted stuck");
}

TEST_F (Commands, FolderAndWavSelectionRecordTheChoiceAndNeverDeleteAFile)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    tavrel->SetFileDialogs (dialogs);

    tavrel->PostCommand (std::make_unique<TavrelInterface::SelectFolderCommand> ("reverbs"));
    tavrel->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].mode, FileDialogs::Mode::chooseFolder);
    // An empty URL stands for a cancelled dialog. The command still has to finish, or the next one
    // would never start.
    dialogs->Answer ({});
    PumpUntilIdle();
    EXPECT_EQ (tavrel->GetSetting ("reverbs"), "");

    const juce::File folder (ResolveDataFolder ("Chosen"));
    tavrel->PostCommand (std::make_unique<TavrelInterface::SelectFolderCommand> ("reverbs"));
    tavrel->ServiceCommands();
    dialogs->Answer (juce::URL (folder));
    PumpUntilIdle();
    EXPECT_EQ (tavrel->GetSetting ("reverbs"), folder.getFullPathName().toStdString());

    const juce::File take = juce::File (ResolveDataFolder ("Recordings")).getChildFile ("take.wav");
    // The file exists beforehand, so choosing it as the target shows that the selection alone does
    // not remove it.
    ASSERT_TRUE (take.replaceWithText ("RIFF"));
    // Kind 9 asks for a .wav file to save to, and its text names the setting that receives the
    // path.
    tavrel->GetModuleAPI().PostInterfaceCommand (0, 9, "recording");
    tavrel->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 3u);
    EXPECT_EQ (dialogs->requests[2].title, "Save .wav file");
    dialogs->Answer (juce::URL (take));
    PumpUntilIdle();
    EXPECT_EQ (tavrel->GetSetting ("recording"), take.getFullPathName().toStdString());
    EXPECT_TRUE (take.existsAsFile());
}

TEST_F (Commands, UnknownInterfaceCommandKindsPostNothing)
{
    // None of these may leave a command in the queue, where HasCommands would still report it.
    for (const int kind : { 6, 7, -1, 42 })
        tavrel->GetModuleAPI().PostInterfaceCommand (0, kind, "x");
    EXPECT_FALSE (tavrel->HasCommands());
}

TEST_F (Commands, DedicatedInputWithoutADevicesFileOpensNothing)
{
    DrainLogRing (tavrel->GetModuleAPI());
    tavrel->PostCommand (std::make_unique<TavrelInterface::SetupDedicatedAudioCommand>());
    PumpUntilIdle();
    EXPECT_EQ (DrainLogRing (tavrel->GetModuleAPI()), "");
    EXPECT_TRUE (tavrel->GetEngine().GetDedicatedInputDeviceName().isEmpty());
}

TEST_F (Commands, LoadPatchWithoutANameAsksInThePatchesFolderAndACancelEndsSilently)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    tavrel->SetFileDialogs (dialogs);
    DrainLogRing (tavrel->GetModuleAPI());

    // Kind 3 loads a patch; the empty text makes it ask for a file instead of loading one by name.
    tavrel->GetModuleAPI().PostInterfaceCommand (0, 3, "");
    // Shows that an open dialog holds the queue: this command may start only when the dialog is
    // answered.
    tavrel->PostCommand (std::make_unique<TextCommand> (journal, "next"));
    tavrel->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].pattern, "*.patch");
    EXPECT_EQ (dialogs->requests[0].initialLocation, juce::File (juce::String (tavrel->GetModuleAPI().GetPatchesFolder())));
    EXPECT_TRUE (journal.Get().empty());

    dialogs->Answer ({});
    PumpUntilIdle();
    EXPECT_EQ (journal.Get(), (std::vector<std::string> { "invoked next", "deleted next" }));
    EXPECT_EQ (DrainLogRing (tavrel->GetModuleAPI()), "");
}

TEST_F (Commands, ALoadThatFailsFinishesWithTheLoadersText)
{
    juce::String expected;
    // A direct call gives the text to expect, so the test does not depend on the loader's wording.
    tavrel->LoadPatch ("/no/such/folder/Missing.patch", expected);
    ASSERT_TRUE (expected.isNotEmpty());
    // Drops a message that the direct call may have left, which would otherwise pass for the
    // command's own.
    tavrel->GetModuleAPI().TakeMessage();

    tavrel->GetModuleAPI().PostInterfaceCommand (0, 3, "/no/such/folder/Missing.patch");
    PumpUntilIdle();
    EXPECT_EQ (juce::String (tavrel->GetModuleAPI().TakeMessage()), expected);
}

// A module's import button: the user picks a file, which goes to the module in the slot; its answer is shown.
TEST_F (Commands, ABrowsedResourceGoesToTheSlotsModuleAndItsAnswerIsShown)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    tavrel->SetFileDialogs (dialogs);
    tavrel->GetModuleAPI().TakeMessage();

    // The first number is the slot, kind 8 asks for a file, and the text is the dialog's pattern.
    tavrel->GetModuleAPI().PostInterfaceCommand (7, 8, "*.scl,*.kbm");
    tavrel->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].title, "Select a file");
    EXPECT_EQ (dialogs->requests[0].pattern, "*.scl,*.kbm");
    EXPECT_EQ (dialogs->requests[0].mode, FileDialogs::Mode::openFile);
    dialogs->Answer ({});
    PumpUntilIdle();
    EXPECT_EQ (juce::String (tavrel->GetModuleAPI().TakeMessage()), "");

    // Slot 7 holds no module.
    tavrel->GetModuleAPI().PostInterfaceCommand (7, 8, "*.scl,*.kbm");
    tavrel->ServiceCommands();
    dialogs->Answer (juce::URL (juce::File (ResolveDataFolder ("Chosen")).getChildFile ("19.scl")));
    PumpUntilIdle();
    EXPECT_EQ (juce::String (tavrel->GetModuleAPI().TakeMessage()), "Loading resource to noone");
}

TEST_F (Commands, TypedSaveNamesStayInsideThePatchesFolder)
{
    // The first name has nothing left once separators and line ends are gone. The last one starts
    // inside the patches folder, but its two steps up from Sub end one level above it.
    for (const char* name : { "//\\\n\n", "../escape", "~/outside", "Sub/../../escape" })
    {
        tavrel->GetModuleAPI().PostInterfaceCommand (0, 4, name);
        PumpUntilIdle();
        EXPECT_EQ (tavrel->GetModuleAPI().TakeMessage(), "Invalid file name") << name;
    }
}

TEST_F (Commands, ATypedSaveCreatesItsFolderAndTakesThePatchExtension)
{
    const juce::File patches (juce::String (tavrel->GetModuleAPI().GetPatchesFolder()));
    const juce::File target = patches.getChildFile ("Sub/My Song.patch");
    // Removed first, so the folder can exist afterwards only if the save made it.
    patches.getChildFile ("Sub").deleteRecursively();

    // The leading slash and the line end are dropped and .txt gives way to .patch, which makes
    // "Sub/My Song.patch" below the patches folder.
    tavrel->GetModuleAPI().PostInterfaceCommand (0, 4, "/Sub/My Song.txt\n");
    PumpUntilIdle();
    const auto message = tavrel->GetModuleAPI().TakeMessage();
    // Both outcomes are accepted. A save that worked shows no text and becomes the current patch;
    // one that failed has to name the full path, followed by a reason, and must still have made
    // the folder.
    if (target.existsAsFile())
    {
        EXPECT_EQ (message, "");
        EXPECT_EQ (tavrel->GetPatchRecord().name, target.getFullPathName().toStdString());
    }
    else
    {
        EXPECT_TRUE (message.rfind ("Could not save the patch to " + target.getFullPathName().toStdString() + ": ", 0) == 0);
        EXPECT_TRUE (patches.getChildFile ("Sub").isDirectory());
    }
}

TEST_F (Commands, TheSaveDialogNeverOffersAFactoryPatch)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    tavrel->SetFileDialogs (dialogs);
    const juce::File patches (juce::String (tavrel->GetModuleAPI().GetPatchesFolder()));
    const juce::File own = patches.getChildFile ("Mine.patch");

    // A factory patch is current, so the dialog has to start at the patches folder and not at that
    // file.
    tavrel->SetCurrentPatch (patches.getChildFile ("Factory/Intro.patch").getFullPathName().toStdString());
    tavrel->PostCommand (std::make_unique<TavrelInterface::SavePatchCommand> (""));
    tavrel->ServiceCommands();
    // Changed only after the first dialog was launched, so the first request sees the factory
    // patch and the second one the user's own.
    tavrel->SetCurrentPatch (own.getFullPathName().toStdString());
    tavrel->PostCommand (std::make_unique<TavrelInterface::HalvekSavePatchCommand>());
    dialogs->Answer ({});
    // The second dialog opens only when the cancelled command has left the queue, which can take
    // several rounds. PumpUntilIdle would not do here, as the open dialog keeps the queue busy.
    ASSERT_TRUE (PumpMessagesUntil ([&]
    {
        tavrel->ServiceCommands();
        return dialogs->requests.size() == 2;
    }, 5000));
    EXPECT_EQ (dialogs->requests[0].initialLocation, patches);
    EXPECT_EQ (dialogs->requests[0].title, "Save the patch file...");
    EXPECT_EQ (dialogs->requests[1].initialLocation, own);
    EXPECT_EQ (dialogs->requests[1].title, "Export the patch archive...");
    dialogs->Answer ({});
    PumpUntilIdle();
    // A cancelled export has no file to show in the file manager.
    EXPECT_TRUE (dialogs->revealed.empty());
}

TEST_F (Commands, ClearingShowsNothingAndEnds)
{
    DrainLogRing (tavrel->GetModuleAPI());
    tavrel->GetModuleAPI().PostInterfaceCommand (0, 2, "ignored");
    PumpUntilIdle();
    EXPECT_EQ (tavrel->GetModuleAPI().TakeMessage(), "");
}

// The application quits (no message loop is left) while a worker ignores the stop: the message thread waits only as
// long as its bound, the rack stays for the worker, which writes what it was writing whole, and the preferences are
// written as the rack's deletion would have.
TEST_F (Commands, WithoutAMessageLoopAWorkerThatDoesNotStopIsWaitedForOnlyWithinTheBound)
{
    TempFolder folder;
    const auto file = folder.GetChild ("saved.txt");
    tavrel->SetSetting ("stubborn", "every word of it");
    // Must be set before the interface is given away; 200 ms is also the 0.2 s expected in the log
    // text below.
    tavrel->workerStopBound = std::chrono::milliseconds (200);
    const auto preferences = FindDataFolder().getChildFile (Preferences::folderName).getChildFile (Preferences::fileName);
    // Deleted first, so that finding the file later proves that DisposeNow wrote it.
    preferences.deleteFile();
    auto command = std::make_unique<StubbornCommand> (journal, file);
    auto* stubborn = command.get();
    tavrel->PostCommand (std::move (command));
    tavrel->ServiceCommands();
    ASSERT_TRUE (stubborn->started.wait (30000));

    auto& rackInterface = *tavrel;
    InterfaceReaper::DisposeNow (std::shared_ptr<TavrelInterface> (std::move (tavrel)), rackInterface);
    // DisposeNow has returned although the worker is still held up, so nothing is written or
    // deleted yet.
    EXPECT_TRUE (journal.Get().empty());
    EXPECT_TRUE (preferences.existsAsFile());
    // The reference is still good here because the interface is kept for the worker that uses it.
    EXPECT_NE (DrainLogRing (rackInterface.GetModuleAPI()).find ("did not stop within 0.2 s"), std::string::npos);

    // The worker writes to this test's folder and journal, so it has to be released, and its write
    // awaited, before they go away.
    stubborn->release.signal();
    // Watches the folder instead of pumping messages, since the test stands for a program whose
    // message loop has ended.
    EXPECT_TRUE (WaitForFolderChange (folder.GetFolder(), 30000, [&] { return Holds (journal.Get(), "written"); }));
    EXPECT_EQ (file.loadFileAsString(), "every word of it");
    EXPECT_FALSE (Holds (journal.Get(), "deleted"));
}

TEST (MiniPatch, FollowsInstrumentThenProduct)
{
    struct Case
    {
        int instrument;
        const char* product;
        const char* expected;
    };
    // A known instrument wins over the product: 20 gives BOLMAR MINI although the product is
    // Ruskel. With 0 the product decides, and 17, which is neither, gives TAVREL MINI even for
    // Bolmar.
    const Case cases[] { { 20, "Ruskel", "BOLMAR MINI" }, { 30, "Tavrel 3", "RUSKEL MINI" },
                         { 0, "Ruskel", "RUSKEL MINI" },  { 0, "Bolmar", "BOLMAR MINI" },
                         { 0, "Tavrel 3", "TAVREL MINI" }, { 17, "Bolmar", "TAVREL MINI" } };
    // One interface serves all cases, so each has to set both the instrument and the product name.
    auto tavrel = MakeInterface();
    auto& api = tavrel->GetModuleAPI();
    for (const auto& c : cases)
    {
        api.SetInstrument (c.instrument);
        api.GetProductInfo()->productName = c.product;
        EXPECT_EQ (MiniPatchName (api), c.expected) << c.instrument << " " << c.product;
    }
}
