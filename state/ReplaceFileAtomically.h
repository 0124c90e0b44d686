#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Writes the bytes to target so that a reader sees either the old file or the whole new one. A plain file (or none) is
// written to a temporary file beside it, flushed to disk and renamed over it, keeping the old file's mode; a failed
// write leaves the old file untouched. A link is written through to the file it names, and stays a link. A target
// that is no plain file and cannot be replaced (a device, a pipe, or /dev/stdout and the other open files of a process
// under /proc) is opened and written directly, at its end. False when the target is a folder, the folder of the file
// to write does not exist or any step fails.
bool ReplaceFileAtomically (const juce::File& target, const void* data, size_t size);
