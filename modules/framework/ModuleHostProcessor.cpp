/*
 * Sits between the engine and one module: calls are passed on when a module exists and get a
 * neutral answer when there is none. Preparing for blocks stores the rate and block size, which a
 * later rate change builds on. Saving takes the module's own text first, then adds knobs that text
 * left out, measured against a snapshot taken in RestoreFrameworkState. ResetView and Draw hold
 * moduleMutex until they return, while ProcessBlock try-locks it just around ObserveFrame.
 */
#include "modules/framework/ModuleHostProcessor.h"

#include "common/DataFolder.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/IgnoreCase.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/SkelmorModule.h"
#include "state/LoadData.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <exception>
#include <new>

namespace
{
    // Holds the mutex for a scope, so the early returns in ResetView and Draw unlock it too.
    class ModuleLock
    {
    public:
        explicit ModuleLock (pthread_mutex_t& m) : mutex (m) { pthread_mutex_lock (&mutex); }
        ~ModuleLock() { pthread_mutex_unlock (&mutex); }
        ModuleLock (const ModuleLock&) = delete;
        ModuleLock& operator= (const ModuleLock&) = delete;

    private:
        pthread_mutex_t& mutex;
    };

    bool IsPath (const std::string& text) { return ! text.empty() && (text[0] == '/' || text[0] == '~'); }

    // "~" stands for the user's home folder.
    std::string LastPathComponent (const std::string& path)
    {
        return juce::File (TextFromUtf8 (path)).getFileName().toStdString();
    }

    constexpr const char* resourcePrefixes[] = { "Cabinet:", "Reverb:", "Nam:", "Backing:", "Lua:" };
    constexpr size_t maxTitleBytes = 30;
    constexpr size_t keptTitleBytes = 26;
}

ModuleHostProcessor::ModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName,
                                          const juce::String& processorDescription, PluginHostID hostId)
    : ScriptedProcessor (motherApi, processorName, processorDescription, hostId)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    // Recursive, so a thread that already holds the mutex may lock it again without deadlock.
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    // A low-priority thread holding the mutex is raised to the priority of the highest thread
    // waiting for it.
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&moduleMutex, &attributes);
    pthread_mutexattr_destroy (&attributes);

    for (int i = 0; i < 10; ++i)
        motherApi.SetParameterHelpText (hostId, i, {});
}

ModuleHostProcessor::ModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, processorName, processorName, hostId)
{
}

// A module from a library goes back through that library's destroy entry, the counterpart of the
// create entry that built it; others are deleted here.
ModuleHostProcessor::~ModuleHostProcessor()
{
    // The module goes before its library is closed: its destructor may still run library code.
    if (destroyEntry != nullptr)
        destroyEntry (module);
    else
        delete module;
    module = nullptr;
    pthread_mutex_destroy (&moduleMutex);
}

// Each failure on the way returns the processor with a null module, which is why the other methods
// test module before using it.
std::unique_ptr<ModuleHostProcessor> ModuleHostProcessor::OpenNimbrelModule (ModuleAPI& motherApi, const char* name,
                                                                              const char* libraryPath, PluginHostID hostId,
                                                                              const LoadData* state)
{
    auto processor = std::make_unique<ModuleHostProcessor> (motherApi, juce::String::fromUTF8 (name != nullptr ? name : ""),
                                                            "description", hostId);
    processor->library = std::make_unique<NimbrelLibrary>();
    if (libraryPath == nullptr)
        return processor;

    processor->libraryPath = juce::String::fromUTF8 (libraryPath);
    if (! processor->library->Open (libraryPath, ResolveDataFolder ("Plugins")))
        return processor;

    processor->createEntry = reinterpret_cast<CreateEntry> (processor->library->FindSymbol ("CreateNimbrelModule"));
    processor->destroyEntry = reinterpret_cast<DestroyEntry> (processor->library->FindSymbol ("DestroyNimbrelModule"));
    // The saved state is handed over at creation, so the library can build its module from it.
    if (processor->createEntry != nullptr)
        processor->module = processor->createEntry (&processor->moduleApi, state);
    return processor;
}

std::string ModuleHostProcessor::GetDisplayName()
{
    if (module != nullptr)
        if (auto name = module->GetDisplayName(); ! name.empty())
            return name;
    return GetName();
}

// The result is a message text. bad_alloc derives from std::exception, so its clause has to stand
// before the general one to be reached.
std::string ModuleHostProcessor::LoadResource (const std::string& path)
{
    // The loader thread that asks has nobody to pass an exception to: a file too large for memory, or one a reader
    // throws on, fails this load alone.
    try
    {
        return module != nullptr ? module->LoadResource (path) : ScriptedProcessor::LoadResource (path);
    }
    catch (const std::bad_alloc&)
    {
        return "Not enough memory to load " + path;
    }
    catch (const std::exception& failure)
    {
        return "Could not load " + path + ": " + failure.what();
    }
}

// Acts just on a processor that is already prepared, and keeps its block size: one prepared at
// 48000 with 256 samples is prepared again at 44100 with 256. An equal or non-positive rate
// changes nothing.
void ModuleHostProcessor::Prepare (int sampleRate)
{
    if (prepared.load() && sampleRate > 0 && sampleRate != preparedRate.load())
        PrepareModule (sampleRate, preparedBlockSize.load());
}

void ModuleHostProcessor::Shutdown()
{
    if (module != nullptr)
        module->Shutdown();
}

void ModuleHostProcessor::SetState (const void* data, int size)
{
    if (module != nullptr)
        module->LoadBinaryState (data, size);
}

bool ModuleHostProcessor::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    return SaveModuleState (writer, patchArchive, embedResources, true);
}

bool ModuleHostProcessor::SaveComparableState (ByteBuffer& writer, FileTree* patchArchive)
{
    return SaveModuleState (writer, patchArchive, false, false);
}

// The order matters: the bits are cleared, the module's SaveState sets one for each knob it writes
// through WriteModuleParameter, and WriteFrameworkKnobs then skips those. Bits left from an
// earlier save would make knobs go missing from this one.
bool ModuleHostProcessor::SaveModuleState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources,
                                           bool withViewKnobs)
{
    if (module == nullptr)
        return false;
    module->knobsSavedByModule.reset();
    if (! module->SaveState (writer, patchArchive, embedResources))
        return false;
    // A full save leaves no knob out on account of the view; a comparable one passes viewKnobs, so
    // moving such a knob does not make two states differ.
    WriteFrameworkKnobs (*module, writer, BuiltKnobs(),
                         withViewKnobs ? std::bitset<VeskModule::knobCount> {} : module->viewKnobs,
                         module->knobsFromSound);
    return true;
}

bool ModuleHostProcessor::LoadState (const LoadData& state)
{
    if (module == nullptr)
        return false;
    const bool read = module->LoadState (state);
    // The framework call stands left of the || so that it runs even when the module has read its
    // state; the other way round it would be skipped. Before the snapshot exists BuiltKnobs is
    // null and the call reads nothing.
    return ReadFrameworkKnobs (*module, state.state, BuiltKnobs()) || read;
}

void ModuleHostProcessor::RestoreFrameworkState (const LoadData& state)
{
    if (module == nullptr || module->sources == nullptr)
        return;
    // The snapshot has to be taken before the saved knobs are read. Taken afterwards, it would
    // hold the restored values, and the next save would see those knobs as unmoved and drop them.
    std::copy (module->sources, module->sources + VeskModule::knobCount, builtKnobs.begin());
    knobsBuilt = true;
    ReadFrameworkKnobs (*module, state.state, BuiltKnobs());
}

void ModuleHostProcessor::ResetHostStream()
{
    // The cast gives null both for a module without this interface and for no module at all.
    if (auto* listener = dynamic_cast<HostStreamReset*> (module))
        listener->ResetHostStream();
}

ProcessorCapabilities ModuleHostProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities;
    if (module != nullptr)
    {
        capabilities.noteClass = module->IsNoteEffect() ? 2 : 0;
        capabilities.audioClass = module->IsBeforeInstrument() ? 2 : 0;
    }
    return capabilities;
}

// Without a module the result is a null frame, unlike ProcessBlock, which hands its frame on
// unchanged.
SkelmorFrame* ModuleHostProcessor::ProcessNotes (SkelmorFrame* frame)
{
    return module != nullptr ? module->ProcessNotes (frame) : nullptr;
}

SkelmorFrame* ModuleHostProcessor::ProcessBlock (AudioBlock& block, SkelmorFrame* frame, bool* extra)
{
    if (module == nullptr)
        return frame;

    // With no frame the module is not called, but the block still counts, and a channel count of
    // -1 marks that there was no signal.
    if (frame == nullptr)
    {
        module->channelCount.store (-1);
        ++blockCount;
        return nullptr;
    }

    auto* out = module->ProcessBlock (&block, frame, extra);
    // Read after the module has run, so the count follows the layout as the module left it in the
    // block.
    module->channelCount.exchange (AudioBlock::ChannelCount (block.layout));

    // While the face is being drawn the observation waits for the next block; the audio thread never waits.
    if (out != nullptr && pthread_mutex_trylock (&moduleMutex) == 0)
    {
        module->ObserveFrame (out);
        pthread_mutex_unlock (&moduleMutex);
    }

    ++blockCount;
    return out;
}

void ModuleHostProcessor::ResetView (RenderLoop* loop)
{
    const ModuleLock lock (moduleMutex);
    if (module == nullptr)
        return;

    module->renderLoop = loop;
    // Makes the next Draw find every knob changed.
    for (auto& cached : module->cachedSources)
        cached.value = -0.42f;
    auto title = GetDisplayName();
    if (IsPath (title))
        title = LastPathComponent (title);
    title = ShortenPathTitle (title);
    // Shortening leaves no slash, but a title can still start with '~': "Nam:~" becomes "~", which
    // is then replaced by the home folder's own name.
    if (IsPath (title))
        title = LastPathComponent (title);
    module->DrawHeader (title);
}

// The mutex is held until the end, so blocks processed meanwhile skip ObserveFrame and the
// module's face does not change under the drawing code.
void ModuleHostProcessor::Draw (const Sprite& panel, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                                RenderLoop& loop)
{
    const ModuleLock lock (moduleMutex);
    if (module == nullptr)
        return;

    module->renderLoop = &loop;
    if (module->IsHidden (panel, mouse, keys))
        return;

    module->DrawOverlay (extra, mouse, loop);
    module->DrawPanel (panel, mouse, keys, loop);

    // The loop's first frame draws all the parameters, whether or not they changed.
    const bool full = loop.GetFrameCount() == 1;
    int host = 0;
    int hovered = -1;
    // A parameter hovered on another node has an index too; without the host test the same index
    // would light up here.
    if (! module->api->GetHoveredParameter (host, hovered) || host != module->api->GetHostId())
        hovered = -1;

    for (int i = 0; i < SkelmorModule::parameterTextureCount; ++i)
    {
        auto* texture = module->parameterTextures[i];
        // The textures are filled from index 0 without gaps, so the first null one ends the list.
        if (texture == nullptr)
            break;
        // The last test is true for the knob that gains the highlight and for the one that loses
        // it: when the pointer goes from 2 to 5, both 2 and 5 are redrawn and the rest stay.
        if (full || module->ParameterChanged (i) || (i == hovered) != (i == highlightedParameter))
        {
            texture->Clear();
            module->DrawParameter (i, texture, i == hovered);
            // Remembers what has just been drawn, so that an unmoved knob is not drawn again in
            // the next frame.
            if (module->sources != nullptr)
                module->cachedSources[i] = module->sources[i];
        }
    }
    // Set after the loop, because the test inside compares with the highlight of the previous
    // Draw.
    highlightedParameter = hovered;
}

PanelSize ModuleHostProcessor::GetPanelSize (int slot, int columns)
{
    if (module != nullptr)
        return module->GetPanelSize (slot, columns);
    PanelSize size;
    size.width = 0.0f;
    return size;
}

void ModuleHostProcessor::PrepareForBlocks (int sampleRate, int blockSize)
{
    if (module != nullptr)
        module->Prepare (false, sampleRate, blockSize);
    // The flag comes last: a thread that sees prepared as true in Prepare also finds the rate and
    // block size stored here.
    preparedRate.store (sampleRate);
    preparedBlockSize.store (blockSize);
    prepared.store (true);
}

bool ModuleHostProcessor::HasPluginView (bool asked)
{
    return module != nullptr ? module->HasPluginView (asked) : ! asked;
}

// Each call strips one thing and recurses on the rest: "Cabinet:rooms/Hall.wav" becomes
// "rooms/Hall.wav", then "Hall.wav", then "Hall". The bookmark ending is tested first, so the name
// in front of it goes through the same steps.
std::string ShortenPathTitle (const std::string& text)
{
    static const std::string bookmark = ".bookmark";

    std::string result;
    const auto* prefix = std::find_if (std::begin (resourcePrefixes), std::end (resourcePrefixes),
                                       [&text] (const char* p) { return StartsWithIgnoreCase (text, p); });
    if (EndsWithIgnoreCase (text, bookmark))
        result = ShortenPathTitle (text.substr (0, text.size() - bookmark.size()));
    else if (prefix != std::end (resourcePrefixes))
        result = ShortenPathTitle (text.substr (std::string (*prefix).size()));
    else if (const auto slash = text.find ('/'); slash != std::string::npos)
        result = ShortenPathTitle (text.substr (slash + 1));
    else
        result = text;

    // Cuts at the first dot, not the last: "Lead.v2.wav" becomes "Lead".
    if (const auto dot = result.find ('.'); dot != std::string::npos)
        result.erase (dot);
    if (result.size() > maxTitleBytes)
        result = "... " + result.substr (result.size() - keptTitleBytes);
    return result;
}
