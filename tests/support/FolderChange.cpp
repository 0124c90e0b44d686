/*
 * Waits on inotify for activity in a folder or its parent, and looks at the condition again after
 * each wake. The events serve only as a wake-up; what they say is thrown away. The condition runs
 * once more at the end even after it held, so it must bear being called repeatedly.
 */
#include "tests/support/FolderChange.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>

bool WaitForFolderChange (const juce::File& folder, int timeoutMilliseconds, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    const int events = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify there is no waiting, just one look.
    if (events < 0)
        return condition();
    constexpr uint32_t changes = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
    for (;;)
    {
        // Watched before each look, so that whatever changes after it is heard; watching twice is harmless.
        ::inotify_add_watch (events, folder.getParentDirectory().getFullPathName().toRawUTF8(), changes);
        ::inotify_add_watch (events, folder.getFullPathName().toRawUTF8(), changes);
        if (condition())
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        pollfd waited { events, POLLIN, 0 };
        // Less than a whole millisecond left counts as time up; a failed or interrupted poll also
        // ends the wait.
        if (left.count() <= 0 || ::poll (&waited, 1, (int) left.count()) <= 0)
            break;
        std::array<char, 4096> drained;
        // Ends when the queue is empty, which works because the descriptor does not block.
        while (::read (events, drained.data(), drained.size()) > 0) {}
    }
    ::close (events);
    return condition();
}
