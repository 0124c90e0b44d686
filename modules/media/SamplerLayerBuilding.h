#pragma once

#include "modules/media/SampleBank.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace juce { class AudioFormatManager; }

// The frequency of a fractional MIDI key: 440 Hz at 69.
double SamplerKeyFrequency (double key);

// Entry j - 1 is the harmonic whose amplitude slot j of a spectral-archive record holds.
extern const std::array<int32_t, 47> HarmonicOfSlot;

// The most sample frames a layer's regions hold at the engine rate (about 11 minutes at 48 kHz), as many as
// mostChosenRegions regions of 2048 frames each; the few silent frames after each region's last are not counted.
constexpr int64_t mostGroupFrames = int64_t { 1 } << 25;

// A playable copy of a bank group for a sampler layer at the engine rate: every region's audio in float buffers
// (decoded from its file, or synthesised from a spectral archive), trimmed to the region with positions counted from
// its first frame and held to the frames its file holds, its loop settled (found in the quietest frames when a
// stereo region has none), converted to the engine rate and its loudness measured. Regions whose audio is unusable
// (a file no format reads or the bounds of outside audio files refuse, fewer than 101 or more than 1,919,999
// frames) stay without it (sample rate 0); the first file that cannot be played is named in reason when asked. Null,
// with the reason, when a region's file is missing or is a folder, or when the group would hold more than
// mostGroupFrames. A relative sample path is taken in the current folder. Runs on the message thread: it reads files
// and allocates.
std::shared_ptr<SamplerLibraryGroup> BuildSamplerLayerGroup (const SamplerLibraryGroup& group, double engineRate,
                                                            juce::AudioFormatManager& formats,
                                                            std::string* reason = nullptr);

// The audio of one spectral-archive entry: each 96-byte record one period of harmonics at the region's root key and
// rate, the whole looping. Sets leftSamples, endFrame and loopEnd.
void SynthesiseArchiveRegion (const uint8_t* entry, int64_t size, SamplerLibraryEntry& region);

// Rebuilds the region's buffers at the engine rate by five-point Lagrange interpolation, low-passed at the source's
// Nyquist frequency when the source rate is the lower; positions follow. Unchanged when the rates round alike or the
// engine rate is below 10 kHz.
void ResampleRegion (SamplerLibraryEntry& region, double engineRate);
