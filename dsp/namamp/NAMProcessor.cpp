/*
 * Loads a neural amp model into a pending slot and swaps it in at the start of a block, then runs
 * audio through input gain, model, loudness correction and output gain. Prepare has to come before
 * LoadModel, which sizes the rate adapter from the stored rate and block. Process takes over
 * whatever is pending before it touches a sample. Gains are kept in dB as atomics and turned into
 * factors once per block.
 */
#include "dsp/namamp/NAMProcessor.h"

#include "dsp/nam/ModelFile.h"
#include "dsp/nam/ResamplingNAM.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace nam_processor
{
    NAMProcessor::~NAMProcessor()
    {
        pending.reset();
        current.reset();
    }

    float NAMProcessor::DecibelsToGain (double decibels)
    {
        // -6 dB gives 10^-0.3, about 0.501. A NaN fails the comparison and so gives 0, which
        // mutes.
        return decibels > -100.0 ? static_cast<float> (std::pow (10.0, decibels * 0.05)) : 0.0f;
    }

    void NAMProcessor::Prepare (double rate, int32_t block)
    {
        sampleRate = rate;
        blockSize = block;
        prepared = 1;
        ResetModel();
    }

    void NAMProcessor::ResetModel()
    {
        // A pending model is about to replace the current one, so only the pending one is reset
        // when both exist.
        if (auto* model = pending != nullptr ? pending.get() : current.get())
            model->Reset (sampleRate, blockSize);
    }

    bool NAMProcessor::LoadModel (const std::string& path)
    {
        try
        {
            // Everything that can throw works on local objects, so a failed load never leaves a
            // half-built model in pending.
            auto model = nam::LoadModelFile (path);
            if (model == nullptr)
                throw std::runtime_error ("Error creating NAM model");
            // Without a rate and a block the rate adapter cannot be sized.
            if (prepared == 0 || ! (sampleRate > 0.0) || blockSize <= 0)
                throw std::runtime_error ("The neural amp runner was not prepared before loading");
            // The reset prewarms the model, once.
            auto wrapped = std::make_unique<ResamplingNAM> (std::move (model), sampleRate);
            wrapped->Reset (sampleRate, blockSize);
            // Read before the move below, which leaves wrapped empty.
            loadedLatency = wrapped->GetLatency();
            pending = std::move (wrapped);
            loadRefusal.clear();
            return true;
        }
        catch (const std::exception& error)
        {
            // This also drops a model from an earlier successful load that no Process has
            // installed yet.
            pending.reset();
            // The pointer form of the cast yields null for other exceptions, which then report
            // their plain message.
            const auto* refusal = dynamic_cast<const nam::ModelFileError*> (&error);
            loadRefusal = refusal != nullptr ? refusal->Rule() : error.what();
            std::cerr << "Error reading file: " << path << "\n" << error.what() << "\n";
            return false;
        }
    }

    void NAMProcessor::ApplyPendingModel()
    {
        // Unloading comes first, so a request made along with a pending model ends with the new
        // model installed, not removed.
        if (unloadRequested)
        {
            current.reset();
            unloadRequested = false;
        }
        if (pending != nullptr)
        {
            current = std::move (pending);
            // Pairs with the acquire in HasModel: a thread that reads true also sees the writes
            // made before this store.
            modelInstalled.store (true, std::memory_order_release);
        }
    }

    void NAMProcessor::SetParameter (int32_t index, float value)
    {
        switch (index)
        {
            case inputGain: inputGainDb.exchange (value); break;
            case gateThreshold: gateThresholdDb.exchange (value); break;
            case outputGain: outputGainDb.exchange (value); break;
            default: break;
        }
    }

    float NAMProcessor::GetParameter (int32_t index) const
    {
        switch (index)
        {
            case inputGain: return inputGainDb.load();
            case gateThreshold: return gateThresholdDb.load();
            case outputGain: return outputGainDb.load();
            default: return 0.0f;
        }
    }

    void NAMProcessor::Process (float* input, float* output, int32_t n) noexcept
    {
        ApplyPendingModel();
        // Relaxed is enough because each gain stands alone and publishes no other data.
        const float gainIn = DecibelsToGain (inputGainDb.load (std::memory_order_relaxed));
        const float gainOut = DecibelsToGain (outputGainDb.load (std::memory_order_relaxed));
        if (current != nullptr && n > 0)
        {
            for (int32_t i = 0; i < n; ++i)
                input[i] *= gainIn;
            // The adapter takes at most the block it was reset for.
            const int32_t step = std::max<int32_t> (blockSize, 1);
            // With a block of 480, n = 1000 runs as 480, 480 and 40. The lower bound of 1 on step
            // keeps the loop advancing.
            for (int32_t start = 0; start < n; start += step)
            {
                float* in[1] = { input + start };
                float* out[1] = { output + start };
                current->process (in, out, std::min (step, n - start));
            }
            if (current->HasLoudness())
            {
                // A model at -24 dB gets -18 + 24 = 6 dB, a factor of about 2.
                const float normalise = DecibelsToGain (-18.0 - current->GetLoudness());
                for (int32_t i = 0; i < n; ++i)
                    output[i] *= normalise;
            }
        }
        for (int32_t i = 0; i < n; ++i)
            output[i] *= gainOut;
    }
}
