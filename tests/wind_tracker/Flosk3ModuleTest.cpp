/*
 * Runs the wind module without a real host: a recording API, an engine, a fake render loop and a
 * generated saxophone tone surround it. Settings travel from the API into the knobs at
 * construction, and from knobs and tuning into the core when a hop is analysed, while a turn of
 * the gate knob goes through the interface's gate. Drawing must leave a pending retune alone. The
 * tests follow these routes hop by hop and frame by frame, and also cover the knob conversions and
 * the clicks on the panel.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"
#include "tests/wind_tracker/WindPhrases.h"
#include "trackers/wind/Flosk3Module.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    class WindTestAPI : public TavrelTestAPI
    {
    public:
        void SetParameterHelpText (int host, int parameter, const std::string& text) override
        {
            help.push_back ({ host, parameter, text });
        }
        // A plain stored value that a test can preset before it builds the module; sensitivity
        // shows up in the BEND/TRIGGER knob, brightness in INST. BRIGHT.
        void SetInputSensitivity (float v) override { sensitivity = v; }
        float GetInputSensitivity() override { return sensitivity; }
        void SetInputBrightness (float v) override { brightness = v; }
        float GetInputBrightness() override { return brightness; }
        Texture* CreateButtonTexture (const std::string& text, int) override
        {
            buttons.push_back (text);
            return CreateTexture (1);
        }

        // The return value says whether a scan is running and count how much it has found; tests
        // set the two independently.
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text.clear();
            count = found;
            return scanning;
        }
        void ScanForPlugins (const std::string&, bool) override { ++scans; }

        std::vector<std::tuple<int, int, std::string>> help;
        std::vector<std::string> buttons;
        bool scanning = false;
        int32_t found = 0;
        int scans = 0;
        float sensitivity = 0.5f;
        float brightness = 0.25f;
    };

    struct ModuleFixture : ::testing::Test
    {
        ModuleFixture()
        {
            // Set before the module is constructed, because its constructor reads the interface to
            // fill the knobs.
            api.inputGain = 6.0f;
            api.inputGate = 0.2f;
            module = std::make_unique<Flosk3Module> (api, engine);
            module->renderLoop = &loop;
        }

        // Hop h of a saxophone tone at key 57 as a mono block.
        void Fill (AudioBlock& block, int hop)
        {
            // hop must lie inside the tone: hop 60 copies samples 7680 to 7807.
            block.SetChannelCount (1);
            block.count = 128;
            block.monoPlane->count = 128;
            std::copy (tone.begin() + hop * 128, tone.begin() + hop * 128 + 128, block.monoPlane->samples);
        }

        // Starts again at hop 0 on each call and counts the hops whose frame holds at least one
        // note. The first hops may still be silent, so callers ask for more than 30 of 60 rather
        // than for an exact number.
        int SoundingHops (int hops)
        {
            AudioBlock block (AudioBlock::none, 128);
            int sounding = 0;
            for (int h = 0; h < hops; ++h)
            {
                Fill (block, h);
                sounding += module->AnalyseHop128 (block)->count > 0 ? 1 : 0;
            }
            return sounding;
        }

        void Render (const MouseState& mouse = {})
        {
            // Starts the layers afresh, so Queued tells about this frame alone.
            loop.BeginFrame (240, 400, 1, true, 1.0f, 60.0f);
            module->Render (Sprite { 0.0f, 0.0f, 240.0f, 400.0f }, mouse, loop);
        }

        bool Queued (Texture* texture) const
        {
            return std::any_of (loop.layers[0].begin(), loop.layers[0].end(),
                                [texture] (const Sprite& s) { return s.texture == texture; });
        }

        // Generated at 44100, so tests that expect notes configure the module to the same rate.
        const std::vector<float> tone = WindPhrases::Play (WindPhrases::Instrument::saxophone, { { { 57, 1.0 } } }, 44100, 1, 0.0).mono;
        WindTestAPI api;
        SkelmorEngine engine;
        FakeRenderLoop loop;
        // The last member, so it is destroyed before the API, the engine and the loop it uses.
        std::unique_ptr<Flosk3Module> module;
    };
}

TEST_F (ModuleFixture, DefaultsComeFromTheInterface)
{
    EXPECT_EQ (api.instrument, 50);
    EXPECT_FLOAT_EQ (module->core.gateThreshold.load(), 0.2f);
    EXPECT_DOUBLE_EQ (module->core.lowestFrequency, (double) Flosk3Module::initialLowestFrequency);
    struct Case
    {
        int slot;
        float value;
        const char* label;
        const char* text;
        int steps;
        const char* help;
    };
    // Gain shows 6 dB of 20 as 0.3, and its 21 steps are the whole decibels from 0 to 20; the 101
    // steps of the others are hundredths. The last row is a slot without a knob: its -1 and null
    // help skip the two checks that would not apply.
    const Case cases[] = {
        { 2, 0.3f, "INPUT GAIN", "6dB", 21, "Before boosting the input gain, make sure your audio interface gain is set for a clean and dynamic input." },
        { 5, 0.25f, "INST. BRIGHT.", "", 101, "Instrument brightness compensation. Set this to remove octave errors." },
        { 6, 0.2f, "GATE", "", 101, "Notes will trigger when the indicator is above the gate." },
        { 7, 0.0f, "RESOLUTION", "", 101, "Pitch resolution. Higher resolution => more latency." },
        { 8, 0.5f, "BEND/TRIGGER", "", 101, "Note bend vs triggers tweak." },
        { 9, 0.5f, "OFFSET", "", 101, "Note offset." },
        { 0, -1.0f, "?", "", 0, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        if (c.value >= 0.0f)
            EXPECT_FLOAT_EQ (module->GetParameterValue (c.slot, false), c.value);
        KnobTexture texture;
        module->DrawParameter (c.slot, &texture, false);
        ASSERT_EQ (texture.knobs.size(), 1u);
        EXPECT_EQ (texture.knobs[0].label, c.label);
        EXPECT_EQ (texture.knobs[0].valueText, c.text);
        EXPECT_EQ (texture.knobs[0].steps, c.steps);
        if (c.help != nullptr)
            EXPECT_TRUE (std::any_of (api.help.begin(), api.help.end(), [&] (const auto& h) {
                return std::get<1> (h) == c.slot && std::get<2> (h) == c.help;
            }));
    }
    EXPECT_EQ (api.buttons, std::vector<std::string> { "Tracking" });
    EXPECT_EQ (module->GetHopSize(), 128);
    EXPECT_EQ (module->GetPanelSize (0, 4).colour, 0xff808080u);
    EXPECT_FLOAT_EQ (module->GetPanelSize (0, 4).width, 2.0f);

    // Out-of-range interface settings are clamped into the knobs.
    WindTestAPI loud;
    loud.inputGain = 30.0f;
    loud.sensitivity = 2.0f;
    // 30 dB on a 20 dB knob would be 1.5, and a sensitivity of 2 is past the end too, so both
    // knobs stop at 1.
    Flosk3Module clamped (loud, engine);
    EXPECT_FLOAT_EQ (clamped.GetParameterValue (2, false), 1.0f);
    EXPECT_FLOAT_EQ (clamped.GetParameterValue (8, false), 1.0f);
}

TEST (Flosk3Module, KnobConversions)
{
    for (const auto& [v, c] : { std::pair { 0.0f, 0.8908987f }, std::pair { 0.5f, 0.9984976f }, std::pair { 1.0f, 0.9992436f } })
        EXPECT_NEAR (Flosk3Module::TriggerCoefficient (v), c, 1e-7f) << v;
    // Bad input still yields a usable coefficient: NaN gives 0.0001, and a value below the knob's
    // range gives 0.5.
    EXPECT_FLOAT_EQ (Flosk3Module::TriggerCoefficient (std::nanf ("")), 0.0001f);
    EXPECT_FLOAT_EQ (Flosk3Module::TriggerCoefficient (-1.0f), 0.5f);

    EXPECT_EQ (Flosk3Module::GainFactor (0.0f), 1.0f);
    // Decibels of amplitude: 10^(20/20) = 10. At 0 dB the factor is exactly 1, and at -100 dB or
    // for NaN it is exactly 0.
    EXPECT_FLOAT_EQ (Flosk3Module::GainFactor (20.0f), 10.0f);
    EXPECT_EQ (Flosk3Module::GainFactor (-100.0f), 0.0f);
    EXPECT_EQ (Flosk3Module::GainFactor (std::nanf ("")), 0.0f);
    // The knob spans 20 dB and the text shows whole decibels: 0.024 * 20 = 0.48 reads 0dB.
    for (const auto& [v, text] : { std::pair { 0.5f, "10dB" }, std::pair { 1.0f, "20dB" }, std::pair { 0.024f, "0dB" } })
        EXPECT_EQ (Flosk3Module::GainText (v), text);

    EXPECT_EQ (Flosk3Module::ReferenceNote (0.5), 0);
    EXPECT_EQ (Flosk3Module::ReferenceNote (Flosk3Module::initialLowestFrequency), 39);
    // 80.07 Hz is just under half a semitone below key 40 (82.41 Hz), so it still rounds to 40.
    // The 0.5 Hz above would be a negative key and is held at 0.
    EXPECT_EQ (Flosk3Module::ReferenceNote (80.07), 40);
}

// Every hop the gain scales the mono plane, taken free of offset first (not at all at 0 dB), the level is measured
// after it, and the knobs reach the core.
TEST_F (ModuleFixture, HopsApplyGainAndKnobs)
{
    module->Configure (44100);
    // A second blocker beside the module's own. It is prepared for the same rate and fed the same
    // hops in the same order, so that both filters stay in step.
    TrackerInputDcBlocker offsetFree;
    offsetFree.Prepare (44100);
    AudioBlock block (AudioBlock::none, 128);
    struct Case
    {
        float gain;
        float factor;
        float bendTrigger;
        float coefficient;
    };
    int hop = 10;
    for (const auto& c : { Case { 0.0f, 1.0f, 0.0f, 0.8908987f }, Case { 1.0f, 10.0f, 1.0f, 0.9992436f } })
    {
        // Stored before the hop, because AnalyseHop128 is what carries the knobs to the core.
        StoreModulationValue (api.sources[Flosk3Module::gainParameter], c.gain);
        StoreModulationValue (api.sources[Flosk3Module::bendTriggerParameter], c.bendTrigger);
        StoreModulationValue (api.sources[Flosk3Module::brightnessParameter], 0.75f);
        Fill (block, hop);
        // Copied before the analysis, which changes the mono plane in place.
        std::vector<float> expected (block.monoPlane->samples, block.monoPlane->samples + 128);
        offsetFree.Process (0, expected.data(), 128);
        double energy = 0.0;
        for (float& s : expected)
        {
            s *= c.factor;
            // Summed after the scaling, since inputLevel is the root mean square of the amplified
            // hop.
            energy += (double) s * s;
        }
        module->AnalyseHop128 (block);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (block.monoPlane->samples[i], expected[(size_t) i]) << c.gain;
        EXPECT_NEAR (module->inputLevel.load(), std::sqrt (energy / 128.0), 1e-6);
        EXPECT_NEAR (module->core.triggerCoefficient, c.coefficient, 1e-7f);
        EXPECT_FLOAT_EQ (module->core.instrumentBrightness, 0.75f);
        ++hop;
    }
}

// The reel names the notes from E1; choosing stores string 0's tuning and the core follows at the next hop, not
// while the face draws.
TEST_F (ModuleFixture, LowestNoteReel)
{
    auto& reel = module->tuningSelector;
    EXPECT_EQ (reel.Count(), 28);
    const std::pair<int, const char*> names[] = { { 0, "E1" }, { 1, "F1" }, { 2, "F#1" }, { 8, "C2" }, { 27, "G3" }, { 28, "-" } };
    for (const auto& [item, name] : names)
        EXPECT_EQ (reel.ItemText (item), name);
    // The item is the tuning minus 28, held within 0 to 27: 45 gives 17, while 23 and 27 both give
    // 0 and 88 gives 27.
    for (const auto& [tuning, item] : { std::pair { 23, 0 }, std::pair { 27, 0 }, std::pair { 45, 17 }, std::pair { 88, 27 } })
    {
        api.tuning[0] = tuning;
        EXPECT_EQ (reel.Current(), item) << tuning;
    }

    // A tuning below the reel's first note still sets the core.
    api.tuning[0] = 23;
    module->Configure (48000);
    // The limit lies half a semitone below the stored note: 6.875 * 2^((23 - 0.5 + 3) / 12) =
    // 29.989 Hz.
    EXPECT_NEAR (module->core.lowestFrequency, 29.989, 0.001);
    EXPECT_FLOAT_EQ (module->core.frequencyRaise, -0.4f);

    // Back to the rate of the tone, so that its notes can be found before the retune.
    module->Configure (44100);
    EXPECT_GT (SoundingHops (60), 30);
    reel.DoAction (17);
    EXPECT_EQ (api.tuning[0], 45);
    EXPECT_TRUE (module->RetunePending());
    Render();
    EXPECT_NEAR (module->core.lowestFrequency, 29.989, 0.001);
    AudioBlock block (AudioBlock::none, 128);
    // Follows on from the 60 hops already played. This hop takes up tuning 45, about 106.87 Hz,
    // clears the pending state and publishes the new limit for the display.
    Fill (block, 60);
    module->AnalyseHop128 (block);
    EXPECT_FALSE (module->RetunePending());
    EXPECT_NEAR (module->core.lowestFrequency, 6.875 * std::pow (2.0, (45 - 0.5 + 3) / 12.0), 0.001);
    EXPECT_EQ (module->displayedLowestFrequency.load(), module->core.lowestFrequency);
}

// A rate of 0 (a suspended host) leaves the module without analysers: hops give empty frames.
TEST_F (ModuleFixture, ReleasedAnalysisGivesEmptyFrames)
{
    module->Configure (44100);
    // Shows that the same tone sounds before the release, so the 0 further down cannot come from a
    // silent signal.
    ASSERT_GT (SoundingHops (60), 30);
    module->ReleaseAnalysis();
    EXPECT_FALSE (module->core.IsTuned());
    // SoundingHops reads the count of the returned frame, so a frame has to come back even with
    // the analysers gone.
    EXPECT_EQ (SoundingHops (20), 0);
}

// The face: the title opens the tracker selector after a scan found something; "Tracking" shows two more knobs and
// the banner for good; the GATE knob writes the interface gate, which the core then takes.
TEST_F (ModuleFixture, FaceControls)
{
    Render();
    EXPECT_TRUE (Queued (module->trackingButton));
    EXPECT_FALSE (Queued (module->parameterTextures[Flosk3Module::bendTriggerParameter]));
    EXPECT_FALSE (Queued (module->bannerTexture));
    EXPECT_TRUE (Queued (module->frameTexture));
    EXPECT_TRUE (Queued (module->reelTexture));

    MouseState click;
    click.clicked = 1;
    click.x = 120;
    click.y = (int) (0.66f * 400);
    // This click sets the flag; the knobs and the banner are looked for from the next frame on.
    Render (click);
    EXPECT_TRUE (module->trackingKnobsShown.load());
    for (int frame = 0; frame < 2; ++frame)
    {
        // The same click lands where the button was and must not switch the knobs off again.
        Render (click);
        EXPECT_TRUE (Queued (module->parameterTextures[Flosk3Module::bendTriggerParameter]));
        EXPECT_TRUE (Queued (module->parameterTextures[Flosk3Module::brightnessParameter]));
        EXPECT_TRUE (Queued (module->bannerTexture));
        EXPECT_FALSE (Queued (module->trackingButton));
    }

    // A GATE value from a patch reaches the core only when the knob is turned, through the interface's gate.
    StoreModulationValue (api.sources[Flosk3Module::gateParameter], 0.9f);
    Render();
    EXPECT_FLOAT_EQ (module->core.gateThreshold.load(), 0.2f);
    MouseState drag;
    drag.x = (int) (0.75f * 240);
    drag.y = (int) (0.88f * 400);
    drag.buttonDown = 1;
    drag.dragging = 1;
    drag.pressed = 1;
    // A frame with pressed set comes first so that the knob is taken hold of at its place; the
    // next frame then moves it by 40 px.
    Render (drag);
    drag.pressed = 0;
    drag.dragDistanceY = -40;
    drag.dragDeltaY = -40;
    Render (drag);
    // The exact value is left open: what counts is that the turn reached the interface and that
    // the core holds the same number.
    EXPECT_NE (api.inputGate, 0.2f);
    EXPECT_FLOAT_EQ (module->core.gateThreshold.load(), api.inputGate);

    // Hovering the reel explains it.
    MouseState hover;
    hover.x = (int) (0.8f * 240);
    hover.y = (int) (0.44f * 400);
    Render (hover);
    ASSERT_FALSE (api.status.empty());
    EXPECT_EQ (api.status.back().first, "Set the lowest note your wind instrument can play. Lower notes => more latency.");

    // A loud input turns the panel's colour for the rest of the panel.
    module->inputLevel.store (0.6f);
    Render();
    // The mask drops the top byte, so just the red, green and blue parts are compared. It looks at
    // the last sprite queued, which shows that the colour lasts to the end of the panel.
    EXPECT_EQ (loop.layers[0].back().colour & 0xffffffu, loop.currentColour & 0xffffffu);
    module->inputLevel.store (0.0f);
}

// A click on the title opens the tracker selector once a scan has found something, starts a scan before that, and
// does nothing while one runs.
TEST_F (ModuleFixture, TitleClickOpensTheTrackerSelector)
{
    struct Case
    {
        bool scanning;
        int32_t found;
        int scans;
        size_t views;
    };
    // A running scan blocks the click even with three found, nothing found starts one scan, and
    // three found with no scan running opens one view.
    for (const auto& c : { Case { true, 3, 0, 0 }, Case { false, 0, 1, 0 }, Case { false, 3, 0, 1 } })
    {
        api.scanning = c.scanning;
        api.found = c.found;
        // The API is shared by the three cases, so its counter starts again here; the component is
        // new in each pass and so has no opened views yet.
        api.scans = 0;
        ViewRecordingComponent component;
        MouseState click;
        click.clicked = 1;
        click.x = 120;
        click.y = 20;
        component.BeginFrame (240, 400, 1, true, 1.0f, 60.0f);
        module->Render (Sprite { 0.0f, 0.0f, 240.0f, 400.0f }, click, component);
        EXPECT_EQ (api.scans, c.scans);
        ASSERT_EQ (component.opened.size(), c.views);
        if (c.views > 0)
            EXPECT_EQ (component.opened[0].first, 5);

        // Elsewhere on the panel a click opens nothing.
        click.y = 300;
        component.BeginFrame (240, 400, 1, true, 1.0f, 60.0f);
        module->Render (Sprite { 0.0f, 0.0f, 240.0f, 400.0f }, click, component);
        EXPECT_EQ (component.opened.size(), c.views);
    }
}
