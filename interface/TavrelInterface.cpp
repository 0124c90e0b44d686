#include "interface/TavrelInterface.h"

#include "shell/platform/LinuxPlatform.h"
#include "shell/player/HalvekAmpWiring.h"

TavrelInterface::TavrelInterface (ProductInfo productInfo) : product (std::move (productInfo))
{
    Log ("Initializing platform");
    engine.SetPlatform (std::make_unique<LinuxPlatform>());
    player = std::make_shared<SkelmorPlayer> (engine, nullptr);
    engine.AddChild (player);
    player->SetOutputStage (std::make_shared<HalvekAmpWiring> (nullptr));
    Log ("Setup Skelmor Engine");
    Log ("Skelmor Engine is ready");
}

TavrelInterface::~TavrelInterface() = default;

void TavrelInterface::Log (const std::string& text, LogLevel)
{
    const std::lock_guard<std::mutex> lock (logMutex);
    logLines.push_back (text);
}

std::vector<std::string> TavrelInterface::GetLogLines() const
{
    const std::lock_guard<std::mutex> lock (logMutex);
    return logLines;
}

std::string TavrelInterface::LoadModuleIntoSlot (const std::string& moduleName, int slot)
{
    if (slot < 0 || slot > 99)
        return "No host";
    return "Unknown module: " + moduleName;
}

std::shared_ptr<const std::vector<uint8_t>> TavrelInterface::CapturePatch()
{
    return nullptr;
}

void TavrelInterface::LoadHostState (const void*, int, const std::string&)
{
}
