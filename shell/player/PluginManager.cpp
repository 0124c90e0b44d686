/*
 * Runs one slot's processor on each audio block and lets other threads swap, query or restart it.
 * Process takes no lock: it reads the raw running pointer and marks its span in blockEpoch, while
 * ownerMutex guards the owning pointer. SetProcessor therefore swaps first, waits for the block in
 * progress and only then retires the old processor. Bad output makes Process raise resetRequested
 * and stay out until ServiceSampleGuard has prepared the processor again.
 */
#include "shell/player/PluginManager.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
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
    // Opened before the pointer is read. Otherwise a swap between the read and the mark would find
    // an even epoch and retire a processor about to run.
    const BlockScope scope (blockEpoch);
    auto* current = running.load();
    if (current == nullptr)
        return nullptr;

    if (! current->prepared.load())
    {
        metUnprepared.store (true);
        return nullptr;
    }

    if (resetRequested.load (std::memory_order_acquire))
    {
        block.Silence();
        return nullptr;
    }
    if (const int32_t replaced = ZeroNonFiniteSamples (block); replaced > 0)
        nonFiniteInputs.fetch_add (replaced, std::memory_order_relaxed);

    auto* result = current->RunSteps (block, incoming, blockFrame);
    if (timeStamp != nullptr)
        current->lastBlockTime.exchange (*timeStamp);

    if (ZeroNonFiniteSamples (block) > 0)
    {
        // What else the processor wrote came from the same broken state.
        block.Silence();
        nonFiniteOutputs.fetch_add (1, std::memory_order_relaxed);
        resetRequested.store (true, std::memory_order_release);
    }
    return result;
}

bool PluginManager::ServiceSampleGuard (ModuleAPI* messages)
{
    const auto current = GetProcessor();
    if (current == nullptr)
        return false;
    const auto say = [&] (const std::string& text) {
        if (messages != nullptr)
            messages->ShowMessage (current->GetDisplayName() + ": " + text);
    };

    bool acted = false;
    // The exchange comes last, so the flag is set only once there is something to report.
    if (nonFiniteInputs.load (std::memory_order_relaxed) > 0 && ! inputReported.exchange (true))
    {
        say ("its input held samples that are not numbers (NaN or infinite); they were played as silence");
        acted = true;
    }
    // The audio thread does not enter the processor while the request stands, so preparing it here meets no
    // block; lowering the request hands it back.
    if (resetRequested.load (std::memory_order_acquire))
    {
        if (engine != nullptr)
            current->PrepareModule (engine->processingSampleRate.load(), SkelmorEngine::blockSize);
        // The count goes on until the processor is exchanged, so the first restart is reported and
        // later ones happen without a message.
        if (nonFiniteOutputs.load (std::memory_order_relaxed) == 1)
            say ("its output turned into samples that are not numbers; it was started over");
        resetRequested.store (false, std::memory_order_release);
        acted = true;
    }
    return acted;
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
    // After the swap next holds the previous processor. Returning it keeps it alive until the
    // caller has waited for the audio thread.
    const std::scoped_lock lock (ownerMutex);
    flag.store (managerFlag);
    running.store (next.get());
    std::swap (owner, next);
    nonFiniteInputs.store (0);
    nonFiniteOutputs.store (0);
    inputReported.store (false);
    resetRequested.store (false);
    return next;
}

void PluginManager::AwaitBlockInProgress() const
{
    const uint32_t seen = blockEpoch.load();
    // At 7 a block is inside, and any other value ends the wait, even 9 when a new block has
    // already begun. At 8 there is nothing to wait for, since later blocks read the new pointer.
    if (seen % 2 != 0)
        while (blockEpoch.load() == seen)
            std::this_thread::yield();
}

void PluginManager::SetProcessor (std::shared_ptr<VSTHostProcessor> next)
{
    // The slot step never prepares on the audio thread, so a processor is prepared before it goes in.
    if (next != nullptr && ! next->prepared.load() && engine != nullptr)
        next->PrepareModule (engine->processingSampleRate.load(), SkelmorEngine::blockSize);

    // Asked before std::move empties next.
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
