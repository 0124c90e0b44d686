#pragma once

#include "dsp/nam/WeightCursor.h"

#include <Eigen/Core>

#include <vector>

namespace nam
{
    // A causal dilated 1-D convolution over channel-by-time blocks that keeps the history of its own input: tap k
    // of the kernel meets the input d·(K−1−k) frames back. Its weights are read as out × in × K (out slowest), then
    // the bias when it has one.
    class DilatedConvolution
    {
    public:
        DilatedConvolution (int inChannels, int outChannels, int kernelSize, int dilation, bool hasBias,
                            WeightCursor& weights);

        int InChannels() const { return inChannels; }
        int OutChannels() const { return outChannels; }
        // Frames of past input the kernel reaches back.
        int Reach() const { return dilation * (static_cast<int> (taps.size()) - 1); }

        // Its work per sample (DSP.h's unit), as Apply does it.
        static long long WorkPerSample (int inChannels, int outChannels, int kernelSize);

        void SetMaxBlock (int frames);
        void ClearHistory();

        // The in × n place where the caller writes this block's input.
        using ColumnBlock = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
        ColumnBlock InputBlock (int n);
        // Writes the out × n result of the block written into InputBlock.
        void Apply (int n, Eigen::Ref<Eigen::MatrixXf> output) const;
        // Makes the block part of the history.
        void Advance (int n);
        // Fills the history the kernel reaches with the first frame written into InputBlock: the history a constant
        // input leaves, however long it has lasted.
        void RepeatInput();

    private:
        int inChannels, outChannels, dilation;
        std::vector<Eigen::MatrixXf> taps;
        // With one channel in and one out, the taps again as one row: a matrix product per tap would cost its fixed
        // overhead for every tap, many times the tap's own work.
        Eigen::RowVectorXf singleKernel;
        Eigen::VectorXf bias;
        Eigen::MatrixXf history;
        int position = 0;
    };
}
