#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The block text of a plug-in state chunk: the byte count, ".", then six bits per character, least significant bits
// first (juce::MemoryBlock's base-64 form, which is not standard Base64).
std::string EncodePluginBlockText (const juce::MemoryBlock& chunk);

// False, leaving out empty, when the text has no "." or its byte count is not a plain number that the characters
// after the "." can supply (a last byte backed in part is completed with zero bits); characters outside the
// alphabet are skipped.
bool DecodePluginBlockText (const std::string& text, juce::MemoryBlock& out);
