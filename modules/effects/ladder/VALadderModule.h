#pragma once

#include "modules/effects/ladder/VALadder.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

// "VA Ladder": a fixed 500 Hz four-pole ladder low-pass (k = 0.388) through its tanh saturation. Mono blocks are
// filtered in place; stereo blocks filter the left side into both. No knobs, no settings, no face of its own.
class VALadderModule final : public SkelmorModule
{
public:
    explicit VALadderModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;

    const VALadder& Ladder() const { return ladder; }

private:
    VALadder ladder;
};

class VALadderProcessor final : public ModuleHostProcessor
{
public:
    VALadderProcessor (ModuleAPI& motherApi, PluginHostID hostId);
    VALadderModule& GetLadder() const { return *static_cast<VALadderModule*> (module); }
};
