#pragma once

#include "shell/engine/SkelmorEngine.h"
#include "shell/player/SkelmorPlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The interface controller: owns the engine side of one plug-in instance and serves the processor, the editor and
// the modules. This is its first form, holding the identity, the engine, the log and the busy state the processor
// needs; the player, the command queue and the module services join it as they are built.
class TavrelInterface
{
public:
    struct ProductInfo
    {
        std::string baseProductName;
        std::string productName;
        std::string version;
        juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Undefined;
        int instanceIndex = 0;
        std::string extra;
    };

    enum class LogLevel { Debug, Info, Warning, Error };

    explicit TavrelInterface (ProductInfo product);
    ~TavrelInterface();

    TavrelInterface (const TavrelInterface&) = delete;
    TavrelInterface& operator= (const TavrelInterface&) = delete;

    const ProductInfo& GetProduct() const { return product; }
    SkelmorEngine& GetEngine() { return engine; }
    SkelmorPlayer& GetPlayer() { return *player; }

    void Log (const std::string& text, LogLevel level = LogLevel::Info);
    std::vector<std::string> GetLogLines() const;

    // Loads a built-in module by name into a player slot; answers a status text, empty on success.
    std::string LoadModuleIntoSlot (const std::string& moduleName, int slot);

    // The current patch as the bytes the host stores; null when there is no patch to capture.
    std::shared_ptr<const std::vector<uint8_t>> CapturePatch();
    void LoadHostState (const void* data, int size, const std::string& patchPath);

    void BeginShutdown() { shuttingDown = true; }
    bool IsShuttingDown() const { return shuttingDown; }
    bool IsServicingCommands() const { return servicingCommands; }
    bool IsRunningCommandsSynchronously() const { return runningCommandsSynchronously; }

private:
    ProductInfo product;
    SkelmorEngine engine;
    // Also held by the engine as its child actor; the engine lets go of it when it shuts down.
    std::shared_ptr<SkelmorPlayer> player;
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> servicingCommands { false };
    std::atomic<bool> runningCommandsSynchronously { false };

    mutable std::mutex logMutex;
    std::vector<std::string> logLines;
};
