/*
 * Plays a chord through the fast hex tracker, then hovers and turns knobs on its face in a
 * snapshot. The API class stands for the interface: it keeps the settings that the knobs write and
 * collects the status texts. The test then compares those settings with the module's parameters,
 * which shows that a turn reaches both and how the two scales relate.
 */
#include "tests/hex_tracker/HexRecordings.h"
#include "tests/hex_tracker/HexTestAPI.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "trackers/hex/HexInputRouting.h"
#include "trackers/hex/HexTracker2Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

// The fast hex tracker's face in the sprite renderer, with synthetic gestures, while a strummed chord sounds.
namespace
{
    constexpr int flashFaceHost = 11;

    class FlashFaceAPI final : public FaceModuleAPI
    {
    public:
        // The interface keeps the instrument a guitar tracker set; this entry sets none.
        FlashFaceAPI() : FaceModuleAPI (flashFaceHost, 17) {}

        int32_t GetStringTuning (int string) override
        {
            // Open strings as MIDI keys, from E2 (40) to E4 (64).
            static constexpr int standard[] = { 40, 45, 50, 55, 59, 64 };
            return standard[std::clamp (string, 0, 5)];
        }
        int32_t GetStringChannel (int string) override { return string; }
        // The setter and the getter clamp alike, so a string number out of range reads back what
        // was written under it.
        void SetStringGate (int string, float value) override { gates[(size_t) std::clamp (string, 0, 5)] = value; }
        float GetStringGate (int string) override { return gates[(size_t) std::clamp (string, 0, 5)]; }
        void SetInputGain (float dB) override { gainDb = dB; }
        float GetInputGain() override { return gainDb; }
        void SetInputSensitivity (float value) override { sensitivity = value; }
        float GetInputSensitivity() override { return sensitivity; }
        void SetInputBrightness (float value) override { brightness = value; }
        float GetInputBrightness() override { return brightness; }
        void SetStatusText (const std::string& text, bool) override { status.push_back (text); }

        // These starting values are what the test compares against to see that a knob has moved;
        // change them together with its checks.
        std::array<float, 6> gates { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f };
        float gainDb = 0.0f;
        float sensitivity = 0.5f;
        float brightness = 0.5f;
        std::vector<std::string> status;
    };

    class FlashTestProcessor final : public ModuleHostProcessor
    {
    public:
        FlashTestProcessor (ModuleAPI& motherApi, DedicatedInputSource& input)
            : ModuleHostProcessor (motherApi, "Tavrel 3 HEX FLASH", flashFaceHost)
        {
            // The base class gets the module through its own pointer; tracker names the same
            // object by its concrete type for the test.
            tracker = new HexTracker2Module (moduleApi, input);
            module = tracker;
        }

        HexTracker2Module* tracker;
    };

    void Play (HexTracker2Module& module, const HexRecordings::Recording& recording, double seconds)
    {
        constexpr int hop = HexTracker2Module::hopLength;
        AudioBlock block (AudioBlock::eightChannels, hop);
        auto& plane = *block.EightChannelPlane();
        const auto end = std::min ((size_t) (seconds * recording.sampleRate), recording.channels[0].size());
        // Whole hops only: at a hop of 128, 0.6 s at 44100 Hz gives 206 hops and leaves 92 samples
        // unplayed. The samples go to the channels by way of HexInputRouting, the same access the
        // module tests use.
        for (size_t first = 0; first + hop <= end; first += hop)
        {
            for (int c = 0; c < 8; ++c)
                std::copy_n (recording.channels[(size_t) c].begin() + (std::ptrdiff_t) first, hop,
                             HexInputRouting::ChannelSamples (plane, c));
            module.AnalyseHop128 (block);
        }
    }
}

TEST (HexFlashFace, KnobsWriteTheInterfaceSettingsAndTheReelTellsItsTracking)
{
    FlashFaceAPI api;
    NoDedicatedInput input;
    FlashTestProcessor processor (api, input);
    HexTracker2Module& module = *processor.tracker;
    module.Configure (44100);
    Play (module, HexRecordings::Chords (44100), 0.6);
    // Makes sure that the chord really sounds while the face is drawn.
    EXPECT_GT (module.MergedFrame().count, 0);

    FaceSnapshot face (processor, 240, 400);
    const Sprite window = face.Window();
    // Gives pixel positions for fractions of the window, so that the places below hold wherever
    // the snapshot puts the face.
    const auto at = [&] (float fx, float fy) {
        return std::pair ((int) (window.x + fx * window.w), (int) (window.y + fy * window.h));
    };
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("hex-flash-tracker-face").existsAsFile());

    const auto [reelX, reelY] = at (0.3f, 0.70f);
    MouseState hover;
    hover.x = reelX;
    hover.y = reelY;
    ASSERT_TRUE (face.Play ({ hover }));
    // Searches all the texts collected, because the hover need not have produced the last one.
    EXPECT_NE (std::find (api.status.begin(), api.status.end(), "Fastest hexaphonic tracking"), api.status.end());

    struct Knob
    {
        float x, y;
    };
    // The gate knob of string 5 (top row), INPUT GAIN, BEND/TRIG and PICKUP.
    const Knob knobs[] = { { 0.18f, 0.22f }, { 0.25f, 0.88f }, { 0.625f, 0.88f }, { 0.875f, 0.88f } };
    // Each knob gets a press and two drags in one go, the second drag twice as far up as the
    // first.
    for (const auto& knob : knobs)
    {
        const auto [x, y] = at (knob.x, knob.y);
        ASSERT_TRUE (face.Play ({ Gesture::Press (x, y), Gesture::Drag (x, y, 0, -60), Gesture::Drag (x, y, 0, -120) }));
    }
    // The first knob in the list must reach string 5, which shows that the top row is the highest
    // string and not string 0.
    EXPECT_NE (api.gates[5], 0.2f);
    EXPECT_FLOAT_EQ (api.gates[5], module.GetParameterValue (HexTracker2Module::firstGateParameter + 5, false));
    EXPECT_NE (api.gainDb, 0.0f);
    // The knob's range of 0 to 1 covers -20 to 20 dB: the middle gives 0 dB and 0.75 gives 10 dB.
    // The tolerance allows for float rounding.
    EXPECT_NEAR (api.gainDb, 40.0f * module.GetParameterValue (HexTracker2Module::gainParameter, false) - 20.0f, 1e-4);
    // BEND/TRIG writes the interface's input sensitivity, and PICKUP further down writes its
    // brightness; the captions differ from the settings' names.
    EXPECT_FLOAT_EQ (api.sensitivity, module.GetParameterValue (HexTracker2Module::bendTriggerParameter, false));
    EXPECT_NE (api.sensitivity, 0.5f);
    EXPECT_FLOAT_EQ (api.brightness, module.GetParameterValue (HexTracker2Module::pickupParameter, false));
    EXPECT_NE (api.brightness, 0.5f);
    // Draws the face again after the last turn, for the second picture.
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("hex-flash-tracker-face-turned").existsAsFile());
}
