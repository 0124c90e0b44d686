#include "bench/support/StageHops.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/stages/repick/RepickStream.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr double kSeconds = 8.0;

    struct Scene
    {
        std::vector<float> audio;
        std::vector<ScriptedNote> script;
    };

    int32_t HopOf (double seconds, int32_t rate) { return static_cast<int32_t> (seconds * rate / 128.0); }

    // An open E chord strummed every 400 ms; the inner stages restart all six notes at each strum, so that every note
    // is watched and measured through the first 128 ms of each key.
    Scene Strums (int32_t rate)
    {
        PluckedGuitar guitar (rate, 3);
        Scene scene;
        const std::array<int, 6> frets { 0, 2, 2, 1, 0, 0 };
        for (double onset = 0.1; onset + 0.4 < kSeconds; onset += 0.4)
        {
            guitar.Strum (onset, frets, 0.012, 0.4);
            for (int s = 0; s < 6; ++s)
            {
                const double start = onset + 0.012 * s + 0.02;
                scene.script.push_back ({ HopOf (start, rate), HopOf (start + 0.4, rate) - 1,
                                          static_cast<float> (PluckedGuitar::kStandardTuning[static_cast<size_t> (s)]
                                                              + frets[static_cast<size_t> (s)]) });
            }
        }
        scene.audio = guitar.Play (kSeconds).mono;
        return scene;
    }

    // Sixteenth notes at 190 beats a minute on one string, alternating two notes a tone apart, with each pick
    // restarting the inner key.
    Scene AlternatePicking (int32_t rate)
    {
        PluckedGuitar guitar (rate, 5);
        Scene scene;
        int n = 0;
        const double step = 60.0 / 190.0 / 4.0;
        for (double onset = 0.1; onset + step < kSeconds; onset += step, ++n)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = step;
            note.string = 3;
            note.pitch = (n / 4) % 2 == 0 ? 57.0 : 59.0;
            guitar.Add (note);
            scene.script.push_back ({ HopOf (onset + 0.02, rate), HopOf (onset + step + 0.02, rate) - 1,
                                      static_cast<float> (note.pitch) });
        }
        scene.audio = guitar.Play (kSeconds).mono;
        return scene;
    }
}

// One hop of the repick stage around a scripted inner engine: 128 samples into the analysis, the candidate search
// over the frame's notes and the key refinement.
static void RepickStageHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto scene = state.range (1) == 0 ? Strums (rate) : AlternatePicking (rate);
    repick::Stream stage ({ 1.0f, 1.25f, 0.45f, true, 0 }, rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    RunStageHops (state, stage, scene.audio);
}
BENCHMARK (RepickStageHop)->ArgNames ({ "rate", "alternate_picking" })->ArgsProduct ({ { 44100, 48000 }, { 0, 1 } });
