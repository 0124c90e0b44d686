/*
 * Runs the life of one instance: it builds the engine and the player, loads and saves preferences,
 * keeps the logs and the patch record, and drives queued commands. Commands are added under
 * interfaceLock; ServiceCommands takes them from the front, invokes each once and polls it until
 * it finishes. A render thread can wait for a patch load by watching hostPatchPending and two
 * progress counts. Shutdown has a fixed order: raise shuttingDown, stop the workers, empty the
 * queues, save the preferences, then destroy the player before the engine.
 */
#include "interface/TavrelInterface.h"

#include "interface/DiscoverResourcesThread.h"

#include "state/BookmarkStore.h"
#include "common/LoaderHeartbeat.h"
#include "common/OfflineWait.h"
#include "common/DataFolder.h"
#include "interface/FileDialogs.h"
#include "state/FileLoading.h"
#include "interface/MessageThreadWorker.h"
#include "interface/PluginScanner.h"
#include "interface/TavrelInterfaceCommands.h"
#include "modules/framework/LoadedValueReport.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"
#include "ui/settings/DevicesFile.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace
{
    // Shared by the interfaces of the process, so two instances draw different serials; the first
    // one taken is 1.
    std::atomic<int32_t> patchSerialCounter { 1 };

    // What the whole process is; the last interface constructed wins.
    std::mutex productIdentityMutex;
    // Read and written under the mutex above and returned by value, as interfaces may be built and
    // asked on different threads.
    TavrelInterface::ProductIdentity productIdentity;

    // The crash handler may only use what is safe inside a signal handler: a descriptor opened beforehand, write(2),
    // backtrace_symbols_fd and kill.
    std::atomic<int> crashLogDescriptor { -1 };
    // Doubles as the switch for the crash text: the handler writes nothing while this is null. It
    // is compared and not followed, so the handler does not touch the interface.
    std::atomic<TavrelInterface*> crashLogInterface { nullptr };

    // A short or failed write is accepted, as a crashing process has no better place to report it.
    // The variable takes the result for compilers that warn when it is ignored.
    void WriteCrashText (int fd, const char* text)
    {
        const ssize_t ignored = ::write (fd, text, std::strlen (text));
        (void) ignored;
    }

    // Ends in SIGKILL whether or not a log was open. That signal cannot be caught, so control does
    // not return to the code that crashed.
    void CrashHandler (void*)
    {
        const int fd = crashLogDescriptor.load();
        if (fd >= 0 && crashLogInterface.load() != nullptr)
        {
            WriteCrashText (fd, "Crash:\r\n");
            // On the stack, because the heap may be what broke. A call stack deeper than 128
            // frames is cut there.
            void* frames[128];
            const int count = ::backtrace (frames, 128);
            ::backtrace_symbols_fd (frames, count, fd);
        }
        ::kill (::getpid(), SIGKILL);
    }

    // Indexed by the notification level, so the order matters. Notify uses index 0, the empty
    // prefix, for a level outside 1 to 4.
    const char* const levelPrefixes[] = { "", "Warning: ", "Error: ", "Notification: ", "Comment: " };

    // Whether a write-back of the preferences that failed so is the first to say it: every instance of the plug-in
    // writes the same file, and the same failure is said once a process while it repeats. A write-back without a
    // failure ends the repeat.
    bool FirstToSayPreferencesFailure (const std::string& failure)
    {
        static std::mutex mutex;
        static std::string said;
        const std::scoped_lock lock (mutex);
        // For the failures A, A, none, A the answers are true, false, false, true: the empty text
        // replaces A in said, so the next A counts as new.
        const bool first = ! failure.empty() && failure != said;
        said = failure;
        return first;
    }

    // The lower-cased name between "Import." and ".lua" of an import script's file name; empty for other names.
    std::string ImportExtensionOf (const juce::String& listedName)
    {
        // "Import.GP5.lua" gives "gp5", 7 being the length of "Import.". "Import.lua" passes this
        // test too, but leaves "lua", which holds no ".lua", and so gives an empty text.
        if (! listedName.startsWithIgnoreCase ("Import."))
            return {};
        const auto rest = listedName.substring (7);
        const int end = rest.indexOfIgnoreCase (".lua");
        if (end < 0)
            return {};
        return rest.substring (0, end).toLowerCase().toStdString();
    }
}

int32_t TavrelInterface::TakePatchSerial()
{
    // fetch_add returns the value before the addition, so callers on different threads get
    // different serials without a lock.
    return patchSerialCounter.fetch_add (1);
}

TavrelInterface::ProductIdentity TavrelInterface::GetProductIdentity()
{
    const std::scoped_lock lock (productIdentityMutex);
    return productIdentity;
}

// A type not listed, 5 among them, gives 0. The destructor relies on 6 giving 1 when it decides
// whether to let go of the crash log.
int32_t TavrelInterface::HostKindOf (int wrapperType)
{
    switch (wrapperType)
    {
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        case 6: return 1;
        default: return 0;
    }
}

TavrelInterface::TavrelInterface (juce::String productFamilyName, const juce::String& productName,
                                  const juce::String& version, int wrapperType, int instance,
                                  const juce::String& buildNote, const RackBuilder& rack)
    : moduleApi (*this), instanceNumber (instance), hostWrapperType (wrapperType)
{
    moduleApi.productInfo = { productName.toStdString(), version.toStdString(), HostKindOf (wrapperType) };
    currentPatch.serial = TakePatchSerial();

    // Reported through the module API, because the log file is opened further down.
    if (! juce::File (ResolveDataFolder ({})).isDirectory())
        moduleApi.Log ("Error: cannot access shared data folder!", true);
    else
        FillImportableExtensions();

    startTime = juce::Time::currentTimeMillis();

    {
        const std::scoped_lock lock (productIdentityMutex);
        productIdentity = { productFamilyName, productName, version, wrapperType };
    }

    // Has to come before rack.Build, which is handed a reference to the file logger created here.
    OpenLog (productName, version, wrapperType, buildNote);

    if (wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        // There is no O_CREAT, so the file logger has to have made the file already. O_APPEND puts
        // the crash text behind what is in the log by then, and a failed open stores -1, which the
        // handler skips.
        const int descriptor = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // The new descriptor is in place before the one of an earlier instance is closed.
        if (const int previous = crashLogDescriptor.exchange (descriptor); previous >= 0)
            ::close (previous);
        crashLogInterface.store (this);
        juce::SystemStats::setApplicationCrashHandler (CrashHandler);
    }

    auto built = rack.Build (moduleApi, *fileLogger);
    ownedEngine = std::move (built.engine);
    player = std::move (built.player);
    outputStage = std::move (built.outputStage);

    Log ("User Directory: " + juce::String (ResolveDataFolder ({})), false);
    Log ("Setup Skelmor Engine", false);

    // Registered once the player and the output stage are in their members, so a notification that
    // arrives from here on finds them.
    ownedEngine->AddObserver (this);
    engine = ownedEngine.get();
    if (auto* platform = ownedEngine->GetPlatform())
    {
        platform->AddObserver (this);
        platform->HasRecordPermission();
    }

    // Comes after the build because string tunings are read from the player and stored back into
    // it.
    ReadPreferenceFiles();

    startTimer (200);
}

void TavrelInterface::OpenLog (const juce::String& productName, const juce::String& version, int wrapperType,
                               const juce::String& buildNote)
{
    const juce::File dataFolder (ResolveDataFolder ({}));
    // The wrapper's name is part of the file name, which keeps the logs of different wrapper kinds
    // apart.
    logFile = dataFolder.getChildFile (productName + " Log " + juce::String (HostWrapperName (wrapperType)) + ".txt");
    // The last argument is the size to which JUCE trims an existing log when opening it, not a
    // cap: lines written later can take the file beyond 128 KiB.
    fileLogger = std::make_unique<juce::FileLogger> (logFile, productName + " " + version + " - " + buildNote + " 64-bit",
                                                     128 * 1024);
    Log ("Log file: " + logFile.getFullPathName(), false);
    Log ("Data folder: " + dataFolder.getFullPathName(), false);
    Log (productName + " " + version, false);
}

void TavrelInterface::FillImportableExtensions()
{
    // These two stay importable when the Lua folder cannot be opened; the scripts found there add
    // to them.
    std::vector<std::string> extensions { "sfz", "exs" };
    std::unique_ptr<FileTree> scripts (OpenFileTree ("Lua", false, true));
    if (scripts != nullptr)
    {
        std::vector<std::string> names;
        scripts->ListFiles (names, true, "*.lua");
        for (const auto& name : names)
            if (auto extension = ImportExtensionOf (TextFromUtf8 (name)); ! extension.empty())
                extensions.push_back (std::move (extension));
    }
    moduleApi.SetImportableExtensions (std::move (extensions));
}

void TavrelInterface::ReadPreferenceFiles()
{
    std::unique_ptr<FileTree> folder (OpenFileTree (Preferences::folderName, false, true));
    // Without a valid folder nothing below runs, so settings, style and preferencesFile keep what
    // they had.
    if (folder == nullptr || ! folder->IsValid())
    {
        Log ("Error! No Preferences Folder", false);
        return;
    }

    Preferences::Values values;
    // The instrument and the tunings start from their live values, so what ReadFile leaves
    // untouched is put back unchanged below.
    values.instrument = moduleApi.GetInstrument();
    for (size_t s = 0; s < 6; ++s)
        values.stringTuning[s] = player->stringTuning[s].load();

    // Declared ahead of both reads and asked for its notes after the second, so notes from either
    // file can be logged together.
    LoadedValueReport valuesNotTaken;
    if (Preferences::ReadFile (*folder, values))
    {
        moduleApi.SetInstrument (values.instrument);
        moduleApi.SetInputGain (values.inputGain);
        moduleApi.SetInputGate (values.inputGate);
        moduleApi.SetInputDynamics (values.inputDynamics);
        moduleApi.SetInputSensitivity (values.inputSensitivity);
        moduleApi.SetInputBrightness (values.inputBrightness);
        for (int s = 0; s < 6; ++s)
        {
            player->stringTuning[(size_t) s].store (values.stringTuning[(size_t) s]);
            moduleApi.SetStringChannel (s, values.stringChannels[(size_t) s]);
            moduleApi.SetStringGate (s, values.stringGates[(size_t) s]);
        }
        {
            // Merged key by key: a key that is already set and not in the file stays as it is.
            const std::scoped_lock lock (settingsMutex);
            for (auto& [key, value] : values.settings)
                settings[key] = value;
        }
        windowSize = values.window;
    }
    // Kept even when ReadFile returned false, as WritePreferences hands it back to the writer.
    preferencesFile = std::move (values.file);

    // A starting value that the style file read next may replace.
    moduleApi.style.lineHeight = 1.0f;
    Preferences::ReadStyleFile (*folder, moduleApi.style);
    for (const auto& note : valuesNotTaken.Notes())
        Log ("Preferences: " + TextFromUtf8 (note), true);
}

void TavrelInterface::WritePreferences()
{
    // Gathers from three owners: the input values come from the module API, the tunings from the
    // player, the settings and the window size from this object.
    Preferences::Values values;
    values.instrument = moduleApi.GetInstrument();
    values.inputGain = moduleApi.GetInputGain();
    values.inputGate = moduleApi.GetInputGate();
    values.inputDynamics = moduleApi.GetInputDynamics();
    values.inputSensitivity = moduleApi.GetInputSensitivity();
    values.inputBrightness = moduleApi.GetInputBrightness();
    for (int s = 0; s < 6; ++s)
    {
        values.stringTuning[(size_t) s] = player != nullptr ? player->stringTuning[(size_t) s].load() : 0;
        values.stringChannels[(size_t) s] = moduleApi.GetStringChannel (s);
        values.stringGates[(size_t) s] = moduleApi.GetStringGate (s);
    }
    values.settings = GetSettings();
    values.window = windowSize;
    values.file = preferencesFile;
    // FirstToSayPreferencesFailure is called after a success too. The empty text clears what it
    // remembers, so the same failure is logged again if it comes back later.
    if (const auto failure = Preferences::WriteFile (values); FirstToSayPreferencesFailure (failure))
        Log ("Preferences: " + TextFromUtf8 (failure), true);
}

//==============================================================================
void TavrelInterface::Log (const juce::String& text, bool keepInMessageList)
{
    // The flag is true whatever keepInMessageList says; that argument governs this object's own
    // list alone.
    moduleApi.Log (text.toStdString(), true);
    if (keepInMessageList)
    {
        const std::scoped_lock lock (listMutex);
        messageList.push_back ({ 0, text });
    }
    // Null until OpenLog has created it.
    if (fileLogger != nullptr)
        fileLogger->logMessage (text);
}

std::vector<TavrelInterface::ListEntry> TavrelInterface::GetMessageList() const
{
    // Returns a copy, so the caller can walk it while other threads add entries.
    const std::scoped_lock lock (listMutex);
    return messageList;
}

std::vector<TavrelInterface::ListEntry> TavrelInterface::GetNotificationList() const
{
    const std::scoped_lock lock (listMutex);
    return notificationList;
}

void TavrelInterface::Notify (int level, const juce::String& text)
{
    const bool known = level >= 1 && level <= 4;
    // Done before listMutex is taken, since Log locks it as well when it keeps a message. Level 2
    // with the text "no device" is logged as "Error: no device".
    Log (juce::String (levelPrefixes[known ? level : 0]) + text, false);
    const std::scoped_lock lock (listMutex);
    notificationList.push_back ({ known ? level : 0, text });
}

//==============================================================================
std::string TavrelInterface::GetSetting (const std::string& key) const
{
    const std::scoped_lock lock (settingsMutex);
    const auto found = settings.find (key);
    // A missing key and a stored empty text give the same answer.
    return found != settings.end() ? found->second : std::string();
}

void TavrelInterface::SetSetting (const std::string& key, const std::string& value)
{
    const std::scoped_lock lock (settingsMutex);
    settings[key] = value;
}

std::map<std::string, std::string> TavrelInterface::GetSettings() const
{
    const std::scoped_lock lock (settingsMutex);
    return settings;
}

TavrelInterface::PatchRecord TavrelInterface::GetPatchRecord() const
{
    const std::scoped_lock lock (patchMutex);
    return currentPatch;
}

void TavrelInterface::ReadPatchRecord (CurrentPatch& out) const
{
    // One lock covers the four fields, so the name and the number belong to the same moment.
    // assign writes into the caller's string, which can reuse its memory on repeated calls.
    const std::scoped_lock lock (patchMutex);
    out.name.assign (currentPatch.name);
    out.number = currentPatch.serial;
    out.state = currentPatch.state;
    out.shownHostId = currentPatch.shownHostId;
}

void TavrelInterface::SetCurrentPatch (const std::string& name)
{
    const std::scoped_lock lock (patchMutex);
    currentPatch.name = name;
    // Kept beside the name so that LoadStartPatch can test for a named patch without patchMutex.
    // An empty name lowers it again.
    patchNamed.store (! name.empty());
}

void TavrelInterface::SetPatchState (int32_t state)
{
    const std::scoped_lock lock (patchMutex);
    currentPatch.state = state;
}

void TavrelInterface::SetShownHostId (int32_t hostId)
{
    const std::scoped_lock lock (patchMutex);
    currentPatch.shownHostId = hostId;
}

//==============================================================================
void TavrelInterface::BeginShutdown()
{
    // PostCommand and RunCommands test shuttingDown under this lock, so once it is raised no
    // command is added and none is taken from pending. A second call finds the flag up and
    // returns.
    const juce::ScopedLock lock (interfaceLock);
    if (shuttingDown.exchange (true))
        return;
    // Wakes a thread waiting in WaitForHostPatchLoad, which returns on the signal.
    hostPatchEvent.signal();
    // The current command alone can have a worker to cancel; those in pending have not been
    // invoked.
    for (auto* queue : { &commandQueue, &downloadQueue })
        if (auto* worker = dynamic_cast<MessageThreadWorker*> (queue->current.get()))
            MessageThreadWorker::CancelWorker (*worker);
}

// Cancels without waiting and returns true once nothing runs any more, so a caller repeats it
// until then.
bool TavrelInterface::StopWorkers()
{
    BeginShutdown();
    stopTimer();
    cancelPendingUpdate();

    bool running = false;
    {
        const juce::ScopedLock lock (interfaceLock);
        for (auto* queue : { &commandQueue, &downloadQueue })
            if (auto* worker = dynamic_cast<MessageThreadWorker*> (queue->current.get()))
            {
                // Again each time: a file chooser's answer may have started a worker since.
                MessageThreadWorker::CancelWorker (*worker);
                running = running || worker->isThreadRunning();
            }
    }
    // A scan told to stop ends its describer: the plug-in it was describing is left for the next scan.
    if (pluginScanner != nullptr)
    {
        pluginScanner->abort.store (true);
        running = running || pluginScanner->isThreadRunning();
    }
    return ! running;
}

bool TavrelInterface::WaitForWorkers (std::chrono::milliseconds bound)
{
    // Even with a bound of zero StopWorkers is called once. The steady clock keeps a change of the
    // system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (! StopWorkers())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

TavrelInterface::~TavrelInterface()
{
    // The interface's reaper deletes it only once its workers have ended; any other owner waits here for them.
    if (! WaitForWorkers (workerStopBound))
    {
        Log ("Shut-down: waiting for a worker that did not stop within "
                 + juce::String (std::chrono::duration<double> (workerStopBound).count()) + " s",
             false);
        // After the one log line this wait has no end of its own, because a worker still running
        // could use what is destroyed below.
        while (! WaitForWorkers (workerStopBound))
        {
        }
    }

    CommandQueue commands, downloads;
    {
        const juce::ScopedLock lock (interfaceLock);
        // Moved out under the lock and destroyed after it, so the destructors of commands run
        // while interfaceLock is free.
        std::swap (commands, commandQueue);
        std::swap (downloads, downloadQueue);
    }
    for (auto* queue : { &commands, &downloads })
    {
        queue->pending.clear();
        queue->current.reset();
    }
    pluginScanner.reset();
    {
        const std::lock_guard<std::mutex> lock (resourceDiscoveryMutex);
        resourceDiscovery.reset();
    }

    ownedEngine->StopTransport();
    ownedEngine->UnMountDedicatedInputDevice();

    // Has to come before player.reset(), as the string tunings are read from the player and would
    // be saved as 0 without it.
    WritePreferences();

    Log ("Stopping Skelmor Engine", false);
    if (auto* platform = ownedEngine->GetPlatform())
        platform->RemoveObserver (this);
    // The modules' own threads read the player and the engine through the module API until they end, and the two
    // go below: nothing plays the rack or changes it any more, so they are stopped here.
    player->ShutdownSlots();
    ownedEngine->AwaitRetiredProcessors();

    Log ("Destroying Skelmor Engine", false);
    player.reset();
    ownedEngine.reset();
    // The observer's destructor calls RemoveObserver through engine while that is not null, and
    // the engine object is gone by now.
    engine = nullptr;
    // Once more, to take the lines that modules left while they were ending.
    WriteModuleLogLines();

    Log ("Destroying audio system", false);
    Log ("Destroying interface", false);

    if (HostKindOf (hostWrapperType) == 1)
    {
        TavrelInterface* self = this;
        // Succeeds while this is still the registered interface. If a newer one has taken over,
        // the comparison fails and the descriptor, by then the newer one's, stays open.
        if (crashLogInterface.compare_exchange_strong (self, nullptr))
            if (const int fd = crashLogDescriptor.exchange (-1); fd >= 0)
                ::close (fd);
    }
}

void TavrelInterface::ReleaseResources()
{
    Log ("Releasing resources", false);
    // An offline render may end before the pump comes round.
    ReportMendedOutput();
    ReportOffGridStreams();
    WriteModuleLogLines();
    // Both reload requests belong to the run that has ended; clearing them keeps the next run from
    // reloading on their account.
    requestedSampleRate.exchange (0);
    reloadBeforeOfflineRender.store (false);
    if (ownedEngine->GetBlockCounter() >= 0)
        ownedEngine->Suspend();
}

//==============================================================================
bool TavrelInterface::IsCommandQueueIdle()
{
    // Looks at the command queue alone, while HasCommands counts downloads as well.
    const juce::ScopedLock lock (interfaceLock);
    return commandQueue.pending.empty() && commandQueue.current == nullptr;
}

void TavrelInterface::PostCommand (CommandQueue& queue, std::unique_ptr<Command> command)
{
    if (command == nullptr)
        return;
    // Done before the lock, so Prepare does not hold up other threads. During a shutdown the
    // prepared command is destroyed without being queued.
    ReadyCommand (*command);

    const juce::ScopedLock lock (interfaceLock);
    if (shuttingDown.load())
        return;
    queue.pending.push_back (std::move (command));
}

void TavrelInterface::ReadyCommand (Command& command)
{
    // Set first, so that Prepare can already use the owner.
    command.owner = this;
    command.Prepare();
}

bool TavrelInterface::HasCommands() const
{
    const juce::ScopedLock lock (interfaceLock);
    return commandQueue.current != nullptr || ! commandQueue.pending.empty() || downloadQueue.current != nullptr
           || ! downloadQueue.pending.empty();
}

void TavrelInterface::ShowStatus (const juce::String& text)
{
    moduleApi.ShowMessage (text.toStdString());
    if (fileLogger != nullptr)
        fileLogger->logMessage (text);
}

void TavrelInterface::RunCommands (CommandQueue& queue)
{
    // Each round carries one command through: take, invoke, poll, discard. The loop goes on until
    // the queue is empty or a command is not done yet.
    for (;;)
    {
        Command* command = nullptr;
        bool invokeNow = false;
        {
            const juce::ScopedLock lock (interfaceLock);
            if (shuttingDown.load())
                return;
            // A command left from an earlier pass is still in current; it is polled and not
            // invoked a second time.
            if (queue.current == nullptr)
            {
                if (queue.pending.empty())
                    return;
                queue.current = std::move (queue.pending.front());
                queue.pending.pop_front();
                invokeNow = true;
            }
            command = queue.current.get();
        }

        juce::String status;
        if (invokeNow)
        {
            // Runs without the lock, so other threads can post commands in the meantime.
            status = command->Invoke();
            if (status.isNotEmpty())
                ShowStatus (status);
        }

        juce::String message;
        // An unfinished command stays in current and those behind it wait, which keeps the queue
        // in order.
        if (! command->Poll (message))
            return;
        // A worker that said it finished is ending; one that is not gone yet finishes in a later pass, which shows
        // its message then.
        if (auto* worker = dynamic_cast<MessageThreadWorker*> (command))
            if (! MessageThreadWorker::WaitForWorker (*worker, std::chrono::milliseconds (20)))
                return;
        // A message equal to the status of this same round has just been shown.
        if (message.isNotEmpty() && message != status)
            ShowStatus (message);

        std::unique_ptr<Command> finished;
        {
            // The lock covers the move alone. The command is destroyed at the end of the round,
            // after the lock is released.
            const juce::ScopedLock lock (interfaceLock);
            finished = std::move (queue.current);
        }
    }
}

void TavrelInterface::ServiceCommands()
{
    // A nested call, as from a command that lets messages through, returns here, so a command is
    // not polled from inside its own Invoke.
    if (servicingCommands.load() || shuttingDown.load())
        return;
    const bool wasServicing = servicingCommands.exchange (true);

    if (HasPlayer())
        player->PrepareIfDeferred();
    if (pluginScanner != nullptr)
    {
        // exchange reads the request and lowers it in one step, so it is passed to the scanner
        // once.
        if (pluginScanAbortRequested.exchange (false))
            pluginScanner->abort.store (true);
        // Its last step is to say it finished, so the thread is ending: a later pass takes it when it still runs.
        if (! pluginScanner->finished.load() || pluginScanner->isThreadRunning())
        {
            // While a scan runs, nothing below is reached: commands, downloads and reports wait
            // for a later pass.
            servicingCommands.store (wasServicing);
            return;
        }
        // The catalogue is rebuilt before pluginScanRunning drops, so whoever sees the scan as
        // over finds the new entries.
        pluginScanner.reset();
        Log ("Plugin scan complete", true);
        BuildCatalogue();
        pluginScanRunning.store (false);
    }

    ReportChannelCounts();
    ReportOfflineWaits();
    ReportMendedOutput();
    ReportOffGridStreams();
    WriteModuleLogLines();
    ownedEngine->ApplyRenderMode();

    while (ownedEngine->CollectRetiredObjects())
    {
    }

    outputStage->ShowBlockError();
    GetPlayer().ServiceSampleGuards();
    // Queued ahead of RunCommands, so a load that a module asked for can start in this same pass.
    while (const auto request = moduleApi.TakePatchLoadRequest())
        PostCommand (std::make_unique<LoadPatchCommand> (request->PatchName()));

    RunCommands (downloadQueue);
    RunCommands (commandQueue);
    ReloadAtRequestedSampleRate();

    servicingCommands.store (wasServicing);
}

void TavrelInterface::ReportChannelCounts()
{
    const int32_t inputs = ownedEngine->hostInputChannels.load();
    const int32_t outputs = ownedEngine->hostOutputChannels.load();
    if (inputs == seenInputChannels && outputs == seenOutputChannels)
        return;
    // A negative count means nothing has been seen yet, and the first counts are recorded without
    // a notice. A later change from 2/2 to 1/2 notifies "Number of audio channels: 1/2".
    const bool first = seenInputChannels < 0;
    seenInputChannels = inputs;
    seenOutputChannels = outputs;
    if (! first)
        ownedEngine->Notify ("Number of audio channels: " + juce::String (inputs) + "/" + juce::String (outputs));
}

void TavrelInterface::ReportOfflineWaits()
{
    if (const auto timedOut = OfflineWait::TakeUnreportedTimeOuts(); timedOut > 0)
        Log ("Offline render: a worker did not answer within "
                 + juce::String (std::chrono::duration<double> (OfflineWait::defaultBound).count())
                 + " s and its block went without it (" + juce::String (timedOut) + " times)",
             true);
    // Read and zeroed in one step, so a stall added meanwhile is kept for the next report.
    if (const auto stalled = stalledHostWaits.exchange (0); stalled > 0)
        Log ("Offline render: the patch load made no progress for seconds and the render went on without it", true);
}

void TavrelInterface::ReportMendedOutput()
{
    const int64_t mended = ownedEngine->mendedOutputSamples.load (std::memory_order_relaxed);
    // The count is tested first, so the flag is used up by a real finding and not by a pass with
    // nothing to say.
    if (mended > 0 && ! mendedOutputReported.exchange (true))
        Log ("The output held " + juce::String (mended) + " samples that were not finite or beyond +24 dBFS; they left "
             "as silence or at +24 dBFS (said once a session)",
             true);
}

void TavrelInterface::ReportOffGridStreams()
{
    if (const int32_t streams = ownedEngine->offGridStreams.exchange (0, std::memory_order_relaxed); streams > 0)
        Log ("Offline render: the pre-roll was too long to be heard again on the timeline's grid, so the render played "
             "on where the pre-roll had left it and may differ slightly from another bounce of the session ("
                 + juce::String (streams) + (streams == 1 ? " time)" : " times)"),
             false);
}

void TavrelInterface::WriteModuleLogLines()
{
    // Held across the loop because the pump, ReleaseResources and the destructor all come here,
    // and two at once would mix the order of the lines. Without a file logger the lines are taken
    // and dropped.
    const std::scoped_lock lock (moduleLogLinesMutex);
    for (std::string line; moduleApi.TakeLogFileLine (line);)
        if (fileLogger != nullptr)
            fileLogger->logMessage (TextFromUtf8 (line));
}

void TavrelInterface::RunCommandsSynchronously()
{
    RunCommandsWhile ([this] { return hostPatchPending.load() != 0; });
}

bool TavrelInterface::RunCommandsWhile (const std::function<bool()>& keepRunning)
{
    // False here means another call is already pumping. It is also the answer when the work ended
    // or could not go on, so true alone tells that the time ran out.
    if (runningSynchronously.exchange (true))
        return false;

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto giveUp = std::chrono::steady_clock::now() + longestPumpWait;
    const auto inTime = [giveUp] { return std::chrono::steady_clock::now() < giveUp; };
    bool outOfTime = false;
    while (keepRunning())
    {
        if (! inTime())
        {
            // Hands the remaining work to a later pass on the message thread, so it goes on after
            // this caller has stopped waiting.
            triggerAsyncUpdate();
            outOfTime = true;
            break;
        }
        // In both cases ServiceCommands would return without doing anything, and the loop would
        // spin.
        if (servicingCommands.load() || shuttingDown.load())
            break;
        ServiceCommands();

        MessageThreadWorker* worker = nullptr;
        {
            const juce::ScopedLock lock (interfaceLock);
            // With nothing current, keepRunning and the deadline decide whether another pass
            // follows.
            if (commandQueue.current == nullptr)
                continue;
            worker = dynamic_cast<MessageThreadWorker*> (commandQueue.current.get());
            // A command without a thread moves on by messages or timers, such as the one-second
            // timer of ShowExternalPluginWindowCommand. Looping here would keep those from
            // arriving.
            if (worker == nullptr)
                break;
            juce::String ignored;
            // Neither running nor finished: the worker has no thread to serve at the moment, so
            // pumping it would not move it on.
            if (! worker->isThreadRunning() && ! commandQueue.current->IsFinished (ignored))
                break;
        }
        // Serving a worker is left to the message thread; on other threads the call ends after the
        // pass above.
        if (! onMessageThread)
            break;
        bool keepGoing = true;
        while (worker->isThreadRunning() && keepGoing && inTime())
        {
            // Each round raises serviceCount, one of the two counts WaitForHostPatchLoad watches,
            // so a load being served here is not taken for stalled.
            keepGoing = worker->ServiceOnce();
            serviceCount.fetch_add (1);
        }
        if (! keepGoing)
            break;
    }

    runningSynchronously.store (false);
    return outOfTime;
}

void TavrelInterface::WaitForCommands (bool allowWaiting)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // A pump that could not answer the reload in time asks no more: the render plays the rack it has, and later
        // blocks do not pump again for it.
        if (RunCommandsWhile ([this] { return hostPatchPending.load() != 0 || reloadBeforeOfflineRender.load(); })
            && reloadBeforeOfflineRender.exchange (false))
            stalledHostWaits.fetch_add (1);
        return;
    }
    if (! allowWaiting)
        return;
    // Waiting while holding the message manager's lock would block the thread that has to do the
    // load, and neither could go on.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
        return;
    WaitForHostPatchLoad();
    // The pump answers the reload once a load is applied, and the reload it starts is a host patch load like any
    // other. A wait that gives up on the answer asks no more, and is logged as a stalled wait: the render plays the
    // rack it has.
    if (reloadBeforeOfflineRender.load())
    {
        WaitForPump ([this] { return shuttingDown.load() || ! reloadBeforeOfflineRender.load(); });
        // If the pump answered in the meantime, exchange gives false and no stall is counted. A
        // wait ended by shutdown is not counted either.
        if (reloadBeforeOfflineRender.exchange (false) && ! shuttingDown.load())
            stalledHostWaits.fetch_add (1);
        WaitForHostPatchLoad();
    }
}

void TavrelInterface::WaitForHostPatchLoad()
{
    // Every block waits until the load is applied, so a render is the same however busy the machine is; once a wait
    // has given up on this load, later blocks play whatever is there.
    if (! hostWaitArmed.load())
        return;

    // The message thread may pick the load up a while after this thread starts waiting (a plug-in's message thread
    // is its own thread here, and a busy machine runs it late): only seconds without progress count as a stalled
    // load. The loader beats its heartbeat for every module it builds, and so does work that holds it up (a user
    // module's compile).
    constexpr auto stalled = std::chrono::seconds (10);
    // The sum of two counts, so a step in either one shows as a change.
    const auto progress = [this] { return serviceCount.load() + LoaderHeartbeat::Count(); };
    auto seen = progress();
    auto lastProgress = std::chrono::steady_clock::now();
    while (hostPatchPending.load() != 0)
    {
        // Sleeps up to 2 ms at a time. A signal ends the whole wait; a time-out leads on to the
        // progress check.
        if (hostPatchEvent.wait (2.0))
            return;
        const auto now = std::chrono::steady_clock::now();
        if (const auto count = progress(); count != seen)
        {
            // Each change restarts the 10 seconds: with the last one 3 s into the wait it gives up
            // at 13 s, while another at 12 s moves that to 22 s.
            seen = count;
            lastProgress = now;
        }
        else if (now - lastProgress >= stalled)
        {
            // exchange lets one thread count the stall and disarms the wait for the blocks that
            // follow.
            if (hostWaitArmed.exchange (false))
                stalledHostWaits.fetch_add (1);
            return;
        }
    }
}

void TavrelInterface::LoadStartPatch (bool mountDedicatedInput, bool untilLoaded)
{
    std::vector<std::unique_ptr<Command>> commands;
    if (mountDedicatedInput)
        commands.push_back (std::make_unique<SetupDedicatedAudioCommand>());
    commands.push_back (std::make_unique<LoadPatchCommand> ("STARTUP"));
    // Prepared before the lock is taken; if a test below fails, they are destroyed without having
    // been queued.
    for (auto& command : commands)
        ReadyCommand (*command);
    {
        // The tests and the pushes share one lock, so a command posted from another thread cannot
        // slip in between them.
        const juce::ScopedLock lock (interfaceLock);
        // A load that ended has named the patch before it left the queue.
        if (shuttingDown.load() || hostPatchPending.load() != 0 || commandQueue.current != nullptr
            || ! commandQueue.pending.empty() || patchNamed.load())
            return;
        // The device set-up goes in ahead of the patch load and therefore runs first.
        for (auto& command : commands)
            commandQueue.pending.push_back (std::move (command));
        startPatchPending.store (true);
    }

    // HasCommands counts downloads as well, so this wait also covers a download that is under way.
    if (untilLoaded)
        WaitForPump ([this] { return shuttingDown.load() || ! HasCommands(); });
    else
        triggerAsyncUpdate();
}

void TavrelInterface::WaitForPump (const std::function<bool()>& done)
{
    // The thread that does the pumping cannot wait for itself, so it runs the commands here.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        RunCommandsWhile ([&done] { return ! done(); });
        return;
    }
    triggerAsyncUpdate();
    // Without a message manager nobody would pump, and a caller that holds its lock would keep the
    // pump from running; both leave without waiting.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
        return;

    // Nothing tells the caller whether done was reached or the time ran out, so callers that need
    // to know test their condition again.
    const auto giveUp = std::chrono::steady_clock::now() + longestPumpWait;
    while (! done() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

void TavrelInterface::FlushCommands()
{
    // One pass is made in any case; the call after it makes further ones while a host patch load
    // is pending.
    ServiceCommands();
    RunCommandsSynchronously();
}

void TavrelInterface::handleAsyncUpdate()
{
    ServiceCommands();
    RunCommandsSynchronously();
}

FileDialogs& TavrelInterface::GetFileDialogs()
{
    // Created on first use; dialogs already set are kept.
    if (fileDialogs == nullptr)
        fileDialogs = std::make_shared<JuceFileDialogs>();
    return *fileDialogs;
}

void TavrelInterface::SetupDedicatedAudio (std::unique_ptr<juce::AudioIODeviceType> deviceType)
{
    std::unique_ptr<FileTree> folder (OpenFileTree (Preferences::folderName, false, false));
    if (folder == nullptr || ! folder->IsValid())
        return;
    ByteBuffer bytes;
    // ReadFile answers with a failure text, so an empty one means the bytes were read. A missing
    // folder, file or device name ends the set-up without a message.
    if (! folder->ReadFile (DevicesFile::name, bytes).empty())
        return;
    const auto device = DevicesFile::Parse (bytes.View());
    if (device.name.empty())
        return;
    juce::BigInteger mask;
    // Bit n stands for channel n: a value of 3 sets bits 0 and 1 and so selects the first two
    // channels.
    mask.setBitRangeAsInt (0, 32, (uint32_t) device.channels);
    ownedEngine->MountDedicatedInputDevice (TextFromUtf8 (device.name), mask, deviceType);
}
