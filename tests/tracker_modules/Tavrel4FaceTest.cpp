/*
 * Plays a synthesised guitar note through the module by calling its hop analysis directly, then
 * saves a snapshot of the processor's face. The module is taken from that same processor, so the
 * hops have to run before the face is played.
 */
#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "trackers/modules/Tavrel4Module.h"
#include "trackers/modules/Tavrel4Processor.h"

#include <gtest/gtest.h>

#include <algorithm>

// The entry's face as a guitarist sees it with the library's first model tracking a plucked D3: the input and note
// rings lit, the knobs and the model reel.
TEST (Tavrel4Face, RingsOfAPluckedNoteTrackedByTheLibrary)
{
    // The processor is built on api and engine, so they are declared first and destroyed after it.
    FaceModuleAPI api (8, 10);
    SkelmorEngine engine;
    Tavrel4Processor processor (api, engine, 8, LoadData {});
    auto& module = static_cast<Tavrel4Module&> (*processor.GetModule());
    module.Configure (48000);
    ASSERT_TRUE (module.HasEngines());

    // The note starts at 0.05 and lasts 1.0, past the 0.5 played, so it is still held at the last
    // hop.
    PluckedGuitar guitar (48000, 11);
    guitar.Add ({ .onset = 0.05, .duration = 1.0, .string = 2, .pitch = 50.0 });
    const auto recording = guitar.Play (0.5);
    AudioBlock hop (AudioBlock::none, 128);
    hop.SetChannelCount (1);
    int sounding = 0;
    for (size_t first = 0; first + 128 <= recording.mono.size(); first += 128)
    {
        // Only whole hops are analysed; a remainder under 128 samples is dropped.
        std::copy_n (recording.mono.begin() + (std::ptrdiff_t) first, 128, hop.monoPlane->samples);
        const SkelmorFrame& frame = *module.AnalyseHop128 (hop);
        sounding = frame.count == 1 && frame.voices[0].key == 50 ? sounding + 1 : sounding;
    }
    // Hops with exactly one voice, of key 50, are totalled without needing to be consecutive; 50
    // hops are 6400 samples, about 133 ms at 48 kHz.
    EXPECT_GT (sounding, 50);
    EXPECT_GT (module.GetInputLevel(), 0.0f);
    EXPECT_GT (module.GetNoteLevel(), 0.0f);

    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play (std::vector<MouseState> (5)));
    EXPECT_TRUE (face.Save ("tavrel4-face-plucked-d3").existsAsFile());
}
