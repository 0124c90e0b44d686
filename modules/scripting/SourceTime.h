#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

// A script's or source's modification time in milliseconds; 0 when there is no such file, which is never newer.
inline int64_t SourceModificationTime (const std::string& path)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    return ! path.empty() && file.existsAsFile() ? file.getLastModificationTime().toMilliseconds() : 0;
}
