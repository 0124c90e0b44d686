/*
 * Appends, copies, searches and clears log lines under one mutex, so fakes on several threads can
 * write while a test reads.
 */
#include "tests/engine/EngineTestSupport.h"

#include <algorithm>

void EventLog::Add (std::string line)
{
    const std::scoped_lock lock (mutex);
    lines.push_back (std::move (line));
}

std::vector<std::string> EventLog::Lines() const
{
    const std::scoped_lock lock (mutex);
    return lines;
}

bool EventLog::Contains (const std::string& line) const
{
    const std::scoped_lock lock (mutex);
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}

void EventLog::Clear()
{
    const std::scoped_lock lock (mutex);
    lines.clear();
}

FakePlatform::~FakePlatform()
{
    // The log is optional, and must outlive the platform when one is given.
    if (log != nullptr)
        log->Add ("Platform deleted with " + std::to_string (GetObservers().size()) + " observers");
}

void RecordingObserver::Notify (int level, const juce::String& text)
{
    // Level 0 leaves the number out: "Notify:hi", but "Notify2:hi" for level 2.
    log.Add (prefix + "Notify" + (level == 0 ? "" : std::to_string (level)) + ":" + text.toStdString());
}
