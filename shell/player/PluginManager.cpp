#include "shell/player/PluginManager.h"

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"

PluginManager::~PluginManager()
{
    if (auto current = processor.load())
        current->Shutdown();
}

SkelmorFrame* PluginManager::Process (AudioBlock& block, const int64_t* timeStamp, int32_t, SkelmorFrame* incoming,
                                      SkelmorFrame* blockFrame)
{
    const auto current = processor.load();
    if (current == nullptr)
        return nullptr;

    if (! current->prepared.load())
    {
        metUnprepared.store (true);
        return nullptr;
    }

    SkelmorFrame* frame = blockFrame;
    if (incoming != nullptr)
    {
        frame = incoming;
        if (auto* noted = current->ProcessNotes (incoming))
            frame = noted;
    }

    auto* result = current->ProcessBlock (block, frame, nullptr);
    if (timeStamp != nullptr)
        current->lastBlockTime.exchange (*timeStamp);
    return result;
}

ProcessorCapabilities PluginManager::QueryCapabilities() const
{
    const auto current = processor.load();
    return current != nullptr ? current->GetCapabilities() : ProcessorCapabilities {};
}

std::shared_ptr<VSTHostProcessor> PluginManager::ExchangeProcessor (std::shared_ptr<VSTHostProcessor> next,
                                                                    bool managerFlag)
{
    flag.store (managerFlag);
    return processor.exchange (std::move (next));
}

void PluginManager::SetProcessor (std::shared_ptr<VSTHostProcessor> next)
{
    // The slot step never prepares on the audio thread, so a processor is prepared before it goes in.
    if (next != nullptr && ! next->prepared.load() && engine != nullptr)
        next->PrepareModule (engine->processingSampleRate.load(), SkelmorEngine::blockSize);

    const bool hexTracker = next != nullptr && next->IsHexTracker();
    auto previous = ExchangeProcessor (std::move (next), hexTracker);
    if (previous == nullptr)
        return;
    if (engine != nullptr)
        engine->RetireProcessor (previous);
    else
        previous->Shutdown();
}
