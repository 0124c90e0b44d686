/*
 * Convolves a stream with a fixed response in the frequency domain, answering calls of any length
 * at once. Init stores the spectrum of each response segment; Process gathers input into a block,
 * transforms it, multiplies it with the segment spectra and adds the overlap kept from the block
 * before. The unfinished block is recomputed on each pass, while the ring position and the overlap
 * move on only when it is full.
 */
#include "dsp/convolution/PartitionedConvolver.h"

#include "dsp/fft/VectorRoutines.h"

#include <algorithm>
#include <bit>

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::Clear()
{
    // A segment count of 0 is what makes Process write silence, with no transform present.
    blockSize = bins = segmentCount = 0;
    fft.reset();
    responseReal.clear();
    responseImag.clear();
    inputReal.clear();
    inputImag.clear();
    olderReal.clear();
    olderImag.clear();
    inputBlock.clear();
    overlap.clear();
    inputFill = current = 0;
}

bool PartitionedConvolver::Init (size_t requestedBlockSize, const float* response, size_t responseLength)
{
    Clear();
    if (requestedBlockSize == 0)
        return false;
    if (response == nullptr || responseLength == 0)
        return true;

    blockSize = std::bit_ceil (requestedBlockSize);
    // Two runs of B samples convolve to 2B - 1, which fits in 2B without wrapping round.
    const size_t fftSize = 2 * blockSize;
    fft = std::make_unique<RealFFT> (static_cast<uint32_t> (fftSize));
    bins = fft->binCount();
    // Rounds up: 1000 samples in blocks of 256 give 4 segments, the last holding 232 samples and
    // zeros.
    segmentCount = (responseLength + blockSize - 1) / blockSize;

    responseReal.assign (segmentCount * bins, 0.0f);
    responseImag.assign (segmentCount * bins, 0.0f);
    const float scale = 1.0f / static_cast<float> (fftSize);
    for (size_t s = 0; s < segmentCount; ++s)
    {
        float* time = fft->Time();
        std::fill (time, time + fftSize, 0.0f);
        const size_t start = s * blockSize;
        const size_t count = std::min (blockSize, responseLength - start);
        for (size_t i = 0; i < count; ++i)
            time[i] = response[start + i] * scale;
        fft->Forward();
        std::copy (fft->Real(), fft->Real() + bins, responseReal.begin() + static_cast<std::ptrdiff_t> (s * bins));
        std::copy (fft->Imag(), fft->Imag() + bins, responseImag.begin() + static_cast<std::ptrdiff_t> (s * bins));
    }

    inputReal.assign (segmentCount * bins, 0.0f);
    inputImag.assign (segmentCount * bins, 0.0f);
    olderReal.assign (bins, 0.0f);
    olderImag.assign (bins, 0.0f);
    inputBlock.assign (blockSize, 0.0f);
    overlap.assign (blockSize, 0.0f);
    return true;
}

void PartitionedConvolver::Process (const float* input, float* output, size_t len) noexcept
{
    if (segmentCount == 0)
    {
        std::fill (output, output + len, 0.0f);
        return;
    }

    size_t processed = 0;
    while (processed < len)
    {
        const bool blockStarts = inputFill == 0;
        // A piece never crosses a block edge: with B = 256 and 200 samples held, at most 56 are
        // taken.
        const size_t processing = std::min (len - processed, blockSize - inputFill);
        std::copy (input + processed, input + processed + processing, inputBlock.begin() + static_cast<std::ptrdiff_t> (inputFill));

        float* time = fft->Time();
        // Samples still to come stand as zeros in the input block. They can't affect output before
        // their own position, so the part written below is already final.
        std::copy (inputBlock.begin(), inputBlock.end(), time);
        std::fill (time + blockSize, time + 2 * blockSize, 0.0f);
        fft->Forward();
        // The same slot is overwritten on each pass until the block is full.
        float* newestReal = inputReal.data() + current * bins;
        float* newestImag = inputImag.data() + current * bins;
        std::copy (fft->Real(), fft->Real() + bins, newestReal);
        std::copy (fft->Imag(), fft->Imag() + bins, newestImag);

        // The older blocks no longer change while this one fills, so their sum is formed on its
        // first piece and reused.
        if (blockStarts)
        {
            std::fill (olderReal.begin(), olderReal.end(), 0.0f);
            std::fill (olderImag.begin(), olderImag.end(), 0.0f);
            for (size_t s = 1; s < segmentCount; ++s)
            {
                // With 4 segments and current at 1, segment 1 meets slot 2 and segment 3 wraps to
                // slot 0.
                const size_t older = (current + s) % segmentCount;
                VectorRoutines::ComplexMultiplyAccumulate (responseReal.data() + s * bins, responseImag.data() + s * bins,
                                                           inputReal.data() + older * bins, inputImag.data() + older * bins,
                                                           olderReal.data(), olderImag.data(), bins);
            }
        }

        // The sum is built in the transform's own buffers, where the inverse reads it. This
        // overwrites the forward spectrum, hence the copy into the ring above.
        float* sumReal = fft->Real();
        float* sumImag = fft->Imag();
        std::copy (olderReal.begin(), olderReal.end(), sumReal);
        std::copy (olderImag.begin(), olderImag.end(), sumImag);
        VectorRoutines::ComplexMultiplyAccumulate (responseReal.data(), responseImag.data(), newestReal, newestImag,
                                                   sumReal, sumImag, bins);
        fft->Inverse();

        for (size_t i = 0; i < processing; ++i)
            output[processed + i] = time[inputFill + i] + overlap[inputFill + i];

        inputFill += processing;
        if (inputFill == blockSize)
        {
            std::fill (inputBlock.begin(), inputBlock.end(), 0.0f);
            inputFill = 0;
            // Only the full block's upper half is the complete tail to carry over; saving it from
            // an earlier pass would lose the input that followed.
            std::copy (time + blockSize, time + 2 * blockSize, overlap.begin());
            // Stepping down keeps current + s pointing s blocks back, and lands on the oldest
            // spectrum, which the next block replaces.
            current = current > 0 ? current - 1 : segmentCount - 1;
        }
        processed += processing;
    }
}
