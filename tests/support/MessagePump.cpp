/*
 * Runs the JUCE dispatch loop for a fixed time, or in slices of 5 milliseconds with a look at the
 * condition between them.
 */
#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

void PumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool PumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition())
    {
        // Looked at again here, since it may have come true after the loop's own look.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        PumpMessages (5);
    }
    return true;
}
