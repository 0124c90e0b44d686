#pragma once

#include "modules/media/ReadOnlyAudioFormat.h"

#include <cstdint>

// Reads the sound of movie files (MP4, M4V, QuickTime, AVI), which JUCE reads only through the system decoders of
// other platforms, through Debian's ffmpeg libraries. Only bytes that begin as an ISO media file or an AVI file are
// taken, each by its own container's reader; for anything else there is no reader, so the formats after this one are
// asked.
//
// The whole sound is decoded when the reader is made, into at most two channels (more are mixed down) of 16 bits and
// at most mostFrames frames, and read from memory afterwards, so that the audio thread reads without allocating. The
// reader holds the frames that decode, whatever the file's headers claim. Once the bytes begin as a movie the format
// always gives a reader: a movie whose channel count or rate lies outside what an audio file may have is not decoded
// and its reader reports the claim, and one with no sound that decodes (none at all, or damaged) gives a reader of no
// channels, which the bounds of every audio file refuse. Reading only.
class MovieAudioFormat final : public ReadOnlyAudioFormat
{
public:
    explicit MovieAudioFormat (int64_t mostFrames);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

private:
    const int64_t mostFrames;
};
