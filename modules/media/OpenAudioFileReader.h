#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

// A reader over an in-memory copy of the whole file, from the first of the manager's formats (in registration order)
// that takes it. A relative path is taken in the data folder; a ".bookmark" file stands for the file it names; ".zst"
// and ".xz" contents are unpacked. None for a missing or unreadable file, 1000 bytes or fewer, a WAV file that claims
// no channels or more than 64 (the WAV reader would lay out every claimed channel), or no format.
std::unique_ptr<juce::AudioFormatReader> OpenAudioFileReader (juce::AudioFormatManager& formats,
                                                             const std::string& path);
