#pragma once

namespace nam
{
    // A network's work per sample is counted in multiply-adds: those of its matrix products, and the fixed cost of
    // each of its other steps as the multiply-adds that take as long here (bench/nam's ModelCost, at 0.15 ns a
    // multiply-add). A step over a whole block (a matrix product's call, a pass over its values) costs as much as
    // this many multiply-adds for each sample of a block of 128 frames.
    constexpr long long blockStepWork = 32;
    // The most work a prewarm may take: it runs on the loading thread for every channel, and again on the processing
    // thread within one block after a host reset.
    constexpr long long maxPrewarmWork = 50'000'000;

    // A mono neural amp model. Reset sizes everything for the largest block; process never allocates and takes
    // blocks of any length, running longer ones in pieces of the maximum block.
    class DSP
    {
    public:
        // A rate of 0 or less means the model states none.
        explicit DSP (double expectedSampleRate);
        virtual ~DSP() = default;
        DSP (const DSP&) = delete;
        DSP& operator= (const DSP&) = delete;

        virtual void process (float** input, float** output, int numFrames);
        // Brings the state where a long silence leaves it, by running PrewarmSamples() of silence through the model
        // unless the network reaches that state more cheaply; allocates nothing.
        virtual void prewarm();
        virtual void Reset (double sampleRate, int maxBufferSize);

        virtual int PrewarmSamples() const { return 0; }

        double GetExpectedSampleRate() const { return expectedSampleRate; }
        int NumInputChannels() const { return 1; }
        int NumOutputChannels() const { return 1; }
        int GetMaxBufferSize() const { return maxBufferSize; }
        double GetSampleRate() const { return sampleRate; }

        bool GetPrewarmOnReset() const { return prewarmOnReset; }
        void SetPrewarmOnReset (bool shouldPrewarm) { prewarmOnReset = shouldPrewarm; }

        bool HasLoudness() const { return hasLoudness; }
        double GetLoudness() const { return loudness; }
        void SetLoudness (double decibels);
        bool HasInputLevel() const { return hasInputLevel; }
        double GetInputLevel() const { return inputLevel; }
        void SetInputLevel (double dbu);
        bool HasOutputLevel() const { return hasOutputLevel; }
        double GetOutputLevel() const { return outputLevel; }
        void SetOutputLevel (double dbu);

    protected:
        // n is at most the maximum block.
        virtual void ProcessBlock (const float* input, float* output, int n) = 0;
        virtual void SetMaxBufferSize (int frames);
        virtual void ClearState() {}

    private:
        double expectedSampleRate;
        double sampleRate = 0.0;
        int maxBufferSize = 0;
        bool prewarmOnReset = false;
        bool hasLoudness = false, hasInputLevel = false, hasOutputLevel = false;
        double loudness = 0.0, inputLevel = 0.0, outputLevel = 0.0;
    };
}
