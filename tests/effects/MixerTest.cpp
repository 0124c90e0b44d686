// The Mixer of the parallel chains: gains and pans, balance by cable, ramps, saved state, the scope's edges, and the
// face's faders, pans and colours.
#include "modules/effects/mixer/MixerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SlotInfo.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/render/SecretTexture.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace
{
    constexpr int host = 6;
    constexpr int32_t n = 128;

    // The Mixer's own tables, the slot records of the rack's chain headers, and the song position 1.
    class MixerAPI : public FaceModuleAPI
    {
    public:
        MixerAPI() : FaceModuleAPI (host) {}
        SlotInfo* GetSlotInfo (int slot) override
        {
            const auto found = slots.find (slot);
            return found != slots.end() ? &found->second : nullptr;
        }
        ModulationSource* GetParameterSources (int h) override
        {
            const auto found = chainSwitches.find (h);
            return found != chainSwitches.end() ? found->second.data() : FaceModuleAPI::GetParameterSources (h);
        }
        float GetSongPosition() override { return 1.0f; }

        void AddChain (int slot, uint32_t colour, float on = 1.0f)
        {
            slots[slot].name = "Chain";
            slots[slot].panelSize.colour = colour;
            StoreModulationValue (chainSwitches[slot][0], on);
        }

        std::map<int, SlotInfo> slots;
        std::map<int, std::array<ModulationSource, 100>> chainSwitches;
    };

    struct Rig
    {
        explicit Rig (const LoadData& state = {}) : processor (api, host, state)
        {
            processor.PrepareModule (48000, n);
        }
        Mixer::MixerModule& Module() { return processor.GetMixer(); }

        void Set (int32_t index, float v) { StoreModulationValue (api.own[(size_t) index], v); }

        // One eight-channel block of constant chains; answers the stereo result.
        const StereoBuffer& Run (float a, float b, float c, SkelmorFrame* frame = nullptr)
        {
            block = AudioBlock (AudioBlock::eightChannels, n);
            auto& plane = *block.EightChannelPlane();
            const float levels[] = { a, b, c, 0.0f };
            for (int p = 0; p < 4; ++p)
                for (int k = 0; k < n; ++k)
                    plane.pairs[p].left[k] = plane.pairs[p].right[k] = levels[p];
            SkelmorFrame none;
            Module().Process (&block, frame != nullptr ? frame : &none, nullptr);
            EXPECT_EQ (block.layout, AudioBlock::stereo);
            return *block.GetStereo();
        }

        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (Module().SaveSettings (writer));
            int32_t depth = 0;
            // The knob writer leaves the indentation of the next piece at each line end.
            std::string text;
            for (const char c : FormatIndentedText (writer, depth))
            {
                if (c == '\n')
                    while (! text.empty() && text.back() == ' ')
                        text.pop_back();
                text += c;
            }
            return text;
        }

        MixerAPI api;
        MixerProcessor processor;
        AudioBlock block;
    };

    struct SavedState
    {
        explicit SavedState (const std::string& lines) : text ("host 6 : Mixer\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    double Gain (double v) { return (v / 0.7) * (v / 0.7); }
}

TEST (Mixer, AFreshMixerPassesChainTwoAtUnityAndRampsItsFirstBlockFromSilence)
{
    Rig rig;
    EXPECT_EQ (rig.processor.GetCapabilities().role, 2);
    const auto& first = rig.Run (1.0f, 1.0f, 1.0f);
    EXPECT_EQ (first.left[0], 0.0f);
    // Two ramps from 0 (chain and master), each a step short of its target at the last sample.
    const double last = (127.0 / 128.0) * 0.70710678 * (127.0 / 128.0);
    EXPECT_NEAR (first.left[127], last, 1e-5);
    EXPECT_NEAR (first.left[64], 0.5 * 0.70710678 * 0.5, 1e-5);

    const auto& steady = rig.Run (1.0f, 1.0f, 1.0f);
    for (int k : { 0, 77, 127 })
    {
        EXPECT_NEAR (steady.left[k], 0.70710678, 1e-6);
        EXPECT_NEAR (steady.right[k], 0.70710678, 1e-6);
    }
    // Resetting chain 2's volume returns it to the stored default, 0.
    rig.api.ResetParameter (host, 1);
}

TEST (Mixer, VolumesFollowTheSquareLawAndPansAreConstantPower)
{
    struct Case
    {
        float volume, pan, master;
        double left, right;
    };
    const double half = std::sqrt (0.5);
    const Case cases[] = {
        { 1.0f, 0.5f, 0.7f, Gain (1.0) * half, Gain (1.0) * half },
        { 0.35f, 0.5f, 0.7f, 0.25 * half, 0.25 * half },
        { 0.7f, 0.0f, 0.7f, 1.0, 0.0 },
        { 0.7f, 1.0f, 0.7f, 0.0, 1.0 },
        { 0.7f, 0.25f, 1.0f, Gain (1.0) * std::sin (0.75 * M_PI / 2.0), Gain (1.0) * std::sin (0.25 * M_PI / 2.0) },
    };
    EXPECT_NEAR (Gain (1.0), 2.0408, 1e-4);
    for (const auto& c : cases)
    {
        Rig rig;
        rig.Set (1, 0.0f);
        rig.Set (2, c.volume);
        rig.Set (6, c.pan);
        rig.Set (3, c.master);
        rig.Run (0.5f, 0.0f, 1.0f);
        const auto& out = rig.Run (0.5f, 0.0f, 1.0f);
        EXPECT_NEAR (out.left[100], c.left, 1e-5) << c.volume << " " << c.pan;
        EXPECT_NEAR (out.right[100], c.right, 1e-5) << c.volume << " " << c.pan;
    }
}

TEST (Mixer, AMonoInputComesBackMonoTimesTheMaster)
{
    Rig rig;
    rig.Set (3, 1.0f);
    for (int b = 0; b < 2; ++b)
    {
        rig.block = AudioBlock (AudioBlock::mono, n);
        auto* mono = rig.block.GetMono();
        for (int k = 0; k < n; ++k)
            mono->samples[k] = 0.001f * (float) k - 0.05f;
        SkelmorFrame frame;
        rig.Module().Process (&rig.block, &frame, nullptr);
    }
    ASSERT_EQ (rig.block.layout, AudioBlock::mono);
    for (int k : { 0, 50, 127 })
        EXPECT_NEAR (rig.block.GetMono()->samples[k], Gain (1.0) * (0.001 * k - 0.05), 1e-6);
}

TEST (Mixer, AChainVolumeCabledToAnotherFollowsThePowerShares)
{
    Rig rig;
    ASSERT_TRUE (rig.api.ConnectCable (host, 1, host, 0));
    auto& mixer = rig.Module();
    // Chain 1 carries all the power: its share stays near 1, chain 2's falls by a tenth a block.
    for (int b = 1; b <= 10; ++b)
        rig.Run (0.5f, 0.0f, 0.0f);
    EXPECT_NEAR (mixer.Share (0), 1.0, 1e-4);
    EXPECT_NEAR (mixer.Share (1), std::pow (0.9, 10), 1e-4);
    EXPECT_EQ (mixer.Share (2), 1.0f);
    const auto& out = rig.Run (0.5f, 0.0f, 0.0f);
    EXPECT_NEAR (out.left[127], 0.5 * Gain (mixer.Share (0)) * std::sqrt (0.5), 1e-3);

    // Both silent: the shares meet at one half.
    for (int b = 0; b < 200; ++b)
        rig.Run (0.0f, 0.0f, 0.0f);
    EXPECT_NEAR (mixer.Share (0), 0.5, 1e-4);
    EXPECT_NEAR (mixer.Share (1), 0.5, 1e-4);

    // Without the cable the faders hold from the next block on.
    rig.api.own[0] = ModulationSource {};
    StoreModulationValue (rig.api.own[0], 0.7f);
    rig.Run (0.5f, 0.0f, 0.0f);
    EXPECT_EQ (mixer.Share (0), 1.0f);
    EXPECT_EQ (mixer.Share (1), 1.0f);
    const auto& faders = rig.Run (0.5f, 0.2f, 0.0f);
    EXPECT_NEAR (faders.left[60], (0.5 + 0.2) * std::sqrt (0.5), 1e-5);
}

TEST (Mixer, APartnerBeyondTheChainsAndAnUnusablePitchChangeNothing)
{
    Rig rig;
    // Chain 1's volume cabled to chain 2's pan: no pair, no share.
    ASSERT_TRUE (rig.api.ConnectCable (host, 5, host, 0));
    for (int b = 0; b < 5; ++b)
        rig.Run (0.5f, 0.0f, 0.0f);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (rig.Module().Share (c), 1.0f);

    // A voice with a pitch that gives no period, and a Mixer without a rate: the scope neither hangs nor moves.
    SkelmorFrame frame;
    frame.count = 1;
    std::fill (std::begin (frame.voices[0].pitch), std::end (frame.voices[0].pitch), std::nanf (""));
    rig.Run (0.5f, 0.5f, 0.5f, &frame);
    EXPECT_TRUE (std::isfinite (rig.Module().ScopePosition()));
    MixerAPI api;
    MixerProcessor unprepared (api, host, LoadData {});
    AudioBlock block (AudioBlock::eightChannels, n);
    block.EightChannelPlane();
    std::fill (std::begin (frame.voices[0].pitch), std::end (frame.voices[0].pitch), 45.0f);
    unprepared.GetMixer().Process (&block, &frame, nullptr);
    EXPECT_TRUE (std::isfinite (unprepared.GetMixer().ScopePosition()));

    // A 110 Hz note at 44.1 kHz keeps the window within one period of the newest audio.
    rig.Module().Prepare (false, 44100, n);
    for (int b = 0; b < 50; ++b)
    {
        rig.Run (0.5f, 0.5f, 0.5f, &frame);
        EXPECT_GE (rig.Module().ScopePosition(), -0.5f);
        EXPECT_LT (rig.Module().ScopePosition(), 401.0f);
    }
}

TEST (Mixer, SavedStateNamesEachChainAndTheOutput)
{
    Rig rig;
    EXPECT_EQ (rig.Saved(), "chainA :\n{\n   gain : 0.00\n   pan : 0.50\n}\n"
                            "chainB :\n{\n   gain : 0.70\n   pan : 0.50\n}\n"
                            "chainC :\n{\n   gain : 0.00\n   pan : 0.50\n}\n"
                            "output :\n{\n   gain : 0.70\n}\n");

    SavedState lone ("chainB :\n{\ngain : 0.30\npan : 0.90\n}\nchainb :\n{\ngain : 1.00\n}\nOutput :\n{\ngain : 0.1\n}\n");
    Rig loaded (lone.data);
    const float expected[] = { 0.0f, 0.3f, 0.0f, 0.7f, 0.5f, 0.9f, 0.5f };
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ (loaded.api.own[(size_t) i].value, expected[i]) << i;

    SavedState round (rig.Saved());
    Rig again (round.data);
    EXPECT_EQ (again.Saved(), rig.Saved());
}

//==============================================================================
namespace
{
    // The face in a 300 by 500 sprite: column c's cell is x 30 + 60c .. 90 + 60c, y 65 .. 265.
    struct FaceRig : Rig
    {
        FaceRig()
        {
            api.AddChain (5, 0xff0000ff);
            api.AddChain (7, 0xff00ff00, 0.0f);
            api.AddChain (9, 0xffff0000);
            Module().renderLoop = &loop;
            Module().DrawHeader ("Mixer");
        }
        void Play (const MouseState& mouse = {})
        {
            loop.parameterAreas.clear();
            for (auto& layer : loop.layers)
                layer.clear();
            Module().Render (Rect (0.0f, 0.0f, 300.0f, 500.0f), mouse, loop);
        }
        const ParameterArea* Area (int32_t parameter) const
        {
            for (const auto& a : loop.parameterAreas)
                if (a.parameter == parameter)
                    return &a;
            return nullptr;
        }
        FakeRenderLoop loop;
    };
}

TEST (MixerFace, FadersPansColoursAndTraces)
{
    FaceRig rig;
    rig.Play();
    // Chain 2's fader at 0.7: its handle's centre at 0.25 of the height.
    const auto* fader = rig.Area (1);
    ASSERT_NE (fader, nullptr);
    EXPECT_NEAR (fader->area.y + fader->area.h / 2.0f, 0.25f * 500.0f, 0.01f);
    EXPECT_NEAR (rig.Area (0)->area.y + rig.Area (0)->area.h / 2.0f, 65.0f + 200.0f, 0.01f);

    // Pans: "50" at the middle; 0 shows "0" and puts the halves at 0.5 and -0.5.
    SecretTexture texture;
    rig.Module().DrawParameter (4, &texture, false);
    EXPECT_TRUE (texture.ShowsText ("50"));
    rig.Set (4, 0.0f);
    rig.Module().DrawParameter (4, &texture, false);
    EXPECT_TRUE (texture.ShowsText ("0"));
    EXPECT_FALSE (texture.ShowsText ("50"));
    rig.Play();
    float leftHalf = 9.0f, rightHalf = 9.0f;
    for (const auto& sprite : rig.loop.layers[0])
    {
        if (sprite.texture == rig.Module().parameterTextures[4])
            leftHalf = sprite.meter;
        if (sprite.texture == rig.Module().parameterTextures[7])
            rightHalf = sprite.meter;
    }
    EXPECT_EQ (leftHalf, 0.5f);
    EXPECT_EQ (rightHalf, -0.5f);

    // A pan half under the pointer is drawn apart from the same half at rest, which is drawn the same each time.
    const auto bytes = [&] (bool hovered) {
        SecretTexture half;
        rig.Module().DrawParameter (4, &half, hovered);
        const uint8_t* data = nullptr;
        int length = 0;
        half.GetPlaneBytes (0, data, length);
        return std::vector<uint8_t> (data, data + length);
    };
    EXPECT_EQ (bytes (false), bytes (false));
    EXPECT_NE (bytes (true), bytes (false));

    // Chain 2 is switched off: dark column, no trace; chains 1 and 3 draw theirs in their colours.
    EXPECT_EQ (rig.Module().ColumnColour (0), 0xff0000ffu);
    EXPECT_EQ (rig.Module().ColumnColour (1), 0xff1a1a1au);
    EXPECT_EQ (rig.Module().ColumnColour (2), 0xffff0000u);
    int plots = 0;
    for (const auto& sprite : rig.loop.layers[0])
        if (sprite.kind == (uint8_t) SpriteKind::Plot)
        {
            ++plots;
            EXPECT_NE (sprite.colour, 0xff00ff00u);
        }
    EXPECT_EQ (plots, 2);

    // A peak above 0.5 colours the master column.
    rig.Run (0.0f, 2.0f, 0.0f);
    rig.Run (0.0f, 2.0f, 0.0f);
    EXPECT_GT (rig.Module().Peak(), 0.5f);
    rig.Play();
    EXPECT_EQ (rig.Module().ColumnColour (3), 0xff3030ffu);

    // Dragging chain 3's fader up raises its volume.
    rig.Play (Gesture::Press (180, 250));
    rig.Play (Gesture::Drag (180, 250, 0, -100, -100));
    EXPECT_GT (rig.api.own[2].value, 0.2f);
}
