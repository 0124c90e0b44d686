#include "shell/player/PluginManager.h"

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"

#include <mutex>
#include <thread>

PluginManager::~PluginManager()
{
    if (owner != nullptr)
        owner->Shutdown();
}

std::shared_ptr<VSTHostProcessor> PluginManager::GetProcessor() const
{
    const std::scoped_lock lock (ownerMutex);
    return owner;
}

SkelmorFrame* PluginManager::Process (AudioBlock& block, const int64_t* timeStamp, int32_t, SkelmorFrame* incoming,
                                      SkelmorFrame* blockFrame)
{
    const BlockScope scope (blockEpoch);
    auto* current = running.load();
    if (current == nullptr)
        return nullptr;

    if (! current->prepared.load())
    {
        metUnprepared.store (true);
        return nullptr;
    }

    auto* result = current->RunSteps (block, incoming, blockFrame);
    if (timeStamp != nullptr)
        current->lastBlockTime.exchange (*timeStamp);
    return result;
}

ProcessorCapabilities PluginManager::QueryCapabilities() const
{
    const auto current = GetProcessor();
    return current != nullptr ? current->GetCapabilities() : ProcessorCapabilities {};
}

void PluginManager::ResetHostStream()
{
    const BlockScope scope (blockEpoch);
    if (auto* current = running.load())
        current->ResetHostStream();
}

std::unique_lock<RecursivePriorityMutex> PluginManager::TryLockProcessor()
{
    return std::unique_lock (ownerMutex, std::try_to_lock);
}

std::shared_ptr<VSTHostProcessor> PluginManager::ExchangeProcessor (std::shared_ptr<VSTHostProcessor> next,
                                                                    bool managerFlag)
{
    const std::scoped_lock lock (ownerMutex);
    flag.store (managerFlag);
    running.store (next.get());
    std::swap (owner, next);
    return next;
}

void PluginManager::AwaitBlockInProgress() const
{
    const uint32_t seen = blockEpoch.load();
    if (seen % 2 != 0)
        while (blockEpoch.load() == seen)
            std::this_thread::yield();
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
    AwaitBlockInProgress();
    if (engine != nullptr)
        engine->RetireProcessor (previous);
    else
        previous->Shutdown();
}
