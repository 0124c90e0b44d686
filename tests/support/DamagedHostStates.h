#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A saved plug-in state damaged as a cut or garbled session file damages it, with the words the log names it by.
struct DamagedHostState
{
    const char* what;
    juce::MemoryBlock bytes;
    const char* said;
};

// From the plug-in's own chunk (whatever follows the chunk, such as the VST3 wrapper's private block, is kept after
// each): the chunk cut to half its body, its checksum wrong, its packed archive cut to half (with a right checksum),
// and its patch text cut inside a value (packed again, with a right checksum). Empty when the chunk does not read.
std::vector<DamagedHostState> DamagedHostStates (const juce::MemoryBlock& chunk);
