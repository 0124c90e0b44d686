#pragma once

#include "rack_api/ModulationSource.h"
#include "modules/framework/ScriptedProcessor.h"
#include "modules/framework/VeskModule.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The rack node of a module: it forwards the engine's calls, saving, loading and drawing to its module. Drawing
// holds the module mutex; the audio thread only try-locks it, to let the module observe its output frame.
class ModuleHostProcessor : public ScriptedProcessor
{
public:
    ModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName, const juce::String& processorDescription,
                         PluginHostID hostId);
    ModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName, PluginHostID hostId);
    ~ModuleHostProcessor() override;

    // The processor of a module that lives in an external library. Only a library inside the data folder's
    // "Plugins" folder is opened; a library that cannot be opened, or builds no module, leaves a processor without
    // a module.
    static std::unique_ptr<ModuleHostProcessor> OpenNimbrelModule (ModuleAPI& motherApi, const char* name,
                                                                   const char* libraryPath, PluginHostID hostId,
                                                                   const LoadData* state);

    std::string GetDisplayName() override;
    std::string LoadResource (const std::string& path) override;
    // A prepared processor whose engine rate changes is prepared again at the new rate.
    void Prepare (int sampleRate) override;
    void Shutdown() override;
    void SetState (const void* data, int size) override;
    // The module's own state text, then the block of the knobs it leaves out that moved since the factory built it.
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    // The same without the module's view knobs.
    bool SaveComparableState (ByteBuffer& writer, FileTree* patchArchive) override;
    bool LoadState (const LoadData& state) override;
    // Keeps the knobs as the module was built, then restores the saved knobs the module's own text left out.
    void RestoreFrameworkState (const LoadData& state) override;
    void ResetHostStream() override;
    ProcessorCapabilities GetCapabilities() override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* frame) override;
    SkelmorFrame* ProcessBlock (AudioBlock& block, SkelmorFrame* frame, bool* extra) override;
    void ResetView (RenderLoop* loop) override;
    void Draw (const Sprite& panel, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
               RenderLoop& loop) override;
    PanelSize GetPanelSize (int slot, int columns) override;
    bool HasPluginView (bool asked) override;

    int32_t GetBlockCount() const { return blockCount; }
    int32_t GetHighlightedParameter() const { return highlightedParameter; }

protected:
    void PrepareForBlocks (int sampleRate, int blockSize) override;

    pthread_mutex_t moduleMutex;
    // Blocks that found a module; written only by the audio thread.
    int32_t blockCount = 0;
    // The parameter shown highlighted at the last Draw.
    int32_t highlightedParameter = -1;

private:
    const ModulationSource* BuiltKnobs() const { return knobsBuilt ? builtKnobs.data() : nullptr; }
    bool SaveModuleState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources, bool withViewKnobs);

    // The knobs as the factory built the module; until then (a processor built outside the factory) the framework
    // adds nothing to the module's own state text.
    std::array<ModulationSource, VeskModule::knobCount> builtKnobs {};
    bool knobsBuilt = false;
    std::atomic<int> preparedRate { 0 };
    std::atomic<int> preparedBlockSize { 0 };
};

// A short panel title from a display name: resource prefixes, folders, extensions and ".bookmark" go, and titles
// over 30 bytes keep their last 26 behind "... ".
std::string ShortenPathTitle (const std::string& text);
