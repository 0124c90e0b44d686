#pragma once

#include "state/ByteBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The nine "Patch Bay" host parameters as the plug-in processor keeps them, numbered 1 to 9 like the controllers
// they become (index 0 is unused): a value and a changed flag each, both atomic. The host's state carries the values
// in an archive entry of their own beside the patch, so a host that reopens a session finds them as they were set.
struct HostParameterValues
{
    static constexpr int count = 9;

    // The archive entry of the patch of that name that holds the values.
    static std::string EntryName (const std::string& patchName) { return patchName + ".patch-bay.txt"; }

    // "Patch Bay 1 : 0.25" and so on, in one block.
    std::string ToText() const;
    // Takes each value the text holds as a number from 0 to 1, leaving the changed flags alone: the patch loaded with
    // the state already holds what the controllers made of them. Values the text lacks or cannot give stay as they
    // are; false when the text is not such a block.
    bool Read (const ByteBuffer& text);

    std::array<std::atomic<float>, count + 1> values {};
    std::array<std::atomic<bool>, count + 1> changed {};
};
