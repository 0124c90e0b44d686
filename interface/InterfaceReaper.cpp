#include "interface/InterfaceReaper.h"

#include "interface/MessageThreadWorker.h"
#include "interface/TavrelInterface.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace
{
    // A plug-in host may unload the module once its last instance is gone: a worker still running in it would crash.
    void KeepThisModuleLoaded()
    {
        Dl_info info {};
        if (::dladdr (reinterpret_cast<void*> (&KeepThisModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
            ::dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }

    // Reachable for the rest of the process, so that a kept rack counts as kept, not leaked.
    void Keep (std::shared_ptr<void> owner)
    {
        static std::mutex mutex;
        static auto* kept = new std::vector<std::shared_ptr<void>>();
        const std::scoped_lock lock (mutex);
        kept->push_back (std::move (owner));
    }
}

InterfaceReaper::InterfaceReaper (std::shared_ptr<void> ownerToDelete, TavrelInterface& interfaceToStop)
    : owner (std::move (ownerToDelete)), tavrel (interfaceToStop)
{
}

InterfaceReaper::~InterfaceReaper()
{
    stopTimer();
    // Deleted at shut-down before its workers ended: no message loop is left to wait with.
    DisposeNow (std::move (owner), tavrel);
}

void InterfaceReaper::Dispose (std::shared_ptr<void> owner, TavrelInterface& tavrel)
{
    tavrel.BeginShutdown();
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool loopRuns = messageManager != nullptr && ! messageManager->hasStopMessageBeenSent();
    if (loopRuns && (! messageManager->isThisTheMessageThread() || IsBusy (tavrel)))
    {
        auto* reaper = new InterfaceReaper (std::move (owner), tavrel);
        reaper->startTimer (10);
        return;
    }
    DisposeNow (std::move (owner), tavrel);
}

void InterfaceReaper::DisposeNow (std::shared_ptr<void> owner, TavrelInterface& tavrel)
{
    if (tavrel.WaitForWorkers (tavrel.workerStopBound))
    {
        owner.reset();
        return;
    }
    tavrel.Log ("Shut-down: a worker did not stop within "
                    + juce::String (std::chrono::duration<double> (tavrel.workerStopBound).count())
                    + " s; the rack stays until it ends",
                false);
    // What the interface's deletion would have written.
    tavrel.WritePreferences();
    KeepThisModuleLoaded();
    Keep (std::move (owner));
}

bool InterfaceReaper::IsBusy (TavrelInterface& tavrel)
{
    return tavrel.IsServicingCommands() || tavrel.IsRunningCommandsSynchronously()
           || MessageThreadWorker::IsRunningCallOnThisThread() || ! tavrel.StopWorkers();
}

void InterfaceReaper::timerCallback()
{
    if (IsBusy (tavrel))
        return;
    delete this;
}
