#pragma once

#include "state/GuardedAudioReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

// A reader over an in-memory copy of the whole file, from the first of the manager's formats (in registration order)
// that takes it, held to the bounds of every outside audio file (OpenBoundedAudioReader: 1 to 64 channels, 8 kHz to
// 384 kHz, no more frames than the file holds). A relative path is taken in the data folder; a ".bookmark" file
// stands for the file it names; ".zst" and ".xz" contents (and a zstd frame whatever the file is called) are
// unpacked, to at most kMostAudioBytesPerPackedByte times their size. None, with the reason when asked, for a missing
// or unreadable file and for anything the bounds refuse.
std::unique_ptr<GuardedAudioReader> OpenAudioFileReader (juce::AudioFormatManager& formats,
                                                        const std::string& path, std::string* reason = nullptr);
