/*
 * Prepares a response for the playing rate and convolves stereo blocks with it in place.
 * prepareToPlay resamples the response, derives one gain for both sides and builds a convolver per
 * channel. processBlock then cuts each block into pieces that fit the buffers and passes them to
 * ProcessChunk. If preparation ends without a convolver, blocks pass through unchanged.
 */
#include "modules/effects/convolution/ConvolverProcessor.h"

#include "modules/effects/convolution/FloatBufferSource.h"

#include <algorithm>
#include <bit>
#include <cmath>

ConvolverProcessor::ConvolverProcessor (const juce::AudioBuffer<float>* impulseResponse, int32_t impulseResponseRate)
    : response (impulseResponse),
      responseRate (impulseResponseRate)
{
}

ConvolverProcessor::~ConvolverProcessor()
{
    releaseResources();
    convolvers.clear();
}

// Frees only the work buffers. The convolvers stay, so prepareToPlay has to run again before the
// next processBlock.
void ConvolverProcessor::releaseResources()
{
    monoInput.clear();
    leftOutput.clear();
    rightOutput.clear();
}

int64_t ConvolverProcessor::Misses() const noexcept
{
    int64_t total = 0;
    for (const auto& convolver : convolvers)
        total += convolver->Misses();
    return total;
}

void ConvolverProcessor::SetOffline (bool offline) noexcept
{
    for (const auto& convolver : convolvers)
        convolver->SetOffline (offline);
}

void ConvolverProcessor::prepareToPlay (double sampleRate, int maximumBlockLength)
{
    releaseResources();
    // The head size is rounded up to a power of two, 480 to 512 for example, while maximumBlock
    // stays at 480 and sizes the buffers and pieces.
    headBlockSize = maximumBlockLength <= 1 ? 1 : std::bit_ceil (static_cast<size_t> (maximumBlockLength));
    maximumBlock = std::max (1, maximumBlockLength);
    monoInput.assign (static_cast<size_t> (maximumBlock), 0.0f);
    leftOutput.assign (static_cast<size_t> (maximumBlock), 0.0f);
    rightOutput.assign (static_cast<size_t> (maximumBlock), 0.0f);
    // Everything is reset before the early returns below, so a preparation that stops there leaves
    // no convolver from an earlier one in use.
    convolvers.clear();
    mode = noResponse;
    responseLength = 0;
    inputsIdentical = false;

    if (sampleRate < 5000.0 || response == nullptr)
        return;
    FloatBuffer::Ptr left = FloatBufferFromChannel (*response, 0);
    if (left == nullptr || responseRate < 1000)
        return;
    Mode newMode = stereoResponse;
    FloatBuffer::Ptr right = FloatBufferFromChannel (*response, 1);
    if (right == nullptr)
    {
        // Takes a second copy of channel 0 rather than sharing left, because both buffers are
        // resized in place below and ResampleFloatBuffer can return the very buffer it was given.
        right = FloatBufferFromChannel (*response, 0);
        newMode = monoResponse;
    }
    left = ResampleFloatBuffer (left, responseRate, sampleRate);
    right = ResampleFloatBuffer (right, responseRate, sampleRate);
    responseLength = std::max (left->samples.size(), right->samples.size());
    left->samples.resize (responseLength, 0.0f);
    right->samples.resize (responseLength, 0.0f);

    // Starting at 1 means the gain can lower a loud response but never raise a quiet one: an
    // energy of 4 gives 0.5, while 0.25 would give 2 and stays at 1. A silent channel gives
    // infinity, which min discards as well.
    double norm = 1.0;
    for (const FloatBuffer* channel : { left.get(), right.get() })
    {
        double energy = 0.0;
        for (float sample : channel->samples)
            energy += static_cast<double> (sample) * sample;
        norm = std::min (norm, 1.0 / std::sqrt (energy));
    }
    // A response resampled to 88200 Hz has twice as many samples as at 44100 Hz and would sum to
    // about twice the level, so the rate factor halves it.
    outputGain = static_cast<float> ((44100.0 / sampleRate) * static_cast<float> (norm));
    mode = newMode;

    for (const FloatBuffer* channel : { left.get(), right.get() })
    {
        auto convolver = std::make_unique<Convolver>();
        // A failed Init ends the loop, so there may be one convolver or none; ProcessChunk then
        // fills the right side with silence, or processBlock returns early.
        if (! convolver->Init (headBlockSize, kTailBlockSize, channel->samples.data(), channel->samples.size()))
            break;
        convolvers.push_back (std::move (convolver));
    }
}

// Switching on takes a whole block of equal samples with at least one that is not zero, so silence
// alone does not do it. Once on, the flag survives silence and falls at the first differing
// sample. The negated comparison makes a NaN count as different.
void ConvolverProcessor::UpdateIdenticalInputs (const float* left, const float* right, int count) noexcept
{
    if (inputsIdentical)
    {
        for (int i = 0; i < count; ++i)
            if (! (left[i] == right[i]))
            {
                inputsIdentical = false;
                return;
            }
        return;
    }
    bool audible = false;
    for (int i = 0; i < count; ++i)
    {
        if (! (left[i] == right[i]))
            return;
        audible = audible || right[i] != 0.0f;
    }
    inputsIdentical = audible;
}

// The outputs may be the same memory as the inputs, so they are written only in the last loop,
// after both convolutions have read what they need.
void ConvolverProcessor::ProcessChunk (const float* left, const float* right, float* outLeft, float* outRight,
                                       int count) noexcept
{
    const auto n = static_cast<size_t> (count);
    if (mode == stereoResponse)
    {
        for (size_t i = 0; i < n; ++i)
            monoInput[i] = (left[i] + right[i]) * 0.5f;
        convolvers[0]->Process (monoInput.data(), leftOutput.data(), n);
        if (convolvers.size() > 1)
            convolvers[1]->Process (monoInput.data(), rightOutput.data(), n);
        else
            std::fill_n (rightOutput.begin(), n, 0.0f);
    }
    else
    {
        convolvers[0]->Process (left, leftOutput.data(), n);
        if (inputsIdentical)
            std::copy_n (leftOutput.begin(), n, rightOutput.begin());
        else if (convolvers.size() > 1)
            convolvers[1]->Process (right, rightOutput.data(), n);
        else
            std::fill_n (rightOutput.begin(), n, 0.0f);
    }
    for (size_t i = 0; i < n; ++i)
    {
        outLeft[i] = leftOutput[i] * outputGain;
        outRight[i] = rightOutput[i] * outputGain;
    }
}

void ConvolverProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int length = buffer.getNumSamples();
    if (convolvers.empty() || buffer.getNumChannels() == 0 || length <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    // Compares the whole block before the loop below overwrites it. With a single channel the
    // count of 0 leaves the flag as it stands.
    if (mode == monoResponse)
        UpdateIdenticalInputs (left, right != nullptr ? right : left, right != nullptr ? length : 0);

    // A block longer than prepared goes through in prepared-size pieces, so the audio thread never allocates.
    for (int start = 0; start < length; start += maximumBlock)
    {
        const int count = std::min (maximumBlock, length - start);
        const float* inRight = right != nullptr ? right + start : left + start;
        if (right != nullptr)
            ProcessChunk (left + start, inRight, left + start, right + start, count);
        else
        {
            // There is no right channel to write to, so rightOutput takes the scaled right side,
            // which is then dropped.
            ProcessChunk (left + start, inRight, left + start, rightOutput.data(), count);
        }
    }
}
