#pragma once

// One step-grid module's rack processor driven block by block under the fake transport, each block's note step
// followed by the audio step, whose observation hands the edited grid to note processing.
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/notes/NoteProcessorHarness.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <initializer_list>
#include <memory>
#include <string>

template <typename Processor, typename API = TransportAPI<CabledModuleAPI>>
struct GridRig
{
    static constexpr int host = 6;

    explicit GridRig (const std::string& settings = {})
        : processor (settings.empty() ? std::make_unique<Processor> (api, host, LoadData {})
                                      : Loaded<Processor> (api, settings, host))
    {
        Idle();
    }

    // A block with the transport stopped at 0, as before a song starts.
    void Idle()
    {
        api.Set (false, 0.0);
        Run (silence);
    }

    const SkelmorFrame& Run (SkelmorFrame& in)
    {
        SkelmorFrame* out = processor->ProcessNotes (&in);
        bool extra = false;
        processor->ProcessBlock (audio, out, &extra);
        return *out;
    }

    const SkelmorFrame& Play (int32_t block, SkelmorFrame& in)
    {
        api.PlayBlock (block);
        return Run (in);
    }

    const SkelmorFrame& Play (int32_t block) { return Play (block, silence); }

    API api { host };
    std::unique_ptr<Processor> processor;
    AudioBlock audio { AudioBlock::mono, 128 };
    SkelmorFrame silence;
};

// Held notes at the given pitches, ids 1, 2, …, at the age given, pressure 60.
inline SkelmorFrame HeldNotes (std::initializer_list<float> pitches, int32_t age)
{
    SkelmorFrame frame;
    int32_t nid = 1;
    for (const float pitch : pitches)
    {
        const auto key = (int32_t) (pitch + 0.5f);
        frame.voices[frame.count++] = ScriptedVoice ({ 0, nid++, age, -1, key, pitch, 60.0f, 60.0f });
    }
    return frame;
}

// The first block at or after the step (a sixteenth note) of the running transport.
inline int32_t FirstBlockOfStep (int32_t step)
{
    int32_t block = 0;
    while (4.0 * TransportAPI<CabledModuleAPI>::BeatOfBlock (block) < step)
        ++block;
    return block;
}
