#pragma once

#include "interface/EngineControl.h"

#include <juce_core/juce_core.h>

// Receives the engine's notifications. Every hook defaults to doing nothing.
class SkelmorEngineObserver
{
public:
    virtual ~SkelmorEngineObserver()
    {
        if (engine != nullptr)
            engine->RemoveObserver (this);
    }

    virtual void TransportStopping() {}
    virtual void TransportStopped() {}
    virtual void TransportStarting() {}
    virtual void TransportStarted() {}
    // Raised by the interface's command pump.
    virtual void FillText (juce::String&) {}
    // Every engine message; may arrive on any thread.
    virtual void Notify (int, const juce::String&) {}
    // Raised by the interface's command pump for observers that ask for pump events.
    virtual void HandlePumpEvent() {}

    // When set, the destructor takes this observer out of that engine's list; the engine clears it when it lets go
    // of its observers.
    EngineControl* engine = nullptr;
    bool wantsPumpEvents = false;
};
