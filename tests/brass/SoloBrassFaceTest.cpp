/*
 * Draws the solo brass panels against fakes and checks what they show and how they take a click.
 * Each processor is built on a fake module API, through which a test sets parameter values or
 * reads back the module's own. Knob and caption texts are read from a SecretTexture, and the
 * places of the parameters from the areas the fake render loop collects. A snapshot also renders
 * each panel to a picture file.
 */
#include "instruments/brass/SoloBrassModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
    constexpr int host = 5;
    constexpr float height = 300.0f;

    template <typename Module>
    bool KnobShows (Module& module, int32_t index, const char* text)
    {
        SecretTexture probe;
        probe.SetSize (88.0f, 88.0f);
        // The value text shows on a hovered knob.
        module.DrawParameter (index, &probe, true);
        return probe.ShowsText (text);
    }

    // Every knob and the switch take a place on the panel, the caption shows the idle mechanism, and the renderer
    // draws the panel, which is written out as a picture.
    template <typename Processor>
    void ExpectThePanel (const char* name, const char* idleCaption)
    {
        SCOPED_TRACE (name);
        FaceModuleAPI api (host);
        Processor processor (api, host, LoadData {}, 48000);
        auto& module = processor.GetInstrument();
        const float width = 75.0f * processor.GetModule()->GetPanelSize (0, 1).width;
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, width, height), Sprite {}, MouseState {}, KeyState {}, loop);
        // A set, because only presence counts: the order of the areas, or a parameter with more
        // than one, makes no difference.
        std::set<int32_t> placed;
        for (const auto& area : loop.parameterAreas)
            placed.insert (area.parameter);
        for (int32_t i = 0; i < module.parameterCount; ++i)
            EXPECT_TRUE (placed.count (i) != 0) << i;
        EXPECT_EQ (module.shownCaptionKey, 0);
        // static_cast checks nothing at run time, so the caption must really be a SecretTexture
        // here.
        EXPECT_TRUE (static_cast<SecretTexture*> (module.captionTexture)->ShowsText (idleCaption));

        FaceSnapshot face (processor, (int) width, (int) height);
        // A failed ASSERT returns from this helper alone: no picture is saved for this panel, and
        // the caller goes on to the next one.
        ASSERT_TRUE (face.Play ({}));
        // "Tenor Trombone" is saved as solo-brass-tenor-trombone.
        EXPECT_TRUE (face.Save (juce::String ("solo-brass-") + juce::String (name).replace (" ", "-").toLowerCase())
                         .existsAsFile());
    }
}

TEST (SoloBrassFace, EveryPanelTakesItsPlaces)
{
    ExpectThePanel<SoloTenorTromboneProcessor> ("Tenor Trombone", "Slide");
    ExpectThePanel<SoloBassTromboneProcessor> ("Bass Trombone", "Slide + rotors");
    ExpectThePanel<SoloTrumpetProcessor> ("Bb Trumpet", "Valves");
    ExpectThePanel<SoloFlugelhornProcessor> ("Flugelhorn", "Valves");
    ExpectThePanel<SoloFrenchHornProcessor> ("French Horn", "Valves");
    ExpectThePanel<SoloTubaProcessor> ("Tuba", "Valves");
}

// The knobs' faces show their value texts.
TEST (SoloBrassFace, TheKnobsShowTheirTexts)
{
    FaceModuleAPI api (host);
    SoloTrumpetProcessor trumpet (api, host, LoadData {}, 48000);
    api.SetParameterValue (host, 7, 0.37f);
    EXPECT_TRUE (KnobShows (trumpet.GetInstrument(), 7, "37%"));
    api.SetParameterValue (host, 6, 0.5f);
    EXPECT_TRUE (KnobShows (trumpet.GetInstrument(), 6, "21 cents"));
    api.SetParameterValue (host, 4, 1.0f);
    EXPECT_TRUE (KnobShows (trumpet.GetInstrument(), 4, "3.00 s"));

    // Both modules use the same host number, so the tuba gets an API of its own. Index 6 reads in
    // cents on the trumpet but in octaves here.
    FaceModuleAPI tubaApi (host);
    SoloTubaProcessor tuba (tubaApi, host, LoadData {}, 48000);
    tubaApi.SetParameterValue (host, 6, 0.5f);
    EXPECT_TRUE (KnobShows (tuba.GetInstrument(), 6, "-1 oct"));
    tubaApi.SetParameterValue (host, 6, 1.0f);
    EXPECT_TRUE (KnobShows (tuba.GetInstrument(), 6, "Concert"));
}

// A click on the switch in the picture's corner turns the trumpet off and on.
TEST (SoloBrassFace, TheSwitchInThePictureTurnsTheModuleOff)
{
    FaceModuleAPI api (host);
    SoloTrumpetProcessor processor (api, host, LoadData {}, 48000);
    const float width = 75.0f * processor.GetModule()->GetPanelSize (0, 1).width;
    // The picture area (0.012 w, 0.24 h, 0.29 w, 0.72 h); the switch at (0.76, 0.78, 0.2, 0.18) of it.
    const int x = (int) (width * (0.012f + 0.29f * 0.86f)), y = (int) (height * (0.24f + 0.72f * 0.87f));
    // The click lands on the switch's centre: 0.76 + 0.2 / 2 = 0.86 across and 0.78 + 0.18 / 2 =
    // 0.87 down the picture, so y is 259 of 300. The module starts switched on, so the first click
    // gives 0 and the second, on the same processor, 1.
    for (const float expected : { 0.0f, 1.0f })
    {
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, width, height), Sprite {}, Gesture::Click (x, y), KeyState {}, loop);
        EXPECT_FLOAT_EQ (api.own[0].value, expected);
    }
}
