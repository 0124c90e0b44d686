#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Until the condition holds or the time is up, looking again whenever something in the folder is made, written,
// moved or deleted (or, while the folder is not there, something in its parent); answers the condition's last value.
bool WaitForFolderChange (const juce::File& folder, int timeoutMilliseconds, const std::function<bool()>& condition);
