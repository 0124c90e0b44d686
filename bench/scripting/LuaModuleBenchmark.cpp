/*
 * Times the Lua module's note step on a script that transposes eight notes, once alone and once
 * with a requested frame of 1000 draw commands. A Rig writes the script to a temporary file, loads
 * it into a module and keeps one input frame, which every iteration passes in unchanged. HopTimer
 * wraps the ProcessNotes call alone, and the failed counter tells whether the script was in error
 * at the end.
 */
#include "bench/support/HopTimer.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <juce_core/juce_core.h>

namespace
{
    // A transposer that also draws 1000 sprites whenever the panel asks for a frame.
    const char* const script = R"(
function Initialize() end
function Process(t, b, notes)
    local out = {}
    for nid, note in pairs(notes) do
        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure, brightness = note.brightness,
                          string = note.string, inputPitch = note.inputPitch }
    end
    return out
end
function Render(t, b, window, mouse, keys, notes)
    for i = 1, 1000 do Draw(1, (i % 40) / 40, 0.5, 0.02, 0.02) end
end
)";

    // The members' order matters: the module is given api, so api is declared first and destroyed
    // after it.
    struct Rig
    {
        Rig()
        {
            const auto file = juce::File::createTempFile (".lua");
            file.replaceWithData (script, std::strlen (script));
            // The path goes on the allow list before the module is built from it, because the
            // module receives the script's path in its constructor.
            ScriptAllowList::AllowPath (file.getFullPathName().toStdString());
            module = std::make_unique<LuaModule> (api, file.getFullPathName().toStdString(), LoadData {});
            frame.count = 8;
            for (int32_t v = 0; v < frame.count; ++v)
                InitVoice (frame.voices[v], 1001 + v, 40 + 3 * v, false, v % 6, 40.0f + 3.0f * (float) v, 60.0f, 0.5f);
        }

        CabledModuleAPI api { 7 };
        std::unique_ptr<LuaModule> module;
        SkelmorFrame frame;
    };
}

// One block's note step with eight notes in and out, the collector stepped as every block does.
static void ProcessEightNotes (benchmark::State& state)
{
    Rig rig;
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { benchmark::DoNotOptimize (rig.module->ProcessNotes (&rig.frame)); });
    timer.Report (state);
    // A script that has stopped with an error would make the times meaningless, so 1 here marks a
    // run to discard.
    state.counters["failed"] = rig.module->HasError() ? 1 : 0;
}
BENCHMARK (ProcessEightNotes)->Iterations (10000);

// The same block when the panel asked for a frame: 1000 draw commands rendered and handed over.
static void ProcessAndRenderThousandSprites (benchmark::State& state)
{
    Rig rig;
    LuaModule::RenderCommand command;
    HopTimer timer;
    for (auto _ : state)
    {
        // Asked for again before each block, outside the timed call, so every timed block has a
        // frame to render.
        rig.module->RequestFrame (2.0f, 0.5f, 0.5f, 0);
        timer.Time ([&] { benchmark::DoNotOptimize (rig.module->ProcessNotes (&rig.frame)); });
        state.PauseTiming();
        // Takes out all the commands of this frame before the next one is asked for, so that they
        // do not pile up from block to block. The pause keeps this work out of the library's own
        // time.
        while (rig.module->PopRenderCommand (command))
        {
        }
        state.ResumeTiming();
    }
    timer.Report (state);
    state.counters["failed"] = rig.module->HasError() ? 1 : 0;
}
BENCHMARK (ProcessAndRenderThousandSprites)->Iterations (2000);
