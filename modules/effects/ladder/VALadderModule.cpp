/*
 * Feeds audio blocks through one ladder whose settings are fixed in Prepare. Process changes only
 * the state stored in the stages, so Prepare must run first, and running it again clears what
 * earlier audio left there.
 */
#include "modules/effects/ladder/VALadderModule.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>

VALadderModule::VALadderModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void VALadderModule::Prepare (bool, int32_t rate, int32_t)
{
    const auto fs = (double) rate;
    for (auto& stage : ladder.stages)
    {
        stage.sampleRate = fs;
        stage.z = 0.0;
        stage.auxiliaryInput = 0.0;
        stage.lowPass = true;
    }
    ladder.sampleRate = fs;
    ladder.T = 1.0 / fs;
    ladder.mode = 0;
    ladder.resonance = 0.0;
    ladder.cutoff = 500.0;
    ladder.saturationBase = 0.1;
    // With the base this gives 2 * 1 + 0.1 = 2.1, so ProcessSample returns tanh (7.35 * out).
    ladder.saturationDrive = 1.0;
    ladder.resonanceOffset = 0.388;
    // Without this a second Prepare would find the same cutoff and zero resonance, return early
    // and keep the old rate's coefficients.
    ladder.lastCutoff = -1.0;
    ladder.UpdateCoefficients();
}

SkelmorFrame* VALadderModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    if (audio->layout == AudioBlock::mono)
    {
        float* x = audio->GetMono()->samples;
        for (int32_t i = 0; i < n; ++i)
            x[i] = (float) ladder.ProcessSample ((double) x[i]);
    }
    else if (audio->layout == AudioBlock::stereo)
    {
        auto* stereo = audio->GetStereo();
        for (int32_t i = 0; i < n; ++i)
            stereo->left[i] = stereo->right[i] = (float) ladder.ProcessSample ((double) stereo->left[i]);
    }
    return frame;
}

VALadderProcessor::VALadderProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "VA Ladder", hostId)
{
    module = new VALadderModule (moduleApi);
}
