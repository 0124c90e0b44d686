/*
 * Renders the whole module face through a host processor and saves two pictures, one as it opens
 * and one after the tracking button is clicked. In between it checks the gain text and hands the
 * module a note and levels directly, so that the second picture has something to show without
 * audio.
 */
#include "modules/framework/ModuleHostProcessor.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "trackers/wind/Flosk3Module.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int host = 7;

    class WindProcessor : public ModuleHostProcessor
    {
    public:
        WindProcessor (ModuleAPI& api, SkelmorEngine& engine) : ModuleHostProcessor (api, "Flosk 3", host)
        {
            wind = new Flosk3Module (moduleApi, engine);
            module = wind;
        }

        // The same object as module, kept under its concrete type so that the test can reach its
        // members.
        Flosk3Module* wind;
    };
}

// The panel as a wind player sees it: INPUT GAIN and GATE, the lowest-note reel and the "Tracking" button; after
// the button, BEND/TRIGGER, INST. BRIGHT. and the banner, with a note on the display.
TEST (Flosk3Face, KnobsReelAndTrackingKnobs)
{
    FaceModuleAPI api (host, 50);
    SkelmorEngine engine;
    // Built on the API and the engine above, which are declared first so that they outlive it.
    WindProcessor processor (api, engine);
    Flosk3Module& module = *processor.wind;
    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("flosk3-face").existsAsFile());

    SecretTexture probe;
    probe.SetSize (112.0f, 112.0f);
    // Half of the knob's 20 dB range, hence 10dB below.
    StoreModulationValue (module.sources[Flosk3Module::gainParameter], 0.5f);
    module.DrawParameter (Flosk3Module::gainParameter, &probe, true);
    EXPECT_TRUE (probe.ShowsText ("10dB"));

    const Sprite window = face.Window();
    MouseState click;
    click.clicked = 1;
    click.x = (int) (window.x + 0.5f * window.w);
    click.y = (int) (window.y + 0.66f * window.h);
    // The second frame carries no click, so the button is pressed just once.
    ASSERT_TRUE (face.Play ({ click, MouseState {} }));
    EXPECT_TRUE (module.trackingKnobsShown.load());

    OutputNoteSummary summary;
    summary.count = 1;
    summary.pitch[0] = 62.0f;
    summary.pressure[0] = 400.0f;
    // The note and the levels have to be in place before the frames below are played, as the
    // picture is saved from those.
    module.noteSummary.Store (summary);
    module.inputLevel.store (0.1f);
    module.core.gateLevel.store (0.4f);
    ASSERT_TRUE (face.Play (std::vector<MouseState> (3)));
    EXPECT_TRUE (face.Save ("flosk3-face-tracking").existsAsFile());
}
