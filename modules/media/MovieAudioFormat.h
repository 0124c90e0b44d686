#pragma once

#include "modules/media/ReadOnlyAudioFormat.h"

// Reads the sound of movie files (MP4, M4V, QuickTime, AVI), which JUCE reads only through the system decoders of
// other platforms, through Debian's ffmpeg libraries. Only bytes that begin as an ISO media file or an AVI file are
// taken, each by its own container's reader; for anything else there is no reader, so the formats after this one are
// asked.
//
// The sound is decoded into at most two channels (more are mixed down) of 16 bits, ahead of where it is read
// (SoundReadAhead): its first seconds when the reader is made, the rest on a thread of the reader's own, so that the
// audio thread reads without allocating and a movie of any length costs a few seconds of sound in memory. The reader
// holds the frames its sound track claims, and none beyond where its decoder ends. Sound of one edit is opened with the
// demuxer's simple reading of edit lists, which lays the packet index out once where the full one lays it out twice.
// Once the bytes begin as a movie the format always gives a reader; one that cannot play says why
// (ExplainedAudioReader): a movie whose tables claim more samples than its bytes hold, or whose edit lists are longer
// than a movie's, is refused before the demuxer lays anything out by them (ReadIsoMediaClaims), a channel count or rate
// outside what an audio file may have is reported as claimed, and a container that cannot be read or holds no sound
// that decodes gives a reader of no channels. Of an AVI the bytes after its sound that claim more than the file holds
// are left unread (AviBytesHeld). Reading only.
class MovieAudioFormat final : public ReadOnlyAudioFormat
{
public:
    MovieAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // The seconds of sound decoded when a reader is made and kept, and those decoded ahead of where it is read.
    static constexpr double keptSeconds = 4.0;
    static constexpr double aheadSeconds = 8.0;
};
