#pragma once

#include "dsp/nam/DSP.h"
#include "dsp/nam/RationalLanczosResampler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Runs a model at the rate it was trained for whatever rate it is called at: at equal rates every call goes straight
// to the model; otherwise the audio is converted to the model's rate, run, and converted back.
class ResamplingNAM : public nam::DSP
{
public:
    ResamplingNAM (std::unique_ptr<nam::DSP> model, double hostRate);

    void process (float** input, float** output, int numFrames) override;
    void prewarm() override;
    void Reset (double sampleRate, int maxBufferSize) override;

    // A model that states no rate is taken as a 48000 Hz model.
    double GetModelRate() const { return modelRate; }
    const RationalLanczosResampler* ToModel() const { return toModel.get(); }
    const RationalLanczosResampler* ToHost() const { return toHost.get(); }
    // The host samples by which the output trails the model's: the silence both converters are primed with and the
    // sample each looks back; 0 at equal rates.
    double GetLatency() const { return latency; }
    // Blocks whose end the conversion back could not fill yet; they hold the last sample.
    int64_t GetShortBlockCount() const { return shortBlocks.load (std::memory_order_relaxed); }

protected:
    void ProcessBlock (const float* input, float* output, int n) override;

private:
    // Sizes the buffers and converters for the rate and block (a new rate or block primes new converters, the same
    // ones only clear what they hold); the model is left as it is.
    void Configure (double rate, int maxBlock);
    void PushSilence (RationalLanczosResampler& converter, const std::vector<float>& zeros, int n);

    std::unique_ptr<nam::DSP> model;
    double hostRate = 0.0;
    double modelRate = 48000.0;
    std::vector<float> hostScratch, modelInput, modelOutput;
    float* modelInputChannel[1] = { nullptr };
    float* modelOutputChannel[1] = { nullptr };
    double hostPerModel = 1.0, modelPerHost = 1.0;
    double setUpRate = 0.0;
    int setUpBlock = 0;
    int modelBlock = 0;
    std::unique_ptr<RationalLanczosResampler> toModel, toHost;
    int maxFrames = 0;
    double latency = 0.0;
    std::atomic<int64_t> shortBlocks { 0 };
};
