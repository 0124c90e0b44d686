#pragma once

#include "dsp/fft/RealFFT.h"

#include <cstddef>
#include <memory>
#include <vector>

// Uniformly partitioned overlap-add convolution with zero latency: the response is cut into segments of the block
// size B, each transformed once at 2B; every call transforms the partly filled input block again, so output for any
// call size is ready at once. The sum over the older input blocks is formed once per block.
//
// Init allocates; Process neither allocates nor blocks.
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();

    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    // blockSize is rounded up to a power of two. False for a block size of 0 (the convolver is then empty). An
    // empty response gives silence.
    bool Init (size_t blockSize, const float* response, size_t responseLength);

    // Writes len samples of the convolution of the input stream with the response to output.
    void Process (const float* input, float* output, size_t len) noexcept;

    size_t BlockSize() const noexcept { return blockSize; }

private:
    void Clear();

    size_t blockSize = 0;
    size_t bins = 0;
    size_t segmentCount = 0;
    std::unique_ptr<RealFFT> fft;
    // Segment spectra, each of bins values, prescaled by 1 / (2B) so the inverse needs no scaling.
    std::vector<float> responseReal, responseImag;
    // Ring of input-block spectra; current is the newest, current + i (mod count) is i blocks older.
    std::vector<float> inputReal, inputImag;
    std::vector<float> olderReal, olderImag;
    std::vector<float> inputBlock;
    std::vector<float> overlap;
    size_t inputFill = 0;
    size_t current = 0;
};
