#include "modules/framework/ModuleHostProcessor.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/cello/Pennow1Module.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int host = 9;

    class CelloProcessor : public ModuleHostProcessor
    {
    public:
        explicit CelloProcessor (ModuleAPI& api) : ModuleHostProcessor (api, "Ruskel 3", host)
        {
            cello = new Pennow1Module (moduleApi, false, LoadData {});
            module = cello;
        }

        Pennow1Module* cello;
    };

    bool KnobShows (Pennow1Module& module, int32_t index, float value, const char* text)
    {
        StoreModulationValue (module.sources[index], value);
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (index, &probe, true);
        return probe.ShowsText (text);
    }

    // The pointer resting on the middle of a knob cell of the 240 by 400 window.
    MouseState Hover (float x, float y)
    {
        MouseState mouse;
        mouse.x = static_cast<int32_t> (x * 240.0f);
        mouse.y = static_cast<int32_t> (y * 400.0f);
        return mouse;
    }
}

// The panel as a cellist sees it: the range reel on "C2 CELLO", the knobs' texts, each knob's help text while the
// pointer rests on it, and the violin's range with two notes and the input meter hot.
TEST (CelloTrackerFace, KnobsHelpAndRange)
{
    FaceModuleAPI api (host, 30);
    CelloProcessor processor (api);
    Pennow1Module& module = *processor.cello;
    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (module.lowestNoteSelector.ItemText (module.lowestNoteSelector.Current()), "C2 CELLO");
    EXPECT_TRUE (face.Save ("cello-tracker-face").existsAsFile());

    for (const auto& [value, text] : { std::pair { 0.0f, "0dB" }, std::pair { 0.3f, "6dB" }, std::pair { 1.0f, "20dB" } })
        EXPECT_TRUE (KnobShows (module, BaseTrackerModule::gainParameter, value, text)) << text;
    for (const auto& [value, text] : { std::pair { 0.0f, "-90dB" }, std::pair { 0.5f, "-80dB" }, std::pair { 1.0f, "-70dB" } })
        EXPECT_TRUE (KnobShows (module, BaseTrackerModule::noiseFloorParameter, value, text)) << text;
    StoreModulationValue (module.sources[BaseTrackerModule::gainParameter], 0.0f);
    StoreModulationValue (module.sources[BaseTrackerModule::noiseFloorParameter], 0.5f);

    // Each knob's help while the pointer rests on it, drawn by a panel of its own off the screen.
    FaceModuleAPI helpApi (host, 30);
    CelloProcessor helped (helpApi);
    ViewRecordingComponent loop;
    const Sprite panel { 0.0f, 0.0f, 240.0f, 400.0f };
    struct Case
    {
        float x;
        float y;
        const char* help;
    };
    for (const auto& c : { Case { 0.25f, 0.66f, BaseTrackerModule::gainHelp }, Case { 0.75f, 0.88f, BaseTrackerModule::gateHelp },
                           Case { 0.25f, 0.88f, BaseTrackerModule::noiseFloorHelp }, Case { 0.5f, 0.3f, nullptr } })
    {
        loop.layers[0].clear();
        helped.cello->Render (panel, Hover (c.x, c.y), loop);
        int shown = 0;
        for (const auto& sprite : loop.layers[0])
            for (const char* text : { BaseTrackerModule::gainHelp, BaseTrackerModule::gateHelp, BaseTrackerModule::noiseFloorHelp })
                if (sprite.texture != nullptr && sprite.texture->ShowsText (text))
                    shown += text == c.help ? 1 : 100;
        EXPECT_EQ (shown, c.help != nullptr ? 1 : 0) << c.x << " " << c.y;
    }

    // A hot input and two notes on the violin's range.
    module.lowestNoteSelector.DoAction (3);
    module.inputLevel.store (0.7f);
    module.noteTracker->indicator.store (0.6f);
    OutputNoteSummary summary;
    summary.count = 2;
    summary.pitch[0] = 62.0f;
    summary.pitch[1] = 69.0f;
    summary.pressure[0] = summary.pressure[1] = 40.0f;
    module.noteSummary.Store (summary);
    ASSERT_TRUE (face.Play (std::vector<MouseState> (3)));
    EXPECT_EQ (module.lowestNoteSelector.ItemText (module.lowestNoteSelector.Current()), "G3 VIOLIN");
    EXPECT_TRUE (face.Save ("cello-tracker-face-violin-hot").existsAsFile());
}
