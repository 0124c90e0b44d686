/*
 * Convolves blocks inside one long buffer where the current block sits straight after the input
 * before it, so the history is copied only when the buffer runs out. For each block the caller
 * writes into InputBlock, then calls Apply and then Advance with the same n. Between those calls
 * position marks the block's first column. SetMaxBlock has to run first, since it allocates the
 * buffer.
 */
#include "dsp/nam/DilatedConvolution.h"

#include <algorithm>
#include <cstring>

namespace nam
{
    DilatedConvolution::DilatedConvolution (int in, int out, int kernelSize, int d, bool hasBias, WeightCursor& weights)
        : inChannels (in), outChannels (out), dilation (d),
          taps (static_cast<size_t> (kernelSize), Eigen::MatrixXf::Zero (out, in)),
          bias (Eigen::VectorXf::Zero (out))
    {
        // The cursor is read in sequence, so the loop order is the order of the stored weights,
        // and the bias can only be read after the taps.
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                for (int k = 0; k < kernelSize; ++k)
                    taps[static_cast<size_t> (k)] (o, i) = weights.Next();
        if (hasBias)
            bias = weights.Vector (out);
        if (in == 1 && out == 1)
        {
            singleKernel.resize (kernelSize);
            for (int k = 0; k < kernelSize; ++k)
                singleKernel (k) = taps[static_cast<size_t> (k)] (0, 0);
        }
    }

    long long DilatedConvolution::WorkPerSample (int in, int out, int kernelSize)
    {
        if (in == 1 && out == 1)
            return kernelSize + blockStepWork;
        // Eight channels in and out with three taps cost 3 · (64 + 32) + 32 = 320.
        return static_cast<long long> (kernelSize) * (static_cast<long long> (in) * out + blockStepWork) + blockStepWork;
    }

    void DilatedConvolution::SetMaxBlock (int frames)
    {
        // Room for several blocks past the reach, so the history moves back to the start only now and then.
        const int room = std::max (4 * frames, 2048);
        // With blocks of 64 and a reach of 512 this makes 2560 columns: 32 blocks fit before the
        // 33rd moves the history back.
        history = Eigen::MatrixXf::Zero (inChannels, Reach() + room);
        position = Reach();
    }

    void DilatedConvolution::ClearHistory()
    {
        // Frames past the reach are written before they are read.
        history.leftCols (Reach()).setZero();
        position = Reach();
    }

    DilatedConvolution::ColumnBlock DilatedConvolution::InputBlock (int n)
    {
        const int reach = Reach();
        // n may not exceed the frames given to SetMaxBlock, or the block might not fit even after
        // the move.
        if (position + n > history.cols())
        {
            // Columns are contiguous, so the reach moves back as one overlapping run.
            std::memmove (history.data(), history.data() + static_cast<Eigen::Index> (position - reach) * inChannels,
                          sizeof (float) * static_cast<size_t> (reach) * static_cast<size_t> (inChannels));
            position = reach;
        }
        return history.middleCols (position, n);
    }

    void DilatedConvolution::Apply (int n, Eigen::Ref<Eigen::MatrixXf> output) const
    {
        if (singleKernel.size() > 0)
        {
            // Each output is one dot product of the kernel with the history it reaches, oldest tap first.
            const float* reached = history.data() + (position - Reach());
            // With three taps and a dilation of 4, output t reads reached[t], reached[t + 4] and
            // reached[t + 8], the last being the current frame.
            const auto kernelSize = singleKernel.size();
            for (int t = 0; t < n; ++t)
                output (0, t) = bias (0)
                                + (dilation == 1
                                       ? singleKernel.dot (Eigen::Map<const Eigen::RowVectorXf> (reached + t, kernelSize))
                                       : singleKernel.dot (Eigen::Map<const Eigen::RowVectorXf, 0, Eigen::InnerStride<>> (
                                           reached + t, kernelSize, Eigen::InnerStride<> (dilation))));
            return;
        }
        output.colwise() = bias;
        const int kernelSize = static_cast<int> (taps.size());
        for (int k = 0; k < kernelSize; ++k)
        {
            // Three taps at dilation 4 lie 8, 4 and 0 frames back. The product is written straight
            // into output, which therefore must not overlap the history.
            const int lag = dilation * (kernelSize - 1 - k);
            output.noalias() += taps[static_cast<size_t> (k)] * history.middleCols (position - lag, n);
        }
    }

    void DilatedConvolution::Advance (int n)
    {
        position += n;
    }

    void DilatedConvolution::RepeatInput()
    {
        // This belongs after the first frame is written and before Advance, while position still
        // names that frame's column.
        for (int t = position - Reach(); t < position; ++t)
            history.col (t) = history.col (position);
    }
}
