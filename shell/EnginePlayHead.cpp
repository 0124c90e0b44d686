/*
 * Answers the engine's questions about the transport by asking the host's play head and correcting
 * its reply. getPosition first moves a running transport by the block's offset in host frames,
 * then converts the sample position to the engine's rate. The transport controls are passed on as
 * they are, and without a host play head they do nothing.
 */
#include "shell/EnginePlayHead.h"

#include <cmath>

namespace
{
    // The position frames later on a transport that keeps moving at its tempo.
    void MoveOn (juce::AudioPlayHead::PositionInfo& position, int frames, int sampleRate)
    {
        const double seconds = (double) frames / sampleRate;

        if (const auto samples = position.getTimeInSamples())
            position.setTimeInSamples (*samples + frames);
        if (const auto time = position.getTimeInSeconds())
            position.setTimeInSeconds (*time + seconds);

        const auto bpm = position.getBpm();
        const auto ppq = position.getPpqPosition();
        if (! bpm || ! ppq)
            return;

        // Positions are in quarter notes: at 120 bpm, 24000 frames at 48000 Hz last 0.5 s and move
        // 7.5 to 8.5.
        const double moved = *ppq + seconds * *bpm / 60.0;
        position.setPpqPosition (moved);

        const auto barStart = position.getPpqPositionOfLastBarStart();
        const auto signature = position.getTimeSignature();
        if (! barStart || ! signature || signature->numerator <= 0 || signature->denominator <= 0)
            return;

        const double barLength = 4.0 * signature->numerator / signature->denominator;
        // Rounding down also serves negative offsets. In 4/4 with the bar starting at 4, 8.5 gives
        // one bar on and a start of 8, while 3.5 gives -1 and a start of 0.
        const double bars = std::floor ((moved - *barStart) / barLength);
        position.setPpqPositionOfLastBarStart (*barStart + bars * barLength);
        if (const auto count = position.getBarCount())
            position.setBarCount (*count + (int64_t) bars);
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> EnginePlayHead::getPosition() const
{
    auto* host = hostPlayHead.load();
    if (host == nullptr)
        return {};

    auto position = host->getPosition();
    if (! position.hasValue())
        return position;

    const int frames = blockStart.load();
    const int sampleRate = hostSampleRate.load();
    if (frames != 0 && sampleRate > 0 && (position->getIsPlaying() || position->getIsRecording()))
        MoveOn (*position, frames, sampleRate);

    // This comes after the move because the offset counts host frames. With a ratio of 2, host
    // sample 96000 becomes 48000.
    if (const auto samples = position->getTimeInSamples())
        position->setTimeInSamples ((int64_t) ((double) *samples / rateRatio.load()));
    return position;
}

bool EnginePlayHead::canControlTransport()
{
    auto* host = hostPlayHead.load();
    return host != nullptr && host->canControlTransport();
}

void EnginePlayHead::transportPlay (bool shouldStartPlaying)
{
    if (auto* host = hostPlayHead.load())
        host->transportPlay (shouldStartPlaying);
}

void EnginePlayHead::transportRecord (bool shouldStartRecording)
{
    if (auto* host = hostPlayHead.load())
        host->transportRecord (shouldStartRecording);
}

void EnginePlayHead::transportRewind()
{
    if (auto* host = hostPlayHead.load())
        host->transportRewind();
}
