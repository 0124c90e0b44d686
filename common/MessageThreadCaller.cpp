/*
 * Gives null on threads JUCE did not start, because casting a null pointer yields null.
 */
#include "common/MessageThreadCaller.h"

#include <juce_core/juce_core.h>

MessageThreadCaller* MessageThreadCaller::GetCurrent()
{
    return dynamic_cast<MessageThreadCaller*> (juce::Thread::getCurrentThread());
}
