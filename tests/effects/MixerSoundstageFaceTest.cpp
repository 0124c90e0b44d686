// The Mixer and Soundstage faces drawn by the sprite renderer, for a person to look at.
#include "modules/effects/mixer/MixerModule.h"
#include "modules/effects/soundstage/SoundstageModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SlotInfo.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
    constexpr int host = 6;

    // Answers slot records from a map that the test fills, and null for a slot it has not added.
    // The pointers handed out stay valid when further slots are added, since a std::map does not
    // move its elements.
    class RackSlotsAPI : public FaceModuleAPI
    {
    public:
        RackSlotsAPI() : FaceModuleAPI (host) {}
        SlotInfo* GetSlotInfo (int slot) override
        {
            const auto found = slots.find (slot);
            return found != slots.end() ? &found->second : nullptr;
        }
        std::map<int, SlotInfo> slots;
    };
}

TEST (MixerFaceSnapshot, ThreeChainsPlaying)
{
    RackSlotsAPI api;
    const uint32_t colours[] = { 0xff4080ff, 0xff40ff80, 0xffff8040 };
    for (int j = 0; j < 3; ++j)
    {
        auto& slot = api.slots[5 + j];
        slot.name = "Chain";
        slot.hostId.store (5 + j);
        slot.panelSize.colour = colours[j];
    }
    MixerProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& mixer = processor.GetMixer();
    // Chain 1 gets volume 0.5 and pan 0.2, chain 3 volume 0.9; chain 2 keeps its default volume.
    StoreModulationValue (api.own[0], 0.5f);
    StoreModulationValue (api.own[2], 0.9f);
    StoreModulationValue (api.own[4], 0.2f);

    SkelmorFrame frame;
    frame.count = 1;
    // Pitch 45 is the 110 Hz note, matching the phase step below, so the scope's period fits the
    // audio.
    std::fill (std::begin (frame.voices[0].pitch), std::end (frame.voices[0].pitch), 45.0f);
    double phase = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        // A new block for each pass, because Process turns the eight-channel block into a stereo
        // one.
        AudioBlock block (AudioBlock::eightChannels, 128);
        auto& plane = *block.EightChannelPlane();
        // The phase counts cycles and runs on across blocks, so the traces have no jumps. The
        // chains carry 110, 220 and 330 Hz.
        for (int k = 0; k < 128; ++k, phase += 110.0 / 48000.0)
            for (int p = 0; p < 3; ++p)
                plane.pairs[p].left[k] = plane.pairs[p].right[k]
                    = (float) (0.3 * std::sin (2.0 * M_PI * (p + 1) * phase));
        mixer.Process (&block, &frame, nullptr);
    }

    FaceSnapshot face (processor, 300, 400);
    ASSERT_TRUE (face.Play ({ MouseState {} }));
    EXPECT_TRUE (face.Save ("mixer-face").existsAsFile());
}

TEST (SoundstageFaceSnapshot, ADrawnPath)
{
    RackSlotsAPI api;
    api.slots[0].hostId.store (1);
    api.slots[host].hostId.store (host);
    SkelmorEngine engine;
    SoundstageProcessor processor (api, engine, host);
    FaceSnapshot face (processor, 400, 300);
    ASSERT_TRUE (face.Play ({}));
    // Pad 1's marker around (128, 180); a curve drawn from it.
    std::vector<MouseState> stroke { Gesture::Press (128, 180) };
    // The offsets count from the press: x ends at 328, while y swings between 141 and 219, all
    // inside the 400 by 300 face.
    for (int i = 1; i <= 20; ++i)
        stroke.push_back (Gesture::Drag (128, 180, 10 * i, (int) (-40.0 * std::sin (i / 3.0))));
    stroke.push_back (MouseState {});
    ASSERT_TRUE (face.Play (stroke));
    // No audio is processed in this test, so the block counter is set by hand before the last
    // frame is drawn.
    engine.timing.blockCounter.store (11);
    ASSERT_TRUE (face.Play ({ MouseState {} }));
    EXPECT_TRUE (face.Save ("soundstage-face").existsAsFile());
}
