/*
 * Answers the program's platform questions from JUCE and the system; the machine name is read
 * once, at construction.
 */
#include "shell/platform/LinuxPlatform.h"

#include <juce_events/juce_events.h>

#include <sys/utsname.h>
#include <time.h>

LinuxPlatform::LinuxPlatform()
{
    utsname name {};
    if (uname (&name) == 0)
        machineText = name.machine;
}

bool LinuxPlatform::IsMessageThread() const
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

int64_t LinuxPlatform::GetMilliseconds() const
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    // Rounds down: 1,999,999 ns become 1999 µs, then 1 ms.
    return static_cast<int64_t> (now.tv_sec) * 1000 + static_cast<int64_t> (now.tv_nsec / 1000) / 1000;
}
