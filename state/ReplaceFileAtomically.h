#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Writes the bytes to a temporary file beside target, flushes it to disk and renames it over target, so a reader
// sees either the old file or the whole new one, and a failed write leaves the old file untouched. False when the
// target is a folder, its folder does not exist or any step fails.
bool ReplaceFileAtomically (const juce::File& target, const void* data, size_t size);
