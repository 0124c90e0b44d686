/*
 * Wraps a model so that it can be called at a rate other than its own. Configure sizes the buffers
 * and primes two converters with silence; each block is then pushed into the first, run through
 * the model in pieces, pushed into the second and read back at the host's rate. What a block
 * leaves over stays in the converters for the next one, so blocks must arrive in order. At equal
 * rates the converters are bypassed.
 */
#include "dsp/nam/ResamplingNAM.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

ResamplingNAM::ResamplingNAM (std::unique_ptr<nam::DSP> wrapped, double rate)
    : nam::DSP (rate), model (std::move (wrapped))
{
    if (model == nullptr || model->NumInputChannels() <= 0 || model->NumOutputChannels() <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    if (model->HasLoudness())
        SetLoudness (model->GetLoudness());
    if (model->HasInputLevel())
        SetInputLevel (model->GetInputLevel());
    if (model->HasOutputLevel())
        SetOutputLevel (model->GetOutputLevel());
    // Must be settled before Configure, which derives the ratios, the block size and both
    // converters from it.
    if (model->GetExpectedSampleRate() > 0.0)
        modelRate = model->GetExpectedSampleRate();
    // Sized but not prewarmed: a runner resets the wrapper for its own block next, which prewarms the model.
    Configure (rate, 2048);
    model->Reset (hostRate, modelBlock);
}

// The buffer of zeros must hold at least one sample, or the loop would never advance.
void ResamplingNAM::PushSilence (RationalLanczosResampler& converter, const std::vector<float>& zeros, int n)
{
    // The priming can need more samples than a small block holds.
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, static_cast<int> (zeros.size()));
        converter.Push (zeros.data(), chunk);
        done += chunk;
    }
}

void ResamplingNAM::Reset (double rate, int maxBlock)
{
    Configure (rate, maxBlock);
    // The flag is forced on for this one reset and then put back, so the model keeps its own
    // setting.
    const bool prewarmOnReset = model->GetPrewarmOnReset();
    model->SetPrewarmOnReset (true);
    model->Reset (hostRate, modelBlock);
    model->SetPrewarmOnReset (prewarmOnReset);
}

void ResamplingNAM::Configure (double rate, int maxBlock)
{
    if (maxBlock <= 0)
        throw std::invalid_argument ("The maximum block must be positive");
    hostRate = rate;
    maxFrames = maxBlock;
    DSP::SetMaxBufferSize (maxBlock);
    // The first call takes this branch, since setUpBlock starts at 0 and maxBlock is positive.
    if (rate != setUpRate || maxBlock != setUpBlock)
    {
        setUpRate = rate;
        hostPerModel = hostRate / modelRate;
        modelPerHost = modelRate / hostRate;
        setUpBlock = maxBlock;
        // Rounded up so that a full host block fits: 512 frames at 44100 Hz are 557.3 at 48000 Hz,
        // so 558.
        modelBlock = static_cast<int> (std::ceil (maxBlock / hostPerModel));

        hostScratch.assign (static_cast<size_t> (maxBlock), 0.0f);
        modelInput.assign (static_cast<size_t> (modelBlock), 0.0f);
        modelOutput.assign (static_cast<size_t> (modelBlock), 0.0f);
        modelInputChannel[0] = modelInput.data();
        modelOutputChannel[0] = modelOutput.data();

        toModel = std::make_unique<RationalLanczosResampler> (hostRate, modelRate);
        toHost = std::make_unique<RationalLanczosResampler> (modelRate, hostRate);

        // Worked backwards from one host output: j model samples let toHost deliver it, and k host
        // samples let toModel deliver those j. For a 44100 Hz host and a 48000 Hz model, j is 15
        // and k is 27, so the latency is 27 + 1 + 0.91875 = 28.91875 host samples.
        const int j = toHost->InputsNeeded (1);
        const int k = toModel->InputsNeeded (j);
        PushSilence (*toModel, hostScratch, k);
        int produced = 0;
        while (produced < j)
        {
            const int got = toModel->Produce (modelInput.data(), std::min (j - produced, modelBlock));
            if (got == 0)
                break;
            produced += got;
        }
        if (produced < j)
            throw std::runtime_error ("Didn't get enough samples required for pre-population!");
        std::fill (modelInput.begin(), modelInput.end(), 0.0f);
        // These zeros stand in for the model's output for the j samples just discarded, which the
        // model never ran.
        PushSilence (*toHost, modelOutput, j);
        // An output interpolates its input one input sample back: one host sample on the way in, one model sample
        // on the way out.
        latency = hostRate == modelRate ? 0.0 : k + 1.0 + hostPerModel;
    }
    else
    {
        std::fill (hostScratch.begin(), hostScratch.end(), 0.0f);
        std::fill (modelInput.begin(), modelInput.end(), 0.0f);
        std::fill (modelOutput.begin(), modelOutput.end(), 0.0f);
        // The converters keep their positions and so their priming; the latency stays as it was.
        toModel->ClearRing();
        toHost->ClearRing();
    }
}

void ResamplingNAM::prewarm()
{
    model->prewarm();
}

void ResamplingNAM::process (float** input, float** output, int numFrames)
{
    // The scratch buffers and the model are sized for maxFrames, so a longer block would overrun
    // them.
    if (numFrames > maxFrames)
        throw std::runtime_error ("More frames were provided than the max expected!");
    if (numFrames > 0)
        ProcessBlock (input[0], output[0], numFrames);
}

void ResamplingNAM::ProcessBlock (const float* input, float* output, int n)
{
    if (hostRate == modelRate)
    {
        float* in[1] = { const_cast<float*> (input) };
        float* out[1] = { output };
        model->process (in, out, n);
        return;
    }

    toModel->Push (input, n);
    // At most modelBlock, as process has checked n, so each piece fits the model buffers. It is
    // also at least 1, as n is positive; with 0 the loop below would make no progress.
    const int m = static_cast<int> (std::ceil (n / hostPerModel));
    while (toModel->InputsNeeded (1) == 0)
    {
        const int j = toModel->Produce (modelInput.data(), m);
        model->process (modelInputChannel, modelOutputChannel, j);
        toHost->Push (modelOutput.data(), j);
    }

    const int k = toHost->Produce (output, n);
    if (k < n)
    {
        // Counted, not reported: this runs on the processing thread.
        shortBlocks.fetch_add (1, std::memory_order_relaxed);
        // With nothing produced there is no last sample to hold, so the block is silent.
        std::fill (output + k, output + n, k > 0 ? output[k - 1] : 0.0f);
    }
    toModel->Rebase();
    toHost->Rebase();
}
