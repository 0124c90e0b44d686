/*
 * Checks the texts a bass tracker's panel shows and saves two pictures of it. Parameter values and
 * levels are stored straight into the module, and the drawing is then read back, so the state has
 * to be set before a snapshot is played. The assertions cover texts and the saved files; the grey
 * drawing itself is seen in the pictures.
 */
#include "tests/bass_tracker/TestBassModule.h"

#include "modules/framework/ModuleHostProcessor.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int host = 7;

    class BassProcessor : public ModuleHostProcessor
    {
    public:
        BassProcessor (ModuleAPI& api, SkelmorEngine& engine) : ModuleHostProcessor (api, "Bolmar 3", host)
        {
            // The base class's module and bass point to the same object; bass keeps the concrete
            // type so that a test can reach its members.
            bass = new TestBassModule (moduleApi, engine);
            module = bass;
        }

        TestBassModule* bass;
    };

    // The value stays stored in the module after the call, so a caller that draws the panel later
    // has to set it back.
    bool KnobShows (TestBassModule& module, float value, const char* text)
    {
        StoreModulationValue (module.sources[Level1TrackingModule::gainParameter], value);
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (Level1TrackingModule::gainParameter, &probe, true);
        return probe.ShowsText (text);
    }
}

// The panel as a bass player sees it: the polyphony reel, the INPUT GAIN knob's texts, and the GATE knob and the
// note display drawn grey while the input stands above the gate.
TEST (BassTrackerFace, ReelKnobsAndGate)
{
    FaceModuleAPI api (host, 20);
    SkelmorEngine engine;
    BassProcessor processor (api, engine);
    TestBassModule& module = *processor.bass;
    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play ({}));

    Level1TrackingModule::PolyphonySelector reel (module);
    EXPECT_EQ (reel.ItemText (reel.Current()), "DUOPHONIC");
    EXPECT_TRUE (face.Save ("bass-tracker-face").existsAsFile());

    // The three points lie on 20 * value - 10 dB.
    for (const auto& [value, text] : { std::pair { 0.5f, "0dB" }, std::pair { 0.0f, "-10dB" }, std::pair { 1.0f, "10dB" } })
        EXPECT_TRUE (KnobShows (module, value, text)) << text;
    // The last pair above left the knob at 1.0.
    StoreModulationValue (module.sources[Level1TrackingModule::gainParameter], 0.5f);

    // A module set to one note whose input stands above the gate.
    BassProcessor second (api, engine);
    TestBassModule& mono = *second.bass;
    // Item 0 is one voice: the reel's index is the polyphony less one, which is why the text check
    // below subtracts 1.
    Level1TrackingModule::PolyphonySelector (mono).DoAction (0);
    StoreModulationValue (mono.sources[Level1TrackingModule::gateParameter], 0.1f);
    mono.templateLevel.store (0.5f);
    mono.inputLevel.store (0.1f);
    FaceSnapshot monoFace (second, 240, 400);
    ASSERT_TRUE (monoFace.Play ({}));
    EXPECT_EQ (Level1TrackingModule::PolyphonySelector (mono).ItemText (mono.polyphony.load() - 1), "MONOPHONIC");
    EXPECT_TRUE (monoFace.Save ("bass-tracker-face-mono-gate-open").existsAsFile());
}
