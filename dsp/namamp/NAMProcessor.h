#pragma once

#include "dsp/nam/DSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace nam_processor
{
    // One channel of a neural amp: input gain, the model at its own rate, loudness normalisation to -18 dB, output
    // gain. A model is loaded on the loading thread before the runner is handed to the processing thread; it is
    // parked as pending and installed by the next Process, so the switch falls between two blocks.
    class AbstractNAMProcessor
    {
    public:
        virtual ~AbstractNAMProcessor() = default;

        // False, with the reason on the standard error stream, when the file cannot be loaded; the current model
        // is kept and nothing stays pending.
        virtual bool LoadModel (const std::string& path) = 0;
        // Scales the input in place, then writes n output samples.
        virtual void Process (float* input, float* output, int32_t n) noexcept = 0;
        virtual void Prepare (double sampleRate, int32_t blockSize) = 0;
        virtual void RequestUnload() = 0;
        virtual void ResetModel() = 0;
        virtual bool HasModel() const = 0;
        // 1 input gain, 2 gate threshold, 3 output gain, all in dB; any thread.
        virtual void SetParameter (int32_t index, float value) = 0;
        virtual void ApplyPendingModel() = 0;
    };

    class NAMProcessor : public AbstractNAMProcessor
    {
    public:
        enum Parameter : int32_t
        {
            inputGain = 1,
            gateThreshold = 2,
            outputGain = 3
        };

        NAMProcessor() = default;
        ~NAMProcessor() override;

        bool LoadModel (const std::string& path) override;
        void Process (float* input, float* output, int32_t n) noexcept override;
        void Prepare (double sampleRate, int32_t blockSize) override;
        void RequestUnload() override { unloadRequested = true; }
        void ResetModel() override;
        bool HasModel() const override { return modelInstalled.load (std::memory_order_acquire); }
        void SetParameter (int32_t index, float value) override;
        void ApplyPendingModel() override;

        float GetParameter (int32_t index) const;
        // Why the last LoadModel failed: the rule the model file breaks, or the error met; empty after a load that
        // succeeded.
        const std::string& GetLoadRefusal() const { return loadRefusal; }
        // Loading thread: the host samples by which the model the last LoadModel loaded trails its input.
        double GetLoadedLatency() const { return loadedLatency; }
        bool HasPendingModel() const { return pending != nullptr; }
        bool HasCurrentModel() const { return current != nullptr; }

        // 10^(dB / 20), and exactly 0 at -100 dB and below.
        static float DecibelsToGain (double decibels);

    private:
        double sampleRate = 0.0;
        int32_t blockSize = 0;
        int32_t prepared = 0;
        std::atomic<float> inputGainDb { 0.0f }, outputGainDb { 0.0f }, gateThresholdDb { 0.0f };
        std::atomic<bool> modelInstalled { false };
        bool unloadRequested = false;
        std::unique_ptr<nam::DSP> current, pending;
        std::string loadRefusal;
        double loadedLatency = 0.0;
    };
}
