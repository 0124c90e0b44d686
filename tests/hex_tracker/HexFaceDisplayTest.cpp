/*
 * Plays a chord recording through the hex tracker, then draws its face in a snapshot and plays
 * mouse gestures on it. The audio has to come first, so that the module has seen a hex input and
 * has notes and statistics to show. Clicks are judged by the module's flags and counters and by
 * what reaches the API class here, which keeps the gate and counts the scans.
 */
#include "tests/hex_tracker/HexRecordings.h"
#include "tests/hex_tracker/HexTestAPI.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "state/LoadData.h"
#include "trackers/hex/HexTrackerModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

// The hex tracker's face in the sprite renderer, with synthetic clicks, while a strummed chord sounds.
namespace
{
    constexpr int host = 9;

    class HexFaceAPI final : public FaceModuleAPI
    {
    public:
        HexFaceAPI() : FaceModuleAPI (host, 17) {}

        int32_t GetStringTuning (int string) override
        {
            // Open strings as MIDI keys, from E2 (40) to E4 (64); a string number out of range
            // gets the nearest string.
            static constexpr int standard[] = { 40, 45, 50, 55, 59, 64 };
            return standard[std::clamp (string, 0, 5)];
        }
        int32_t GetStringChannel (int string) override { return string; }
        void SetInputGate (float value) override { gate = value; }
        float GetInputGate() override { return gate; }
        // Reports an empty catalogue and returns false, the state in which the title click below
        // must lead to ScanForPlugins.
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text.clear();
            count = 0;
            return false;
        }
        void ScanForPlugins (const std::string&, bool) override { ++scans; }

        float gate = 0.14f;
        int scans = 0;
    };

    // The module in a rack node of its own, as its rack entry will hold it.
    class HexTestProcessor final : public ModuleHostProcessor
    {
    public:
        HexTestProcessor (ModuleAPI& motherApi, DedicatedInputSource& input)
            : ModuleHostProcessor (motherApi, "Tavrel 3 HEX", host)
        {
            // Both pointers name the same object; tracker keeps its concrete type, so that the
            // test can reach the members of HexTrackerModule.
            tracker = new HexTrackerModule (moduleApi, input, LoadData {});
            module = tracker;
        }

        HexTrackerModule* tracker;
    };

    float* Channel (MultiChannelBuffer& buffer, int channel)
    {
        // Channels lie in stereo pairs, even ones on the left: channel 5 is the right side of pair
        // 2.
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    // Runs the hops of the recording up to seconds into it.
    void Play (HexTrackerModule& module, const HexRecordings::Recording& recording, double seconds)
    {
        AudioBlock block (AudioBlock::eightChannels, 256);
        auto& plane = *block.EightChannelPlane();
        const auto end = std::min ((size_t) (seconds * recording.sampleRate), recording.channels[0].size());
        // Plays whole hops and drops the rest: 0.6 s at 44100 Hz is 26460 samples, which gives 103
        // hops and leaves 92 samples unplayed. The block is reused, so all eight channels are
        // overwritten before a hop is analysed.
        for (size_t first = 0; first + 256 <= end; first += 256)
        {
            for (int c = 0; c < 8; ++c)
                std::copy_n (recording.channels[(size_t) c].begin() + (std::ptrdiff_t) first, 256, Channel (plane, c));
            module.AnalyseHop256 (block);
        }
    }
}

TEST (HexFace, StringsStatisticsAndClicks)
{
    HexFaceAPI api;
    NoDedicatedInput input;
    HexTestProcessor processor (api, input);
    HexTrackerModule& module = *processor.tracker;
    module.Configure (44100);
    Play (module, HexRecordings::Chords (44100), 0.6);
    // The status button opens the channel reels when a hex input is present, so the click further
    // down depends on this flag.
    ASSERT_TRUE (module.hexInputPresent.load());
    ASSERT_GT (module.GetNoteSummary().count, 3);

    FaceSnapshot face (processor, 240, 400);
    const Sprite window = face.Window();
    // Turns fractions of the face's window into pixel positions, so that the gestures below follow
    // the place and size the snapshot gives the window.
    const auto at = [&] (float fx, float fy) {
        return std::pair ((int) (window.x + fx * window.w), (int) (window.y + fy * window.h));
    };
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("hex-tracker-face").existsAsFile());

    // The title asks for the tracker selector; with no plug-in catalogue yet it starts a scan.
    const auto [titleX, titleY] = at (0.5f, 0.05f);
    ASSERT_TRUE (face.Play ({ Gesture::Press (titleX, titleY), Gesture::Click (titleX, titleY) }));
    EXPECT_EQ (api.scans, 1);

    // The status button shows the channel reels.
    const auto [statusX, statusY] = at (0.2f, 0.21f);
    ASSERT_TRUE (face.Play ({ Gesture::Press (statusX, statusY), Gesture::Click (statusX, statusY) }));
    EXPECT_TRUE (module.configureMode.load());
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("hex-tracker-face-configure").existsAsFile());

    // Turning GATE sets the interface's gate and starts the statistics afresh.
    ASSERT_GT (module.newVoiceCount.load(), 0);
    const auto [gateX, gateY] = at (0.75f, 0.88f);
    ASSERT_TRUE (face.Play ({ Gesture::Press (gateX, gateY), Gesture::Drag (gateX, gateY, 0, -60),
                              Gesture::Drag (gateX, gateY, 0, -120) }));
    EXPECT_NE (api.gate, 0.14f);
    // The knob's parameter and the interface's setting must agree after the turn, not merely both
    // have moved.
    EXPECT_FLOAT_EQ (api.gate, module.GetParameterValue (HexTrackerModule::gateParameter, false));
    EXPECT_EQ (module.newVoiceCount.load(), 0);
    EXPECT_EQ (module.endedVoiceCount.load(), 0);
}
