/*
 * Process first honours a pending reset, then either records the block or plays the take. Both
 * paths work on two vectors that grow only inside the room Reserve made, and both end by measuring
 * levels. Other threads learn about the take through atomics; WriteWav reads the vectors directly,
 * so nothing may record meanwhile.
 */
#include "modules/media/RecorderTake.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

void RecorderTake::Reserve()
{
    if (IsReserved())
        return;
    takeLeft.reserve (maximumLength);
    takeRight.reserve (maximumLength);
    // Set last, with release order, so an audio thread that reads true also sees the finished
    // reservations.
    reserved.store (true, std::memory_order_release);
}

void RecorderTake::Process (Input input, bool recordOn, bool playOn, float* left, float* right, int32_t n,
                            double rate, RecorderCaptureRing& ring)
{
    // Clearing here keeps changes to the vectors on the audio thread, and clear() keeps their
    // capacity, so the next take needs no allocation.
    if (resetRequest.load (std::memory_order_acquire))
    {
        waitingForSound = true;
        playPosition = 0;
        takeLeft.clear();
        takeRight.clear();
        takeSeconds.store (0, std::memory_order_release);
        hasTake.store (false, std::memory_order_release);
        resetRequest.store (false, std::memory_order_release);
    }
    // With blocks of 512 the last one is accepted at length 9999487. After that a full take falls
    // through to playback even with the record switch on.
    if (recordOn && IsReserved() && Length() + n < maximumLength)
    {
        Record (input, left, right, n, rate, ring);
        return;
    }
    // Drops what was captured while not recording, so old sound does not open the next system
    // take.
    ring.Discard();
    // An empty take has nothing to play: the chain's sound goes on through, as with the switch off.
    if (playOn && Length() > 0)
        Play (left, right, n, rate);
}

void RecorderTake::Record (Input input, float* left, float* right, int32_t n, double rate,
                           RecorderCaptureRing& ring)
{
    if (input == recordChain)
    {
        double meanSquare = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double mono = static_cast<double> (left[i]) + right[i];
            meanSquare += mono * mono;
        }
        meanSquare /= n;
        // A block whose channels cancel counts as silence, like digital silence before the take.
        if (meanSquare > 0 || ! waitingForSound)
        {
            waitingForSound = false;
            takeLeft.insert (takeLeft.end(), left, left + n);
            takeRight.insert (takeRight.end(), right, right + n);
        }
    }
    else
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        double blockSum = 0;
        float sample = 0;
        while (ring.Pop (sample))
        {
            blockSum += sample;
            // Popping goes on without storing, so the ring still empties and the sum still counts
            // each sample.
            if (Length() + n >= maximumLength)
                continue;
            // Equal sizes mean a left sample is due. Comparing sizes also carries a pair across
            // two blocks when only its left half has arrived.
            if (takeRight.size() < takeLeft.size())
                takeRight.push_back (sample);
            else
                takeLeft.push_back (sample);
        }
        captureSum.store (captureSum.load (std::memory_order_relaxed) + blockSum, std::memory_order_relaxed);
        // An empty ring also sums to 0, so the take keeps waiting until the capture delivers
        // sound.
        if (waitingForSound && blockSum == 0)
        {
            takeLeft.clear();
            takeRight.clear();
        }
        else
            waitingForSound = false;
    }
    hasTake.store (! takeLeft.empty(), std::memory_order_release);
    MeasureLevels (Length());
    // Whole seconds, rounded down: at 48000 Hz, 47999 samples give 0 and 48000 give 1.
    takeSeconds.store (static_cast<int32_t> (Length() / rate), std::memory_order_release);
}

// With a take of 1000 samples and blocks of 256, the blocks at 0, 256 and 512 play; at 768 the
// block would end at 1024, so it is silent and the loop restarts.
void RecorderTake::Play (float* left, float* right, int32_t n, double rate)
{
    // The take's final block or less is never played: one silent block marks the loop's seam.
    if (playPosition + n < Length())
    {
        std::copy_n (takeLeft.data() + playPosition, n, left);
        std::copy_n (takeRight.data() + playPosition, n, right);
        playPosition += n;
    }
    else
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        playPosition = 0;
    }
    positionSeconds = playPosition / rate;
    MeasureLevels (playPosition);
}

void RecorderTake::MeasureLevels (int64_t end)
{
    const int64_t start = end - levelWindow;
    const int64_t length = Length();
    for (int32_t bin = 0; bin < levelBins; ++bin)
    {
        // Early in a take the window starts before sample 0. With end at 1000, start is -31768:
        // bins 0 to 247 stay at zero and bin 248 covers samples 0 to 103.
        const int64_t first = std::max<int64_t> (start + int64_t { bin } * levelBinSamples, 0);
        const int64_t last = std::min<int64_t> (start + int64_t { bin + 1 } * levelBinSamples, length);
        double sumOfSquares = 0;
        for (int64_t i = first; i < last; ++i)
            sumOfSquares += static_cast<double> (takeLeft[static_cast<size_t> (i)]) * takeLeft[static_cast<size_t> (i)];
        // Ten times the left channel's root mean square, so a steady 0.05 gives 0.5. A partly
        // filled bin is still divided by 128 and reads lower.
        levels[static_cast<size_t> (bin)] = static_cast<float> (10.0 * std::sqrt (sumOfSquares / levelBinSamples));
        publishedLevels[static_cast<size_t> (bin)].store (levels[static_cast<size_t> (bin)], std::memory_order_relaxed);
    }
}

void RecorderTake::CopyLevels (std::array<float, levelBins>& out) const
{
    for (size_t bin = 0; bin < out.size(); ++bin)
        out[bin] = publishedLevels[bin].load (std::memory_order_relaxed);
}

bool RecorderTake::WriteWav (const juce::File& file, double rate) const
{
    // JUCE opens an existing file for appending, so the old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream; without the release it would be deleted twice.
    stream.release();
    const float* channels[] = { takeLeft.data(), takeRight.data() };
    // A system take may end on a left sample whose right one never came.
    const auto frames = static_cast<int> (std::min (takeLeft.size(), takeRight.size()));
    if (! writer->writeFromFloatArrays (channels, 2, frames))
        return false;
    // Destroying the writer completes the header and closes the file, which SaveTake loads
    // straight afterwards.
    writer.reset();
    return true;
}
