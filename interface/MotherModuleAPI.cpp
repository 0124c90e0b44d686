/*
 * Gives modules and views their way to the player, the engine and the interface's command queue.
 * Calls that need the player or engine look it up through the owner and fall back to null, zero,
 * false or no action when there is none. Knobs are modulation sources in the player's tables:
 * value edits go to the user interface side, and cable edits pass through StoreSourceIfAcyclic,
 * which refuses loops and then publishes. Status texts, messages, images and the hover target
 * share textMutex, while the log uses a lock-free ring. Loading, moving and scanning are posted as
 * commands, so those calls return before the work is done.
 */
#include "interface/MotherModuleAPI.h"

#include "interface/LoadPluginCommand.h"
#include "interface/MovePluginCommand.h"
#include "interface/PatchRepositoryList.h"

#include "state/BookmarkStore.h"
#include "interface/CloseAllExternalVSTWindowsCommand.h"
#include "interface/ShowExternalPluginWindowCommand.h"
#include "state/ResourceLocation.h"
#include "common/DataFolder.h"
#include "interface/SecretModuleAPI.h"
#include "interface/TavrelInterface.h"
#include "interface/TavrelInterfaceCommands.h"
#include "common/PluginDisplayName.h"
#include "common/SkelmorQueue.h"
#include "interface/RackControl.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    // A log writer gives up at its thousandth failed try for the writing flag, after 999 yields.
    constexpr int writerAttempts = 1000;

    uint64_t ClockTicks()
    {
        return (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    }

    // The clock's period is a fraction of a second. With nanosecond ticks, 2,000,000 ticks * 1000
    // * 1 / 1,000,000,000 gives 2 ms.
    double TicksToMilliseconds (uint64_t ticks)
    {
        using Clock = std::chrono::steady_clock;
        return (double) ticks * 1000.0 * Clock::period::num / Clock::period::den;
    }

    CatalogueItem ItemOf (const juce::PluginDescription& description)
    {
        return { PluginDisplayName (description).toStdString(), description.fileOrIdentifier.toStdString(),
                 description.manufacturerName.toStdString(), description.category.toStdString(),
                 description.descriptiveName.toStdString() };
    }
}

// The load clock starts now, so the first GetCpuLoad covers the time since construction. The image
// list starts with one entry, which keeps index 0 from being handed out by AddImage.
MotherModuleAPI::MotherModuleAPI (TavrelInterface& interfaceOwner)
    : owner (&interfaceOwner), cpuLoadTicks (ClockTicks()), images (1), slotExtras ((size_t) slotCount)
{
    // The starting channels run downwards: string 0 gets channel 7 and string 5 gets channel 2.
    static constexpr int32_t channels[6] = { 7, 6, 5, 4, 3, 2 };
    for (size_t s = 0; s < 6; ++s)
    {
        stringChannels[s].store (channels[s]);
        stringGates[s].store (0.2f);
    }
    for (auto& extras : slotExtras)
    {
        extras.states.fill (defaultParameterState);
        extras.helpTexts[0] = "Switch on/off the module";
    }
}

MotherModuleAPI::~MotherModuleAPI() = default;

RackControl* MotherModuleAPI::Player() const
{
    return owner->HasPlayer() ? &owner->GetPlayer() : nullptr;
}

// Answers by the same HasPlayer test as Player(), so code that has found a player may use the
// engine without a test of its own as long as the player stays.
EngineControl* MotherModuleAPI::Engine() const
{
    return owner->HasPlayer() ? &owner->GetEngine() : nullptr;
}

//==============================================================================
ModulationSource* MotherModuleAPI::UiSource (int host, int parameter) const
{
    // Both indices are tested before the table is touched, because they index its arrays directly
    // below.
    if (! IsSlot (host) || ! IsParameter (parameter))
        return nullptr;
    auto* player = Player();
    auto* table = player != nullptr ? player->GetSourceTable (host) : nullptr;
    // The address doubles as the knob's identity: a cable keeps it as its target, and the cable
    // searches compare against it. A table must therefore stay in place while cables point into
    // it.
    return table != nullptr ? &table->uiSide[parameter] : nullptr;
}

float MotherModuleAPI::GetParameterValue (int host, int parameter, bool audioSide)
{
    if (! IsSlot (host) || ! IsParameter (parameter) || Player() == nullptr)
        return 0.0f;
    auto* table = Player()->GetSourceTable (host);
    if (table == nullptr)
        return 0.0f;
    // The two sides are separate sets of records, so the same knob can give different values on
    // them until an edit has been published.
    const auto* set = audioSide ? table->audioSide : table->uiSide;
    return EvaluateModulationSource (&set[parameter], GetSongPosition());
}

// Evaluates the knob for one sounding voice instead of at the song position alone. On failure
// value is 0 and the answer is false, so a caller can tell a missing value from a real zero.
bool MotherModuleAPI::EvaluateParameterForNote (int host, int parameter, const SkelmorFrame::Voice& voice,
                                                bool audioSide, float& value)
{
    value = 0.0f;
    if (! IsSlot (host) || ! IsParameter (parameter) || Player() == nullptr)
        return false;
    auto* table = Player()->GetSourceTable (host);
    if (table == nullptr)
        return false;
    const auto* set = audioSide ? table->audioSide : table->uiSide;
    const auto rate = (float) Engine()->processingSampleRate.load();
    // The voice's age counts blocks and the start is where its current block begins, in samples.
    // Age 1 gives 0, and age 3 gives two block lengths.
    const int32_t start = voice.age * EngineControl::blockSize - EngineControl::blockSize;
    float out = 0.0f;
    if (! EvaluateModulationSourceForNote (&set[parameter], &voice, &out, 1, start, rate, GetSongPosition()))
        return false;
    value = out;
    return true;
}

// Changes the record on the user interface side and hands it back, or null when the host, the
// parameter or the player is missing.
ModulationSource* MotherModuleAPI::SetParameterValue (int host, int parameter, float value)
{
    auto* source = UiSource (host, parameter);
    if (source == nullptr)
        return nullptr;
    StoreModulationValue (*source, value);
    return source;
}

float MotherModuleAPI::GetSongPosition()
{
    auto* engine = Engine();
    return engine != nullptr ? (float) engine->timing.songPosition.load() : 0.0f;
}

const int32_t* MotherModuleAPI::GetBlockCounterAddress()
{
    auto* engine = Engine();
    return engine != nullptr ? reinterpret_cast<const int32_t*> (&engine->timing.blockCounter) : nullptr;
}

void MotherModuleAPI::SetHoveredParameter (int host, int parameter)
{
    // Parameter -1 matches no help text in GetStatusText. This pair also wipes the status text
    // with its flag, so a flagged text does not outlive the hover it belonged to.
    if (host == 0 && parameter == -1)
    {
        const std::scoped_lock lock (textMutex);
        statusText.clear();
        statusFlag = false;
    }
    hoveredHost.store (host);
    hoveredParameter.store (parameter);
}

bool MotherModuleAPI::GetHoveredParameter (int& host, int& parameter)
{
    host = hoveredHost.load();
    parameter = hoveredParameter.load();
    return true;
}

// Picks one text by rank: a posted text until its time is up, a flagged status text, the help text
// of the hovered knob if tooltips are on, an unflagged status text, and last the standing text. A
// flagged text thus hides the help text, while an unflagged one gives way to it.
std::string MotherModuleAPI::GetStatusText()
{
    const std::scoped_lock lock (textMutex);
    if (! postedText.empty() && juce::Time::getMillisecondCounterHiRes() < postedUntil)
        return postedText;
    if (! statusText.empty() && statusFlag)
        return statusText;
    const int host = hoveredHost.load();
    const int parameter = hoveredParameter.load();
    // The hovered pair is stored without checks, so its range is tested here before it indexes the
    // help texts.
    if (host >= 0 && host < rackSlotCount && parameter >= 0 && parameter < hoverParameterCount && style.tooltips == 1
        && ! slotExtras[(size_t) host].helpTexts[(size_t) parameter].empty())
        return slotExtras[(size_t) host].helpTexts[(size_t) parameter];
    return statusText.empty() ? standingText : statusText;
}

void MotherModuleAPI::SetStatusText (const std::string& text, bool flag)
{
    const std::scoped_lock lock (textMutex);
    statusText = text;
    statusFlag = flag;
}

void MotherModuleAPI::PostStatusText (const std::string& text)
{
    const std::scoped_lock lock (textMutex);
    postedText = text;
    // The deadline is kept in milliseconds on the same clock that GetStatusText compares with. A
    // new post replaces both the text and the deadline of the one before.
    postedUntil = juce::Time::getMillisecondCounterHiRes() + 1000.0 * postedTextSeconds;
}

void MotherModuleAPI::SetStandingStatusText (const std::string& text)
{
    const std::scoped_lock lock (textMutex);
    standingText = text;
}

std::string MotherModuleAPI::GetAudioDeviceProblem()
{
    const std::scoped_lock lock (textMutex);
    return audioDeviceProblem;
}

void MotherModuleAPI::SetAudioDeviceProblem (const std::string& text)
{
    const std::scoped_lock lock (textMutex);
    audioDeviceProblem = text;
}

bool MotherModuleAPI::RackChangedSinceSaved()
{
    return owner->RackChangedSinceSaved();
}

void MotherModuleAPI::SetParameterHelpText (int host, int index, const std::string& text)
{
    if (host < 0 || host >= rackSlotCount || index < 0 || index >= helpTextCount)
        return;
    const std::scoped_lock lock (textMutex);
    slotExtras[(size_t) host].helpTexts[(size_t) index] = text;
}

ModulationSource* MotherModuleAPI::GetParameterSources (int host)
{
    // Parameter 0 is the first record of the array, so callers can index on from this address, as
    // StoreParameterDefaults does.
    return UiSource (host, 0);
}

ModulationSource* MotherModuleAPI::GetAlternateParameterSources (int host)
{
    if (! IsSlot (host) || Player() == nullptr)
        return nullptr;
    auto* table = Player()->GetSourceTable (host);
    return table != nullptr ? table->audioSide : nullptr;
}

// Takes the slot's present settings as the ones ResetParameter goes back to.
void MotherModuleAPI::StoreParameterDefaults (int host)
{
    auto* sources = GetParameterSources (host);
    if (sources == nullptr)
        return;
    auto& defaults = slotExtras[(size_t) host].defaults;
    // Cables are skipped and the earlier default stays. A default must not be a cable, or
    // resetting a cabled knob would only put a cable back.
    for (int32_t i = 0; i < sourceCount; ++i)
        if (sources[i].kind != ModulationSource::Cable)
            defaults[(size_t) i] = sources[i];
}

// A knob never set answers with defaultParameterState, while a host or parameter out of range
// answers 0.
int32_t MotherModuleAPI::GetParameterState (int host, int parameter)
{
    if (! IsSlot (host) || ! IsParameter (parameter))
        return 0;
    return slotExtras[(size_t) host].states[(size_t) parameter];
}

void MotherModuleAPI::SetParameterState (int host, int parameter, int value)
{
    if (IsSlot (host) && IsParameter (parameter))
        slotExtras[(size_t) host].states[(size_t) parameter] = value;
}

// Every parameter is searched, not only the first twenty: a cable the API accepted must be found again to be saved.
bool MotherModuleAPI::GetCableSource (const ModulationSource* record, int& host, int& parameter)
{
    if (record == nullptr || record->kind != ModulationSource::Cable)
        return false;
    // The record's target is compared by address with the user interface side of the slots from 1
    // up. A target in slot 0 is not found and gives false.
    for (int h = 1; h < slotCount; ++h)
        for (int p = 0; p < cableParameterCount; ++p)
            if (UiSource (h, p) == record->target)
            {
                host = h;
                parameter = p;
                return true;
            }
    return false;
}

// Asks the opposite of GetCableSource: whether some knob in the slots from 1 up follows this
// source through a cable.
bool MotherModuleAPI::IsCableTarget (const ModulationSource* source)
{
    if (source == nullptr)
        return false;
    for (int h = 1; h < slotCount; ++h)
        for (int p = 0; p < cableParameterCount; ++p)
            if (const auto* record = UiSource (h, p);
                record != nullptr && record->kind == ModulationSource::Cable && record->target == source)
                return true;
    return false;
}

// Undoes one thing per call. A cabled knob gets its own default back; otherwise the first cable
// found following this knob is removed, and the knob itself keeps its value. Only a knob with
// neither goes back to its default. With two cables following a knob, the first two accepted calls
// remove one each and the third resets the knob.
void MotherModuleAPI::ResetParameter (int host, int parameter)
{
    auto* target = UiSource (host, parameter);
    if (host == 0 || target == nullptr)
        return;

    if (target->kind == ModulationSource::Cable)
    {
        StoreSourceIfAcyclic (host, parameter, slotExtras[(size_t) host].defaults[(size_t) parameter]);
        return;
    }
    for (int h = 1; h < slotCount; ++h)
        for (int p = 0; p < cableParameterCount; ++p)
            if (const auto* record = UiSource (h, p);
                record != nullptr && record->kind == ModulationSource::Cable && record->target == target)
            {
                StoreSourceIfAcyclic (h, p, slotExtras[(size_t) h].defaults[(size_t) p]);
                return;
            }
    // No cable is involved here, yet the default goes through the same checked store, which also
    // does the locking and publishing.
    StoreSourceIfAcyclic (host, parameter, slotExtras[(size_t) host].defaults[(size_t) parameter]);
}

// The cable is stored in the knob that follows and points at the knob it follows. It replaces
// whatever that knob held, which ResetParameter can bring back from the defaults.
bool MotherModuleAPI::ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter)
{
    if (! IsSlot (sourceHost) || ! IsParameter (sourceParameter) || ! IsSlot (targetHost)
        || ! IsParameter (targetParameter))
        return false;
    if (sourceHost == targetHost && sourceParameter == targetParameter)
        return false;

    int fromHost = sourceHost, fromParameter = sourceParameter, intoHost = targetHost, intoParameter = targetParameter;
    // Slot 32 as the target turns the cable round, so its knob is followed instead of following.
    // ConnectCable (4, 2, 32, 7) stores a cable in knob (4, 2) that follows (32, 7).
    if (targetHost == 32)
    {
        fromHost = 32;
        fromParameter = targetParameter;
        intoHost = sourceHost;
        intoParameter = sourceParameter;
    }
    else if (sourceHost == 26 && targetHost == 26 && (sourceParameter > 2 || targetParameter > 2))
    {
        // Two knobs inside slot 26 can be joined only when both parameters are 0 to 2; a cable
        // from 1 to 5 is refused.
        return false;
    }

    auto* from = UiSource (fromHost, fromParameter);
    if (from == nullptr || (fromHost == intoHost && fromParameter == intoParameter))
        return false;

    ModulationSource cable;
    cable.kind = ModulationSource::Cable;
    // The address is what the searches in this class compare; the host and parameter below name
    // the same knob by number.
    cable.target = from;
    cable.cableHost = fromHost;
    cable.cableParameter = fromParameter;
    return StoreSourceIfAcyclic (intoHost, intoParameter, cable);
}

// Walks from every knob in the tables, since a single edit can close a loop that runs through
// knobs far from the one changed.
bool MotherModuleAPI::AllSourcesAcyclic() const
{
    std::vector<const ModulationSource*> visited;
    for (int h = 0; h < slotCount; ++h)
        for (int i = 0; i < sourceCount; ++i)
            if (const auto* source = UiSource (h, i))
            {
                // The visited list belongs to one starting knob. Left uncleared, a knob reached
                // from two different starts could be taken for a loop.
                visited.clear();
                if (! CheckSourceAcyclic (source, visited))
                    return false;
            }
    return true;
}

bool MotherModuleAPI::CablesAreAcyclic()
{
    return AllSourcesAcyclic();
}

// The message thread must not wait for the player mutex: a loader may hold it while it waits for the message thread.
// There the edit is refused when the mutex is busy, and the user simply tries again.
bool MotherModuleAPI::StoreSourceIfAcyclic (int host, int parameter, const ModulationSource& source)
{
    auto* player = Player();
    auto* target = UiSource (host, parameter);
    if (player == nullptr || target == nullptr)
        return false;

    // Decides between trying and waiting for the locks below; both are created unlocked so that
    // either way is open.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    std::unique_lock<RecursivePriorityMutex> playerLock (player->playerMutex, std::defer_lock);
    std::unique_lock<RecursivePriorityMutex> editLock (player->GetSourceEditMutex(), std::defer_lock);
    if (onMessageThread)
    {
        // When the second try fails, the return releases the first mutex through its lock object,
        // so a refused edit leaves nothing held.
        if (! playerLock.try_lock() || ! editLock.try_lock())
            return false;
    }
    else
    {
        // The player mutex comes before the edit mutex, as in the branch above. Code that takes
        // both must keep this order, or two threads could each wait for the other.
        playerLock.lock();
        editLock.lock();
    }

    // The check reads the live table, so the new record has to be stored before it can be judged.
    // If A follows B and B is now made to follow A, the walk finds the loop, B gets its old record
    // back and the caller gets false.
    const ModulationSource old = *target;
    *target = source;
    if (! AllSourcesAcyclic())
    {
        *target = old;
        return false;
    }
    // Published only after the check has passed and while both mutexes are held, so a loop that is
    // about to be taken back is not handed on.
    player->PublishSources();
    return true;
}

//==============================================================================
ModuleAPI* MotherModuleAPI::CreateModuleAPI()
{
    // The interface object is new for each call and nothing here keeps it, so the caller has to
    // see to its deletion. It is tied to host 0.
    return new SecretModuleAPI (*this, 0);
}

ModuleAPI* MotherModuleAPI::CreateSlotAPI (PluginHostID hostId)
{
    return new SecretModuleAPI (*this, hostId);
}

// Sends the text three ways: to the log whatever the verbosity, to the one place TakeMessage
// empties, and to the status line for a limited time. A second message before TakeMessage replaces
// the first there.
void MotherModuleAPI::ShowMessage (const std::string& text)
{
    Log (text, true);
    {
        const std::scoped_lock lock (textMutex);
        pendingModuleMessage = text;
    }
    // PostStatusText locks textMutex itself, so the block above has to release it first.
    PostStatusText (text);
}

std::string MotherModuleAPI::TakeMessage()
{
    const std::scoped_lock lock (textMutex);
    // Taking and emptying happen under one lock, so a message is handed out once; an empty text
    // means there was none.
    return std::exchange (pendingModuleMessage, {});
}

std::string MotherModuleAPI::GetLoadErrorText()
{
    const std::scoped_lock lock (textMutex);
    return loadErrorText;
}

void MotherModuleAPI::SetLoadErrorText (const std::string& text)
{
    const std::scoped_lock lock (textMutex);
    loadErrorText = text;
}

std::string MotherModuleAPI::GetSetting (const std::string& key)
{
    return owner->GetSetting (key);
}

void MotherModuleAPI::SetSetting (const std::string& key, const std::string& value)
{
    owner->SetSetting (key, value);
}

void MotherModuleAPI::Log (const std::string& text, bool force)
{
    // Unforced text passes only at verbosity 1, not at higher values.
    if (text.empty() || (! force && logVerbosity.load() != 1))
        return;
    WriteLogLine (text, false);
}

// Ignores the verbosity. The text goes to the character ring like other log text and also to the
// lines kept for the file.
void MotherModuleAPI::LogToFile (std::string_view text)
{
    if (! text.empty())
        WriteLogLine (text, true);
}

void MotherModuleAPI::WriteLogLine (std::string_view text, bool forFile)
{
    // Writers take turns so one call's text stays whole; a writer never waits long, it drops its text instead.
    int attempts = 0;
    // Acquire pairs with the release that clears the flag at the end, so the next writer sees the
    // ring as the last one left it.
    while (logFifo.writing.test_and_set (std::memory_order_acquire))
    {
        if (++attempts >= writerAttempts)
        {
            // Lost texts are counted, not just forgotten; the count is of whole texts, not
            // characters.
            droppedLogTexts.fetch_add (1);
            return;
        }
        std::this_thread::yield();
    }
    for (const char c : text)
        LogFifoWrite (c);
    LogFifoWrite ('\n');
    // Pushed while the flag is still held, so the file lines keep the same order as the texts in
    // the ring.
    if (forFile)
        logFileLines.PushDropOldest (text);
    logFifo.writing.clear (std::memory_order_release);
}

// Must be called with the writing flag held: that leaves one writer at a time, so the write index
// can be read relaxed. The reader takes no lock and is kept apart through the read index alone.
void MotherModuleAPI::LogFifoWrite (char c)
{
    const int32_t write = logFifo.write.load (std::memory_order_relaxed);
    for (;;)
    {
        int32_t read = logFifo.read.load (std::memory_order_acquire);
        // The characters waiting, with wrap-around. With a capacity of 8, write 2 and read 6 give
        // (2 - 6 + 8) % 8 = 4.
        const int32_t ready = (write - read + logCapacity) % logCapacity;
        // One place stays unused, because equal indices already mean empty. At a capacity of 8 the
        // ring is full with 7 characters waiting, as 8 - 7 is less than 2.
        if (logCapacity - ready >= 2)
            break;
        // Full: the oldest character goes. The reader may move it at the same moment; one of the two wins.
        logFifo.read.compare_exchange_strong (read, (read + 1) % logCapacity, std::memory_order_acq_rel);
    }
    logFifo.characters[(size_t) write].store (c, std::memory_order_relaxed);
    // The release makes the character stored above visible to a reader that acquires this index;
    // moving the index first could show it an old character.
    logFifo.write.store ((write + 1) % logCapacity, std::memory_order_release);
}

bool MotherModuleAPI::ReadLogCharacter (char& out)
{
    for (;;)
    {
        int32_t read = logFifo.read.load (std::memory_order_acquire);
        const int32_t write = logFifo.write.load (std::memory_order_acquire);
        if (read == write)
            return false;
        // The character is copied before the read index moves, because after that the writer may
        // reuse its place.
        const char c = logFifo.characters[(size_t) read].load (std::memory_order_relaxed);
        // Fails when the writer has dropped this character in the meantime. The copy is then
        // thrown away and the loop starts again from the new read index.
        if (logFifo.read.compare_exchange_strong (read, (read + 1) % logCapacity, std::memory_order_acq_rel))
        {
            out = c;
            return true;
        }
    }
}

// The share of time the slots used since the previous call: 3 ms of slot time over 10 ms gives
// 0.3. Each call starts a new span, so how often it is called sets how smooth the figure is.
float MotherModuleAPI::GetCpuLoad()
{
    const uint64_t now = ClockTicks();
    auto* player = Player();
    double sum = 0.0;
    if (player != nullptr)
        for (int32_t host = 0; host < rackSlotCount; ++host)
            sum += player->TakeSlotTime (host);
    const double elapsed = TicksToMilliseconds (now - cpuLoadTicks);
    cpuLoadTicks = now;
    // Two calls within one clock tick would divide by zero, so they answer 0.
    return elapsed > 0.0 ? (float) (sum / elapsed) : 0.0f;
}

bool MotherModuleAPI::IsImportableFile (const std::string& fileName)
{
    const auto dot = fileName.find_last_of ('.');
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr (dot + 1);
    // Without a dot, or with nothing after it, the whole name is looked up, so a bare extension
    // can be passed too. "Take.WAV" is looked up as "wav", which requires the list to be in lower
    // case and without dots.
    if (extension.empty())
        extension = fileName;
    const auto lower = TextFromUtf8 (extension).toLowerCase().toStdString();
    return ! lower.empty()
           && std::find (importableExtensions.begin(), importableExtensions.end(), lower) != importableExtensions.end();
}

std::string MotherModuleAPI::GetBookmarkPath (const std::string& name)
{
    return MakeBookmarkPath (productInfo.productName, HostWrapperName (owner->GetHostWrapperType()), name);
}

std::string MotherModuleAPI::GetPatchesFolder()
{
    // A location chosen earlier wins if it still yields a path; otherwise the folder in the data
    // folder is used, with the slash added here.
    if (auto location = CreateResourceLocation ("patches", true))
        if (auto path = location->GetPath(); ! path.empty())
            return path;
    return ResolveDataFolder ("Patches") + "/";
}

std::unique_ptr<ResourceLocation> MotherModuleAPI::CreateResourceLocation (const std::string& name, bool)
{
    // The leading colons pick the free function; without them the name would find this member
    // first.
    return ::CreateResourceLocation (GetBookmarkPath ({}), name, ResolveDataFolder ("Patches"));
}

bool MotherModuleAPI::SaveResourceLocation (const std::string& name, const juce::URL& location)
{
    // What is stored is a local file, so an address of another kind is refused before anything is
    // written.
    if (! location.isLocalFile())
        return false;
    return ::SaveResourceLocation (GetBookmarkPath ({}), name, location.getLocalFile());
}

// The block size is the engine's fixed one and is filled in even without an engine; the rate is
// then 0. The answer turns true once the engine's block counter is no longer negative.
bool MotherModuleAPI::GetAudioFormat (int& rate, int& blockSize)
{
    auto* engine = Engine();
    rate = engine != nullptr ? engine->processingSampleRate.load() : 0;
    blockSize = EngineControl::blockSize;
    return engine != nullptr && engine->GetBlockCounter() >= 0;
}

// These are the host's own block size and the samples buffered on average, not the fixed block
// size that GetAudioFormat reports.
void MotherModuleAPI::GetHostBufferInfo (int& hostBlockSize, int& bufferedSamples)
{
    auto* engine = Engine();
    hostBlockSize = engine != nullptr ? engine->hostBlockSize.load() : 0;
    bufferedSamples = engine != nullptr ? engine->averageBufferedSamples.load() : 0;
}

int32_t MotherModuleAPI::GetLargestHostBlock()
{
    auto* engine = Engine();
    return engine != nullptr ? engine->largestHostBlock.load() : 0;
}

int MotherModuleAPI::GetHostSampleRate()
{
    auto* engine = Engine();
    return engine != nullptr ? engine->hostSampleRate.load() : 0;
}

const std::string* MotherModuleAPI::GetPatchName()
{
    return owner->GetPatchNameAddress();
}

void MotherModuleAPI::ReadCurrentPatch (CurrentPatch& out)
{
    owner->ReadPatchRecord (out);
}

void MotherModuleAPI::SetShownHostId (int32_t hostId)
{
    owner->SetShownHostId (hostId);
}

void MotherModuleAPI::MoveModule (int moduleHostId, int siblingHostId, int position)
{
    // Only queued here: the rack is unchanged when this returns, and the ids are looked at when
    // the command runs.
    owner->PostCommand (std::make_unique<TavrelInterface::MovePluginCommand> (moduleHostId, siblingHostId, position));
}

void MotherModuleAPI::LoadPlugin (RackLayoutNode* target, int kind, const std::string& name)
{
    if (kind != 6 || target == nullptr)
        return;
    // Only a bare prefix matches and asks the user for a file. "Nam:" opens the dialog, while
    // "Nam:" followed by more text goes on below as a complete module name.
    for (const char* prefix : { "Nam:", "Reverb:", "Tuning:", "Backing:", "Sampler:", "Cabinet:", "Lua:" })
        if (name == prefix)
        {
            owner->PostCommand (TavrelInterface::LoadPluginCommand::ForResource (target, prefix));
            return;
        }
    owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> (target, TextFromUtf8 (name)));
}

void MotherModuleAPI::LoadPluginAt (int32_t chain, int32_t slot, int kind, const std::string& description)
{
    // Takes numbers instead of a node, so no pointer into the layout has to outlive the wait in
    // the queue. AtPlace deals with bare prefixes itself, which is why they are not tested here.
    if (kind == 6)
        owner->PostCommand (TavrelInterface::LoadPluginCommand::AtPlace (chain, slot, TextFromUtf8 (description)));
}

// The answer tells whether a scan is running. The text always comes back empty, and the count is
// the number of catalogue plug-ins so far.
bool MotherModuleAPI::GetPluginScanStatus (std::string& text, int32_t& count)
{
    text.clear();
    count = owner->GetCataloguePluginCount();
    return owner->pluginScanRunning.load();
}

void MotherModuleAPI::ScanForPlugins (const std::string& folderSettingKey, bool clean)
{
    owner->PostCommand (std::make_unique<TavrelInterface::ScanForPluginsCommand> (clean, folderSettingKey));
}

bool MotherModuleAPI::TakeResourcesChanged()
{
    // Reading and clearing are one step, so a change flagged at the same moment is either reported
    // now or left for the next call.
    return owner->resourcesChanged.exchange (false);
}

std::vector<RepositoryInfo> MotherModuleAPI::ReadRepositories()
{
    std::vector<RepositoryInfo> repositories;
    ReadRepositoryList (RepositoryListFile(), repositories);
    return repositories;
}

std::shared_ptr<RepositoryDownload> MotherModuleAPI::StartRepositoryDownload (const std::string& address)
{
    return owner->StartRepositoryDownload (address);
}

std::vector<std::shared_ptr<RepositoryDownload>> MotherModuleAPI::GetRepositoryDownloads()
{
    // The lock is held until the list has been copied. The shared pointers in the copy keep the
    // downloads alive even if the owner's list changes afterwards.
    const juce::ScopedLock lock (owner->repositoryDownloadLock);
    return owner->repositoryDownloads;
}

bool MotherModuleAPI::IsCommandQueueIdle()
{
    return owner->IsCommandQueueIdle();
}

void MotherModuleAPI::AbortPluginScan()
{
    Log ("Abort plugin scanning", true);
    // Only raises the request and returns; GetPluginScanStatus tells when the scan has really
    // ended.
    owner->pluginScanAbortRequested.store (true);
}

void MotherModuleAPI::DiscoverResources()
{
    owner->DiscoverResources();
}

std::vector<std::string> MotherModuleAPI::GetResourceList (const std::string& kind)
{
    return owner->GetResourceList (kind);
}

void MotherModuleAPI::SetPatchState (int state)
{
    owner->SetPatchState (state);
}

int32_t MotherModuleAPI::GetPatchState()
{
    return owner->GetPatchRecord().state;
}

int32_t MotherModuleAPI::GetPatchStep()
{
    auto* engine = Engine();
    return engine != nullptr ? engine->pendingPatchStep.load() : 0;
}

//==============================================================================
SlotInfo* MotherModuleAPI::FindSlotInfoByHostId (int host)
{
    auto* player = Player();
    // Id 0 marks a slot without a module, so searching for it would return the first empty slot.
    if (host == 0 || player == nullptr)
        return nullptr;
    for (int32_t slot = 0; slot < rackSlotCount; ++slot)
        if (player->GetSlotInfo (slot).hostId.load() == host)
            return &player->GetSlotInfo (slot);
    return nullptr;
}

SlotInfo* MotherModuleAPI::GetSlotInfo (int slot)
{
    auto* player = Player();
    return player != nullptr && IsSlot (slot) ? &player->GetSlotInfo (slot) : nullptr;
}

// Adds to the map without clearing it, so a caller that reuses one keeps the ids of modules that
// have gone. Empty slots are left out.
void MotherModuleAPI::CollectHostIds (std::map<int, SlotInfo*>& out)
{
    auto* player = Player();
    if (player == nullptr)
        return;
    for (int32_t slot = 0; slot < rackSlotCount; ++slot)
        if (const int id = player->GetSlotInfo (slot).hostId.load(); id != 0)
            out[id] = &player->GetSlotInfo (slot);
}

std::vector<CatalogueItem> MotherModuleAPI::GetPluginList (int category)
{
    std::vector<CatalogueItem> items;
    auto* engine = Engine();
    if (engine == nullptr)
        return items;
    // A category outside 0 to 6 falls back to 1, so 9 gives the same list as 1.
    const auto list = CatalogueListIndex (category >= 0 && category <= 6 ? category : 1);
    for (const auto& description : engine->knownPluginLists[list].getTypes())
        if (description.name.isNotEmpty())
            items.push_back (ItemOf (description));
    return items;
}

bool MotherModuleAPI::FindPlugin (const std::string& displayName, CatalogueItem& out)
{
    auto* engine = Engine();
    if (engine == nullptr)
        return false;
    // The order decides which entry wins when the same display name is in several lists: list 4
    // first, list 3 last. The name must match exactly, and out is left alone when nothing is
    // found.
    for (const int list : { 4, 1, 2, 0, 3 })
        for (const auto& description : engine->knownPluginLists[(size_t) list].getTypes())
            if (description.name.isNotEmpty() && PluginDisplayName (description).toStdString() == displayName)
            {
                out = ItemOf (description);
                return true;
            }
    return false;
}

int32_t MotherModuleAPI::GetBlockCounter()
{
    auto* engine = Engine();
    return engine != nullptr ? engine->timing.blockCounter.load() : 0;
}

void MotherModuleAPI::SetBlockCounter (int value)
{
    if (auto* engine = Engine())
        engine->timing.blockCounter.exchange (value);
    Log (std::to_string (value), true);
}

void MotherModuleAPI::RequestTransport (int request)
{
    // Only one request is held, so a new one replaces any that has not been picked up yet.
    if (auto* engine = Engine())
        engine->transportRequest.exchange (request);
}

void MotherModuleAPI::SetTransportSpeed (bool set, double factor)
{
    // With set false the call changes nothing; it does not bring back a normal speed.
    if (auto* engine = Engine(); engine != nullptr && set)
        engine->transportSpeed.exchange (factor);
}

// Null without a player, so test before locking. The message thread should only try this mutex,
// for the reason given at StoreSourceIfAcyclic.
RecursivePriorityMutex* MotherModuleAPI::GetPlayerMutex()
{
    auto* player = Player();
    return player != nullptr ? &player->playerMutex : nullptr;
}

void MotherModuleAPI::OpenURL (const std::string& address)
{
    const juce::URL url (TextFromUtf8 (address));
    // Only web pages: a module must not make the system open local programs or files.
    if (url.getScheme() == "https" || url.getScheme() == "http")
        url.launchInDefaultBrowser();
}

void MotherModuleAPI::PostInterfaceCommand (int slot, int kind, const std::string& name)
{
    std::unique_ptr<TavrelInterface::Command> command;
    // What slot and name mean depends on the kind, and several kinds use neither. An unknown kind
    // returns from the switch, so no empty command reaches the queue.
    switch (kind)
    {
        case 0: command = std::make_unique<TavrelInterface::ShowExternalPluginWindowCommand> (slot); break;
        case 1: command = std::make_unique<TavrelInterface::CloseAllExternalVSTWindowsCommand>(); break;
        case 2: command = std::make_unique<TavrelInterface::ClearPatchCommand>(); break;
        case 3: command = std::make_unique<TavrelInterface::LoadPatchCommand> (name); break;
        case 4: command = std::make_unique<TavrelInterface::SavePatchCommand> (name); break;
        case 5: command = std::make_unique<TavrelInterface::HalvekSavePatchCommand>(); break;
        case 8: command = std::make_unique<TavrelInterface::BrowseResourceCommand> (slot, name); break;
        case InterfaceCommandKind::selectWavFile: command = std::make_unique<TavrelInterface::SelectWavCommand> (name); break;
        case InterfaceCommandKind::selectFolder: command = std::make_unique<TavrelInterface::SelectFolderCommand> (name); break;
        case InterfaceCommandKind::reloadModule:
            // Slot 0 is refused along with those out of range, and the player is needed because
            // the slot's present host id is read from it.
            if (slot <= 0 || slot >= RackControl::slotCount || ! owner->HasPlayer())
                return;
            // The module asking now: a slot that holds another by the time the command runs is left alone.
            command = std::make_unique<TavrelInterface::ReloadModuleCommand> (
                slot, owner->GetPlayer().GetSlotInfo (slot).hostId.load());
            break;
        default: return;
    }
    owner->PostCommand (std::move (command));
}

//==============================================================================
int32_t MotherModuleAPI::AddImage (ImageEntry entry)
{
    const std::scoped_lock lock (textMutex);
    images.push_back (std::move (entry));
    // The new entry's index, read under the same lock as the insertion so that another thread's
    // image cannot shift it. The first image gets 1.
    return (int32_t) images.size() - 1;
}

int32_t MotherModuleAPI::GetImageCount() const
{
    const std::scoped_lock lock (textMutex);
    return (int32_t) images.size();
}

// The id and the sprite change under one lock, so a reader never pairs one target's id with
// another's sprite.
void MotherModuleAPI::SetHoverTarget (int id, const Sprite& sprite)
{
    const std::scoped_lock lock (textMutex);
    hoverId = id;
    hoverTarget = sprite;
}

bool MotherModuleAPI::GetHoverTarget (int& id, Sprite& sprite)
{
    const std::scoped_lock lock (textMutex);
    // A sprite without a texture stands for no target, so setting one clears the hover; id and
    // sprite are then left untouched.
    if (hoverTarget.texture == nullptr)
        return false;
    id = hoverId;
    sprite = hoverTarget;
    return true;
}

SlotInfo* MotherModuleAPI::SetSlotColour (int slot, uint32_t colour)
{
    auto* info = GetSlotInfo (slot);
    if (info != nullptr)
        info->panelSize.colour = colour;
    return info;
}

SkelmorQueue* MotherModuleAPI::CreateQueue (int count)
{
    // Counts below 2, including zero and negative ones, become 1. The queue is not kept here, so
    // it is the caller's to delete.
    return new JuceSkelmorQueue (count < 2 ? 1 : count);
}

void MotherModuleAPI::SetStringChannel (int string, int channel)
{
    // The casts turn negative numbers into huge ones, so one comparison tests both ends: string -1
    // fails the test against 6. Channels 0 to 7 are accepted, and other values leave the old
    // setting.
    if ((unsigned) string < 6u && (unsigned) channel <= 7u)
        stringChannels[(size_t) string].store (channel);
}

int32_t MotherModuleAPI::GetStringChannel (int string)
{
    return (unsigned) string < 6u ? stringChannels[(size_t) string].load() : 0;
}

void MotherModuleAPI::SetStringGate (int string, float gate)
{
    // A gate that is not a number fails both comparisons and is ignored like one out of range.
    if ((unsigned) string < 6u && gate >= 0.0f && gate <= 1.0f)
        stringGates[(size_t) string].store (gate);
}

float MotherModuleAPI::GetStringGate (int string)
{
    return (unsigned) string < 6u ? stringGates[(size_t) string].load() : 0.0f;
}

// A note outside the tuning range is ignored, not moved to the nearest limit, so the string keeps
// its tuning.
void MotherModuleAPI::SetStringTuning (int string, int note)
{
    if (auto* player = Player(); player != nullptr && (unsigned) string < 6u && note >= Preferences::lowestTuning
                                                     && note <= Preferences::highestTuning)
        player->stringTuning[(size_t) string].exchange (note);
}

int32_t MotherModuleAPI::GetStringTuning (int string)
{
    auto* player = Player();
    if (player == nullptr || (unsigned) string >= 6u)
        return 0;
    // Reading clamps, so callers get a note in range whatever the player holds. The 0 above stands
    // for no player or no such string.
    return std::clamp (player->stringTuning[(size_t) string].load(), Preferences::lowestTuning, Preferences::highestTuning);
}

void MotherModuleAPI::SetInputChannel (int selection)
{
    if (auto* player = Player())
        player->inputChannel.exchange (selection);
}

void MotherModuleAPI::CopyInputAudio (MonoBuffer* destination)
{
    auto* player = Player();
    if (destination == nullptr || player == nullptr)
        return;
    // The length comes from the player's buffer alone, so the destination must have room for as
    // many samples.
    std::copy (std::begin (player->GetInputCopy().samples), std::end (player->GetInputCopy().samples),
               destination->samples);
}

const RackLayoutNode* MotherModuleAPI::GetRackLayout()
{
    auto* player = Player();
    // This is the player's own live tree, not a copy: the caller must not delete it, nor keep node
    // pointers once the layout may have been replaced.
    return player != nullptr ? &player->GetLayoutRoot() : nullptr;
}
