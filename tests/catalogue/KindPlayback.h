#pragma once

#include "modules/catalogue/ModuleKinds.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/GuitarModuleAPI.h"

#include <cmath>
#include <memory>

// One kind the factory builds, alone: its own module API with a guitar in standard tuning, an engine prepared as the
// rack prepares it, and a block whose every plane is made before it plays.
template <typename API>
struct BasicKindPlayback
{
    static constexpr int host = 5;
    static constexpr int blockSize = 128;

    explicit BasicKindPlayback (const ModuleKind& kind)
    {
        engine.Prepare (48000);
        processor = ConstructModuleKind (kind, { api, engine, host, state, none }, juce::String::fromUTF8 (kind.names[0]),
                                         error);
        block.GetStereo();
        block.EightChannelPlane();
        block.GetMono();
    }

    // One block of a tone with one note in the frame: the key on the string at its age (struck at age 1), or no note
    // and silence when the pressure is 0.
    void Play (int32_t nid, int32_t key, int32_t string, int32_t age, float pressure)
    {
        frame.Reset();
        frame.count = pressure > 0.0f ? 1 : 0;
        auto& voice = frame.voices[0];
        voice.nid = nid;
        voice.key = key;
        voice.age = age;
        voice.string = string;
        voice.inputPitch = (float) key;
        voice.strike = age == 1 ? 100.0f : 0.0f;
        PushHistory (voice.pitch, voice.pitchHead, (float) key);
        PushHistory (voice.pressure, voice.pressureHead, pressure);
        block.count = blockSize;
        block.layout = AudioBlock::mono;
        auto* mono = block.GetMono();
        for (int i = 0; i < blockSize; ++i, phase += 0.0314)
            mono->samples[i] = pressure > 0.0f ? 0.25f * (float) std::sin (phase) : 0.0f;
        processor->RunSteps (block, &frame, nullptr);
    }

    API api { host };
    SkelmorEngine engine;
    const LoadData state {};
    const juce::PluginDescription none {};
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor;
    AudioBlock block { AudioBlock::mono, blockSize };
    SkelmorFrame frame;
    double phase = 0.0;
};

using KindPlayback = BasicKindPlayback<GuitarModuleAPI>;
