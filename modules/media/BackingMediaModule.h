#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/media/MediaModule.h"

struct LoadData;

// "Backing Track" and "Media Player": the file the user picks plays on the beat grid; the play switch ("enable") and
// the file ("file", embedded up to 50,000,000 bytes when asked) go into the patch.
class BackingMediaModule : public MediaModule
{
public:
    static constexpr int64_t embedLimitBytes = 50000000;

    explicit BackingMediaModule (ModuleAPI& moduleApi) : MediaModule (moduleApi) { pickFolderKey = "backingtracks"; }

    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;
    void LoadFile (const std::string& path) override;
};

// "Backing Loop": a backing track whose header offers the tempos at which its file holds whole beats.
class LoopMediaModule final : public BackingMediaModule
{
public:
    explicit LoopMediaModule (ModuleAPI& moduleApi) : BackingMediaModule (moduleApi) {}

    void DrawHeader (const std::string& title) override;
    // "BPM: " and a space and number per tempo candidate; empty without a player.
    std::string TempoLabel() const;
};

class BackingTrackProcessor final : public ModuleHostProcessor
{
public:
    BackingTrackProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    BackingMediaModule& GetMedia() const { return *static_cast<BackingMediaModule*> (module); }
};

class BackingLoopProcessor final : public ModuleHostProcessor
{
public:
    BackingLoopProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    LoopMediaModule& GetMedia() const { return *static_cast<LoopMediaModule*> (module); }
};

// A catalogue entry of a loop file: the node is named by the file's path and plays it; the module's own file stays
// empty.
class LoopFileProcessor final : public ModuleHostProcessor
{
public:
    LoopFileProcessor (ModuleAPI& motherApi, PluginHostID hostId, const juce::String& path);
    LoopMediaModule& GetMedia() const { return *static_cast<LoopMediaModule*> (module); }
};
