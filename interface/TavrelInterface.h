#pragma once

#include "interface/PatchRepositoryList.h"
#include "interface/Preferences.h"
#include "interface/ResourceLists.h"
#include "common/Platform.h"
#include "interface/EngineControl.h"
#include "interface/MotherModuleAPI.h"
#include "interface/RackBuilder.h"
#include "interface/SkelmorEngineObserver.h"
#include "interface/RackControl.h"
#include "state/ArchivePacker.h"
#include "state/LoadData.h"
#include "state/ParsedPatch.h"
#include "state/PatchText.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArchiveFileTree;
struct HostParameterValues;
class MessageThreadWorker;
class FileDialogs;
class PluginScanner;
class DiscoverResourcesThread;

// The controller between the plug-in processor and everything the user and the modules do: it owns the engine and
// the player its rack builder made; it embeds the module API every module is given; it keeps the log, the
// preferences, the two command queues with their message-thread pump, and the current patch record.
class TavrelInterface : public SkelmorEngineObserver,
                        public PlatformObserver,
                        private juce::Timer,
                        private juce::AsyncUpdater
{
public:
    // A user action or host request run by the pump: Invoke once on the message thread, then Poll on every pass until
    // it reports finished. Only the pump deletes a posted command.
    class Command
    {
    public:
        virtual ~Command() = default;
        // On the posting thread, before the command is queued.
        virtual void Prepare() {}
        // The status text for the user; empty for none.
        virtual juce::String Invoke() = 0;
        // Finished commands copy their result text into message.
        virtual bool IsFinished (juce::String&) { return true; }
        virtual bool Poll (juce::String& message) { return IsFinished (message); }

        TavrelInterface* owner = nullptr;
    };

    struct CommandQueue
    {
        std::deque<std::unique_ptr<Command>> pending;
        std::unique_ptr<Command> current;
    };

    // The patch the rack holds.
    struct PatchRecord
    {
        std::string name;
        int32_t serial = 0;
        int32_t state = 2;
        // The one slot shown full size instead of the rack; 0 shows the rack.
        int32_t shownHostId = 0;
        bool flag = false;
    };

    struct ListEntry
    {
        int32_t kind = 0;
        juce::String text;
    };

    // What the whole process is; written by every interface constructor, the last one winning.
    struct ProductIdentity
    {
        juce::String productFamilyName;
        juce::String productName;
        juce::String version;
        int hostWrapperType = 0;
    };

    class LoadPatchCommand;
    class SetupDedicatedAudioCommand;
    class ScanForPluginsCommand;
    class SavePatchCommand;
    class HalvekSavePatchCommand;
    class ClearPatchCommand;
    class ReloadModuleCommand;
    class SelectFolderCommand;
    class SelectWavCommand;
    class BrowseResourceCommand;
    using ParsedPatch = ::ParsedPatch;
    class LoadDAWPatchCommand;
    class PrepareHostPatchCommand;
    class LoadPluginCommand;
    class MovePluginCommand;
    class CloseAllExternalVSTWindowsCommand;
    class ShowExternalPluginWindowCommand;
    class DownloadCommand;

    // Message thread only. buildNote is appended to the log's welcome line. rack makes the engine and the player.
    TavrelInterface (juce::String productFamilyName, const juce::String& productName, const juce::String& version,
                     int hostWrapperType, int instanceNumber, const juce::String& buildNote, const RackBuilder& rack);
    ~TavrelInterface() override;

    TavrelInterface (const TavrelInterface&) = delete;
    TavrelInterface& operator= (const TavrelInterface&) = delete;

    static int32_t HostKindOf (int hostWrapperType);
    // The next value of the process-wide patch serial counter (first 1).
    static int32_t TakePatchSerial();
    static ProductIdentity GetProductIdentity();

    EngineControl& GetEngine() { return *ownedEngine; }
    bool HasPlayer() const { return ownedEngine != nullptr && player != nullptr; }
    int GetHostWrapperType() const { return hostWrapperType; }
    int GetInstanceNumber() const { return instanceNumber; }
    RackControl& GetPlayer() { return *player; }
    MotherModuleAPI& GetModuleAPI() { return moduleApi; }

    // To the log ring, to the message list when kept, and to the log file. Any thread but the audio thread.
    void Log (const juce::String& text, bool keepInMessageList);
    // Logs the text, to the log file too, and shows it as the status, as the module API's ShowMessage does.
    void ShowStatus (const juce::String& text);
    std::vector<ListEntry> GetMessageList() const;
    std::vector<ListEntry> GetNotificationList() const;
    juce::File GetLogFile() const { return logFile; }
    // Wall-clock milliseconds at start-up; the editor waits a second from here before it makes its GL context.
    int64_t GetStartTime() const { return startTime; }

    // Engine observer: logs the text with its level's prefix and keeps it in the notification list.
    void Notify (int level, const juce::String& text) override;

    // Writes "Preferences/tavrel 3.txt" back, unless its reading left it as it is; a write that fails is logged, once a
    // process while the same failure repeats.
    void WritePreferences();
    const Preferences::WindowSize& GetWindowSize() const { return windowSize; }
    // Message thread: the editor's size as the preferences keep it, and the editor that is open (not owned).
    void SetWindowSize (int32_t width, int32_t height) { windowSize = { width, height }; }
    juce::AudioProcessorEditor* currentEditor = nullptr;

    // The interface settings map (read and written by the module API and the commands); safe from any thread.
    std::string GetSetting (const std::string& key) const;
    void SetSetting (const std::string& key, const std::string& value);
    std::map<std::string, std::string> GetSettings() const;

    PatchRecord GetPatchRecord() const;
    // The same into the rack screen's record, without a new text when the old one has room.
    void ReadPatchRecord (CurrentPatch& out) const;

    // Patches (TavrelInterfacePatch*.cpp): saving, parsing, loading, applying, host state, reset and slot loading.
    // level: the zstd level the archive is packed at; the large files it packed for a level last time are kept.
    bool SavePatch (const std::string& pathOrName, ByteBuffer& out, bool embedResources, bool withMidiControllers,
                    int level = ArchivePacker::hostStateLevel);
    // The rack as a patch text under the player's lock, held by the caller: the patch file and the resources,
    // midi controller settings and origin mark of the archive; unsaved lists the modules that could not write their
    // state.
    // comparable: written only to tell whether the rack changed, without what only moves a view.
    bool WritePatchArchive (const std::string& pathOrName, ArchiveFileTree& archive, std::string& name,
                            bool embedResources, bool withMidiControllers, juce::StringArray& unsaved,
                            bool comparable = false);
    // The current rack's patch text as it tells whether the rack changed; empty when the rack cannot be written now.
    std::string ComparablePatchText();
    // Remembers the rack as loaded or saved, and tells whether it has changed since.
    void MarkRackSaved();
    bool RackChangedSinceSaved();
    // False with the reason in why (when given) when nothing was written.
    bool SavePatchToFile (const juce::URL& url, bool embedResources, juce::String* why = nullptr);
    // The current patch for the host; null when none could be captured yet.
    std::shared_ptr<const juce::MemoryBlock> CapturePatch();
    // The same for a host saving its session: a start patch still loading is waited for first (as long as
    // WaitForPump waits), so a host that saves right after inserting the plug-in keeps that patch.
    std::shared_ptr<const juce::MemoryBlock> CaptureSettledPatch();
    // A host state that could not be loaded, kept byte for byte as the host gave it, so that a damaged session is not
    // replaced at its next save by a rack it never held. Any thread; a null or empty state keeps nothing.
    void KeepRefusedHostState (const void* data, int size);
    // The kept state for a host saving its session while the rack is as it was when the state came (or as the start
    // patch or a loading state then left it); the first hand-back says so in the log. Null when none is kept, and
    // from the first save that finds the rack changed, which the host then gets instead.
    std::shared_ptr<const juce::MemoryBlock> RefusedHostStateToHandBack();
    // A state loaded or a patch the user loads or clears: the rack is no longer the one the refused state came over.
    void ForgetRefusedHostState();
    static bool ParsePatch (ParsedPatch& patch, const ByteBuffer* text, const juce::String& path, juce::String& error);
    // error is emptied first; it may list module problems when the result is true.
    bool LoadPatch (const std::string& name, juce::String& error);
    bool LoadPatchData (const ByteBuffer& bytes, bool isArchive, const juce::String& path, juce::String& error);
    bool ApplyParsedPatch (ParsedPatch& patch, const juce::String& path, juce::String& error);
    // False when the state does not parse, which the log says; the rack is then left as it is.
    bool LoadHostState (const void* data, int size, const std::string& patchPath);
    void CompleteHostStateLoad (const std::shared_ptr<const juce::MemoryBlock>& block, bool succeeded);
    // Takes the command when it queues it; leaves it with the caller when it refuses.
    void StartHostPatchLoad (std::unique_ptr<LoadDAWPatchCommand>& command);
    // The pump's reload after the host changed the sample rate: saves the rack and loads it again at
    // requestedSampleRate, or changes the rate at once when the rack is empty; offline only for
    // reloadBeforeOfflineRender. Message thread.
    void ReloadAtRequestedSampleRate();
    void ResetPatch (const std::string& name, bool withDefaultModules);
    void LoadTracker (const LoadData& state);
    // The error text, empty on success.
    juce::String LoadModuleIntoSlot (int slot, const juce::String& name, const LoadData& state, bool resetSources);
    // Builds the module of the slot again from its own saved state, keeping its knobs, its cables and the rest of
    // the rack: a script allowed or edited since takes effect without a reload of the patch. Nothing happens when the
    // slot no longer holds the module of that host id. The problem text, or empty.
    juce::String ReloadModule (int slot, int32_t hostId);
    std::shared_ptr<UnavailablePatchModules> GetUnavailableModules() const { return std::atomic_load (&unavailableModules); }
    void SetCurrentPatch (const std::string& name);
    void SetPatchState (int32_t state);
    void SetShownHostId (int32_t hostId);
    void SetPatchRecord (const PatchRecord& record)
    {
        const std::scoped_lock lock (patchMutex);
        currentPatch = record;
        patchNamed.store (! record.name.empty());
    }
    // The address of the current patch name; the message thread's to read.
    const std::string* GetPatchNameAddress() const { return &currentPatch.name; }

    // Any thread; a second call does nothing. From then on posted commands are deleted and the pump is idle.
    void BeginShutdown();
    // Message thread: begins the shut-down, asks the workers of the current commands and a plug-in scan to stop, and
    // answers whether all of them have ended. The interface is deleted only then (InterfaceReaper); until then a
    // worker may still use it.
    bool StopWorkers();
    // StopWorkers until it answers true, for at most bound.
    bool WaitForWorkers (std::chrono::milliseconds bound);
    // How long the message thread waits at most for a stopped worker when the application quits; tests shorten it.
    std::chrono::milliseconds workerStopBound { std::chrono::seconds (10) };
    bool IsShuttingDown() const { return shuttingDown.load(); }
    void ReleaseResources();

    // Commands. Posting takes ownership from any thread.
    void PostCommand (CommandQueue& queue, std::unique_ptr<Command> command);
    // What posting does before it takes the queue's lock, which is a leaf: it is held across no call that may take
    // another lock, and a command's preparation reads the player.
    void ReadyCommand (Command& command);
    void PostCommand (std::unique_ptr<Command> command) { PostCommand (commandQueue, std::move (command)); }
    // One pump pass on the message thread.
    void ServiceCommands();
    void RunCommands (CommandQueue& queue);
    // On the message thread: the pump while a host patch loads, for at most longestPumpWait; the pump carries on from
    // the message loop after that.
    void RunCommandsSynchronously();
    // The audio processor's wait for a host patch load, and for the reload an offline render asked for: runs the pump
    // on the message thread (as above); elsewhere, when waiting is allowed, waits until the load is applied, giving up
    // on it only after seconds without progress, then has the message thread answer the reload (for at most
    // longestPumpWait) and waits for the reload's load in the same way.
    void WaitForCommands (bool allowWaiting);
    // Loads the start patch ("STARTUP") when the rack holds no patch and nothing is queued: for the editor's first
    // showing (mounting the dedicated input device first when asked) and for a plug-in that plays before its editor is
    // ever shown, with no saved state. untilLoaded: runs the pump (or waits for it) until the load finished, so an
    // offline render starts with the patch playing.
    void LoadStartPatch (bool mountDedicatedInput, bool untilLoaded);
    // Until done answers true, for at most longestPumpWait: on the message thread runs the pump meanwhile; elsewhere
    // has the message thread run it, so a stuck message thread never hangs the host (and does not wait at all on a
    // thread that holds the message manager's lock).
    void WaitForPump (const std::function<bool()>& done);
    static constexpr std::chrono::seconds longestPumpWait { 10 };
    // Any thread: the pump runs soon on the message thread.
    void RequestPump() { triggerAsyncUpdate(); }
    void FlushCommands();
    void PumpCommands() { ServiceCommands(); }
    bool IsServicingCommands() const { return servicingCommands.load(); }
    bool IsRunningCommandsSynchronously() const { return runningSynchronously.load(); }
    // Whether either queue holds a command, pending or current.
    bool HasCommands() const;

    // Starts a plug-in scan unless one runs.
    void StartPluginScanner (bool clean);
    // Message thread: rebuilds the module catalogue in the engine's lists and records it built, with the count of
    // its instrument list.
    void BuildCatalogue();
    bool IsCatalogueBuilt() const { return catalogueBuilt.load(); }
    // The instrument count of the last catalogue build; 0 before the first.
    int32_t GetCataloguePluginCount() const { return cataloguePluginCount.load(); }
    // Whether no command waits in the queue and none runs.
    bool IsCommandQueueIdle();
    // Message thread: deletes every slot's hosted plug-in window and clears the plug-in-window-open flag.
    void CloseAllPluginWindows();
    std::shared_ptr<PluginScanner> pluginScanner;
    // Read on any thread: set while the scanner above exists; a request to stop it, passed on by the pump.
    std::atomic<bool> pluginScanRunning { false };
    std::atomic<bool> pluginScanAbortRequested { false };

    // Mounts the dedicated input device named in "Preferences/devices.txt", in a plug-in as in the standalone: the
    // devices view offers the dedicated input in both. A null type looks the name up in ALSA, then JACK.
    void SetupDedicatedAudio (std::unique_ptr<juce::AudioIODeviceType> deviceType = nullptr);

    // The plug-in processor's host parameters, which the host state carries; null without a processor. They must
    // outlive the interface.
    void SetHostParameters (HostParameterValues* values) { hostParameters = values; }
    HostParameterValues* GetHostParameters() const { return hostParameters; }

    // The seam through which commands ask the user for files and folders; tests install their own.
    void SetFileDialogs (std::shared_ptr<FileDialogs> dialogs) { fileDialogs = std::move (dialogs); }
    FileDialogs& GetFileDialogs();

    // Resource discovery publishes into these; the module API's discovery thread fills them (DiscoverResourcesThread).
    ResourceLists resourceLists;
    // Any thread: stops a running discovery and starts a new one over emptied lists.
    void DiscoverResources();
    // Any thread: a copy of what discovery found so far of the kind.
    std::vector<std::string> GetResourceList (const std::string& kind);

    using RepositoryDownload = ::RepositoryDownload;
    // Message thread. The running download of the same address when there is one.
    std::shared_ptr<RepositoryDownload> StartRepositoryDownload (const std::string& address);
    juce::CriticalSection repositoryDownloadLock;
    std::vector<std::shared_ptr<RepositoryDownload>> repositoryDownloads;
    std::unique_ptr<juce::ThreadPool> repositoryPool;

    CommandQueue commandQueue;
    CommandQueue downloadQueue;
    std::atomic<uint32_t> hostPatchPending { 0 };
    std::atomic<bool> hostWaitArmed { false };
    // Host patch loads a waiting block gave up on, the load making no progress for seconds; logged by the pump.
    std::atomic<uint32_t> stalledHostWaits { 0 };
    std::atomic<bool> mendedOutputReported { false };
    // Set when the start patch is posted; cleared once a wait finds the queue empty.
    std::atomic<bool> startPatchPending { false };
    // Set when the user chooses a resource folder; the directories screen takes it to recount its rows.
    std::atomic<bool> resourcesChanged { true };
    std::atomic<uint32_t> serviceCount { 0 };
    std::atomic<int32_t> requestedSampleRate { 0 };
    // Set by an offline prepare at a rate the rack was not built at (a state restored before the host told its rate,
    // a session played at another one): the pump builds the rack again at requestedSampleRate before the render's
    // first block, which waits for its answer, rather than the whole render playing through the rate converter with
    // a delay the host is not told. Cleared by the pump's answer.
    std::atomic<bool> reloadBeforeOfflineRender { false };
    juce::WaitableEvent hostPatchEvent { true };
    // Atomic loads and stores only.
    std::shared_ptr<const juce::MemoryBlock> capturedPatch;
    // Under the patch mutex.
    std::string savedPatchText;
    std::shared_ptr<const juce::MemoryBlock> pendingHostBlock;
    std::shared_ptr<UnavailablePatchModules> unavailableModules;

private:
    // WaitForCommands off the message thread: until hostPatchPending is 0 or the load makes no progress for seconds.
    void WaitForHostPatchLoad();
    HostParameterValues* hostParameters = nullptr;
    ArchivePacker archivePacker;
    // What the preferences file held that the interface does not take, and how it was written, so that it is written
    // back with its own settings the same way; read in the constructor only.
    Preferences::FileForm preferencesFile;
    // A host state that was not loaded; the rack it came over, as ComparablePatchText writes it (empty until that
    // rack is in place); and whether the log said it is handed back. Under refusedHostStateMutex.
    struct RefusedHostState
    {
        std::shared_ptr<const juce::MemoryBlock> bytes;
        std::string rackText;
        bool said = false;
    };
    std::mutex refusedHostStateMutex;
    RefusedHostState refusedHostState;
    // Whether the rack holds a patch and nothing is about to replace it.
    bool RackSettled() const;
    // Waits for a start patch still loading, as long as WaitForPump waits.
    void SettleStartPatch();

    void timerCallback() override { ServiceCommands(); }
    void handleAsyncUpdate() override;

    void OpenLog (const juce::String& productName, const juce::String& version, int hostWrapperType,
                  const juce::String& buildNote);
    void FillImportableExtensions();
    void ReadPreferenceFiles();
    void ReportChannelCounts();
    // Message thread: logs offline waits that gave up, on a worker or on a host patch load.
    void ReportOfflineWaits();
    // Message thread, and the host's when it releases the plug-in: says once a session that the output guard mended
    // samples.
    void ReportMendedOutput();
    // Message thread, and the host's when it releases the plug-in: says that an offline stream played on off the
    // timeline's grid.
    void ReportOffGridStreams();
    // Message thread, the host's when it releases the plug-in, and at shut-down: writes the lines the modules left for
    // the log file (the module API's LogToFile).
    void WriteModuleLogLines();
    // Message thread: pump passes, servicing the running worker's calls, while keepRunning holds, for at most
    // longestPumpWait; when it gives up with work left, the pump is asked to run again from the message loop. True
    // when it gave up for the time.
    bool RunCommandsWhile (const std::function<bool()>& keepRunning);

    MotherModuleAPI moduleApi;
    // Guards the discovery thread's replacement against readers copying the lists it clears.
    std::mutex resourceDiscoveryMutex;
    std::unique_ptr<DiscoverResourcesThread> resourceDiscovery;
    juce::File logFile;
    std::unique_ptr<juce::FileLogger> fileLogger;
    // The module API's log-file lines have one reader at a time.
    std::mutex moduleLogLinesMutex;
    std::unique_ptr<EngineControl> ownedEngine;
    std::shared_ptr<RackControl> player;
    std::shared_ptr<RackControl::OutputStage> outputStage;
    const int instanceNumber;
    const int hostWrapperType;

    mutable std::mutex listMutex;
    std::vector<ListEntry> messageList;
    std::vector<ListEntry> notificationList;

    mutable std::mutex settingsMutex;
    std::map<std::string, std::string> settings;
    Preferences::WindowSize windowSize;

    mutable std::mutex patchMutex;
    PatchRecord currentPatch;
    // Whether currentPatch has a name, for readers that hold another lock and must not take patchMutex.
    std::atomic<bool> patchNamed { false };

    juce::CriticalSection interfaceLock;
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> servicingCommands { false };
    std::atomic<bool> runningSynchronously { false };
    std::atomic<bool> catalogueBuilt { false };
    std::atomic<int32_t> cataloguePluginCount { 0 };
    int32_t seenInputChannels = -1;
    int32_t seenOutputChannels = -1;
    int64_t startTime = 0;
    std::shared_ptr<FileDialogs> fileDialogs;
};
