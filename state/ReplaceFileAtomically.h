#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// Whether the process may write the file or folder at path, as its mode says to the person who set it: the system
// must grant the write, and the mode must let someone write it. A process run as root is granted every write, so a
// file or folder the user made read-only (0444, 0555) counts as one it may not write. False when path is not there.
bool MayWrite (const std::string& path);

// What ReplaceFileAtomically would refuse a write to path for: the file, which MayWrite refuses, or the folder it stands
// in, with links followed as the write follows them; none when it would not refuse it.
enum class ReplaceRefusal
{
    none,
    file,
    folder
};
ReplaceRefusal ReplaceRefusedFor (const std::string& path);

// Writes the bytes to target so that a reader sees either the old file or the whole new one. A plain file (or none) is
// written to a temporary file beside it, flushed to disk and renamed over it, keeping the old file's mode; a failed
// write leaves the old file untouched. A plain file the process may not write (MayWrite), or any file in a folder it may
// not write, is refused: renaming over it would replace a file the user made read-only. A link is written through to
// the file it names, and stays a link. A target that is no plain file and cannot be replaced (a device, a pipe, or
// /dev/stdout and the other open files of a process under /proc) is opened and written directly, at its end. False
// when the target is a folder, the folder of the file to write does not exist or any step fails.
bool ReplaceFileAtomically (const juce::File& target, const void* data, size_t size);
