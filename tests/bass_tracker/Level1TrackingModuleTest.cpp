/*
 * Feeds generated sine blocks to a bass tracking module hop by hop and checks what it does to its
 * spectra, note slots, frames and meters. Expected spectra come from a second Level1Analysis that
 * gets the same samples after a separate offset filter, so both filters have to hear the same hops
 * in the same order. The fixture shares one api, engine and render loop; tests that depend on
 * starting values build a further module after setting the api. The later tests read the reel, the
 * knob texts and the sprites queued by Render.
 */
#include "tests/bass_tracker/TestBassModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    // The phase comes from the absolute sample index n, so blocks made one after another join
    // without a jump.
    float Tone (double hz, int n, int rate, float level)
    {
        return level * (float) std::sin (2.0 * std::numbers::pi * hz * n / rate);
    }

    // Hop h of a tone in the block's layout: a mono block, or a stereo block with a second tone on the right.
    void Fill (AudioBlock& block, int layout, int hop, int count = 128)
    {
        block.count = count;
        block.SetChannelCount (layout == AudioBlock::stereo ? 2 : 1);
        for (int i = 0; i < count; ++i)
        {
            // Hops are counted in steps of 128 whatever count is: hop 2 starts at n = 256.
            const int n = hop * 128 + i;
            if (layout == AudioBlock::stereo)
            {
                block.stereoPlane->left[i] = Tone (55.0, n, 44100, 0.1f);
                block.stereoPlane->right[i] = Tone (220.0, n, 44100, 0.05f);
            }
            else
                block.monoPlane->samples[i] = Tone (55.0, n, 44100, 0.1f);
        }
        if (layout == AudioBlock::stereo)
            block.stereoPlane->count = count;
        else
            block.monoPlane->count = count;
    }

    // Declaration order matters: module is built from api and engine, so they come first, and as
    // members are destroyed in reverse it goes before the render loop it points to.
    struct ModuleFixture : ::testing::Test
    {
        ModuleFixture() { module.renderLoop = &loop; }

        TavrelTestAPI api;
        SkelmorEngine engine;
        FakeRenderLoop loop;
        TestBassModule module { api, engine };
    };
}

// Blocks the tracker cannot read give no frame and change nothing; so does any block before the rate is known.
TEST_F (ModuleFixture, RefusedBlocksTouchNothing)
{
    AudioBlock block;
    Fill (block, AudioBlock::mono, 0);
    EXPECT_EQ (module.AnalyseHop128 (block), nullptr);

    module.Configure (44100);
    // Twenty hops first give the banks and spectra real content, so that a refused block that
    // altered them would show.
    for (int hop = 0; hop < 20; ++hop)
    {
        Fill (block, AudioBlock::mono, hop);
        ASSERT_NE (module.AnalyseHop128 (block), nullptr);
    }
    // These are copies, not references, so they keep the state from before the refused blocks.
    const auto spectrum = module.analysis.wideSpectrum;
    const float state = module.analysis.narrowBank.StateReal (35, 1);
    const auto slots = module.analysis.noteSlots;
    const int voices = module.analysis.workingFrame.count;

    struct Case
    {
        const char* name;
        int layout;
        int count;
    };
    for (const Case c : { Case { "129 samples", AudioBlock::mono, 129 }, Case { "eight channels", AudioBlock::eightChannels, 128 },
                          Case { "six strings", AudioBlock::sixStrings, 128 } })
    {
        SCOPED_TRACE (c.name);
        AudioBlock refused (AudioBlock::none, c.count);
        // Six strings is set up with the same eight channels and then differs in its layout value,
        // so the two multichannel cases test separate layouts.
        refused.SetChannelCount (c.layout == AudioBlock::mono ? 1 : 8);
        if (c.layout == AudioBlock::sixStrings)
            refused.layout = AudioBlock::sixStrings;
        EXPECT_EQ (module.AnalyseHop128 (refused), nullptr);
        EXPECT_EQ (module.analysis.wideSpectrum, spectrum);
        EXPECT_EQ (module.analysis.narrowBank.StateReal (35, 1), state);
        EXPECT_EQ (module.analysis.workingFrame.count, voices);
        EXPECT_TRUE (std::equal (slots.begin(), slots.end(), module.analysis.noteSlots.begin(),
                                 [] (const auto& a, const auto& b) { return a.frequency == b.frequency && a.score == b.score; }));
        // The step length still follows the refused block: 129 samples give 129 / 44100 * 1000 =
        // 2.925 ms, 128 give 2.902 ms.
        EXPECT_FLOAT_EQ (module.analysis.workingFrame.msPerStep, (float) c.count / 44100.0f * 1000.0f);
    }
}

// The gain acts on the block, taken free of offset first, and again on the bank input, which is 100 times the gained
// left (or mono) channel; the input meter measures the gained mix of both channels.
TEST_F (ModuleFixture, InputGainAndLevel)
{
    struct Case
    {
        float knob;
        int layout;
    };
    for (const Case c : { Case { 0.5f, AudioBlock::mono }, Case { 1.0f, AudioBlock::mono }, Case { 0.0f, AudioBlock::mono },
                          Case { 0.5f, AudioBlock::stereo }, Case { 1.0f, AudioBlock::stereo } })
    {
        SCOPED_TRACE (testing::Message() << c.knob << " " << c.layout);
        // Each case gets its own module, so its offset filter and banks start from rest just as
        // the reference does.
        TestBassModule bass (api, engine);
        StoreModulationValue (api.sources[Level1TrackingModule::gainParameter], c.knob);
        bass.Configure (44100);
        Level1Analysis reference;
        reference.BuildResonatorBanks (28, 44100.0);
        // The knob spans -10 to 10 dB: 0.5 gives g = 1, 1.0 gives 3.162 and 0.0 gives 0.316.
        const double g = std::pow (10.0, (20.0 * c.knob - 10.0) / 20.0);

        AudioBlock block, heard;
        TrackerInputDcBlocker offsetFree;
        offsetFree.Prepare (44100);
        for (int hop = 0; hop < 8; ++hop)
        {
            Fill (block, c.layout, hop);
            // The module works on the block it is given, so the expected values are made from a
            // second block with the same content.
            Fill (heard, c.layout, hop);
            offsetFree.Process (heard);
            std::vector<float> input (128);
            double energy = 0.0;
            for (int i = 0; i < 128; ++i)
            {
                const float left = c.layout == AudioBlock::stereo ? heard.stereoPlane->left[i] : heard.monoPlane->samples[i];
                const float right = c.layout == AudioBlock::stereo ? heard.stereoPlane->right[i] : 0.0f;
                // The gain enters twice, as g * g: at knob 1.0 that is 10, so the bank hears 1000
                // times the left sample.
                input[(size_t) i] = (float) (100.0 * g * g * left);
                // The meter takes the gain once and the plain sum of both channels, not their
                // mean; a mono block adds zero for the right.
                energy += (g * (left + right)) * (g * (left + right));
            }
            bass.AnalyseHop128 (block);
            reference.UpdateSpectra (input.data(), 128);
            EXPECT_NEAR (bass.inputLevel.load(), std::sqrt (energy / 128.0), 1e-4 * std::sqrt (energy / 128.0));
        }
        // Every seventh bin is compared. The tolerance is relative for large bins, and the added 1
        // keeps it from shrinking to nothing where the reference is near zero.
        for (int k = 0; k < Level1Analysis::binCount; k += 7)
            EXPECT_NEAR (bass.analysis.wideSpectrum[(size_t) k], reference.wideSpectrum[(size_t) k],
                         2e-3f * (1.0f + reference.wideSpectrum[(size_t) k])) << k;
    }
}

// A new lowest note rebuilds both banks before the hop's samples are filtered.
TEST_F (ModuleFixture, LowestNoteChangeRestartsTheBanks)
{
    module.Configure (48000);
    AudioBlock block, heard;
    TrackerInputDcBlocker offsetFree;
    offsetFree.Prepare (48000);
    // The banks' past is thrown away by the change, but the offset filter's is not, so the
    // separate filter must hear these five hops too.
    for (int hop = 0; hop < 5; ++hop)
    {
        Fill (block, AudioBlock::mono, hop);
        module.AnalyseHop128 (block);
        Fill (heard, AudioBlock::mono, hop);
        offsetFree.Process (heard);
    }
    module.lowestNote = 40;
    Fill (block, AudioBlock::mono, 5);
    Fill (heard, AudioBlock::mono, 5);
    offsetFree.Process (heard);
    std::vector<float> input (128);
    // No gain factor appears here because the knob is left at its default, which must amount to g
    // = 1 for the exact comparison below.
    for (int i = 0; i < 128; ++i)
        input[(size_t) i] = (float) (100.0 * heard.monoPlane->samples[i]);
    module.AnalyseHop128 (block);

    Level1Analysis fresh;
    fresh.BuildResonatorBanks (40, 48000.0);
    fresh.UpdateSpectra (input.data(), 128);
    EXPECT_EQ (module.analysis.configuredLowestNote, 40);
    // Exact equality holds only if hop 5 is the first thing the rebuilt banks hear: samples left
    // from hops 0 to 4, or a rebuild after filtering, would change the values.
    EXPECT_EQ (module.analysis.narrowSpectrum, fresh.narrowSpectrum);
    EXPECT_EQ (module.analysis.wideSpectrum, fresh.wideSpectrum);
}

// Counts allocations made during the hops alone: the scope opens after Fill and closes at the end
// of each pass, so building the blocks is not counted.
TEST_F (ModuleFixture, HopsAllocateNothing)
{
    module.Configure (44100);
    AudioBlock block;
    AudioThreadAllocations::Reset();
    for (int hop = 0; hop < 200; ++hop)
    {
        Fill (block, AudioBlock::mono, hop);
        AudioThreadAllocations::ScopedAudioThread audio;
        module.AnalyseHop128 (block);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // A voice must be present at the end, which shows that the hops went as far as voice output
    // and did not pass the count by leaving early.
    EXPECT_GT (module.analysis.outputFrame.count, 0);
}

// The reel's index is the stored polyphony minus one: 2 is item 1, and choosing item 0 stores 1. A
// stored 0 therefore reads as -1, and an index outside the two items shows a dash.
TEST_F (ModuleFixture, PolyphonyReel)
{
    Level1TrackingModule::PolyphonySelector reel (module);
    EXPECT_EQ (reel.Count(), 2);
    EXPECT_EQ (reel.Current(), 1);
    EXPECT_EQ (reel.ItemText (reel.Current()), "DUOPHONIC");
    reel.DoAction (0);
    EXPECT_EQ (module.polyphony.load(), 1);
    EXPECT_EQ (reel.Current(), 0);
    EXPECT_EQ (reel.ItemText (0), "MONOPHONIC");
    EXPECT_EQ (reel.ItemText (2), "-");
    EXPECT_EQ (reel.ItemText (-1), "-");
    module.polyphony.store (0);
    EXPECT_EQ (reel.Current(), -1);
}

// The knobs start from the interface's input gain and gate and show their texts.
TEST_F (ModuleFixture, KnobDefaultsAndTexts)
{
    struct Case
    {
        float interfaceGain;
        float knob;
        const char* text;
    };
    // The knob is (gain + 10) / 20 held to 0..1: 0 dB gives 0.5, -20 dB would give -0.5 and
    // becomes 0, 15 dB would give 1.25 and becomes 1.
    for (const Case c : { Case { 0.0f, 0.5f, "0dB" }, Case { -20.0f, 0.0f, "-10dB" }, Case { 15.0f, 1.0f, "10dB" } })
    {
        SCOPED_TRACE (c.interfaceGain);
        // The interface values must be set before the module is built, since the knobs take their
        // starting positions from them; the gate's 1.7 is held to 1.
        api.inputGain = c.interfaceGain;
        api.inputGate = 1.7f;
        TestBassModule bass (api, engine);
        EXPECT_FLOAT_EQ (bass.GetParameterValue (Level1TrackingModule::gainParameter, false), c.knob);
        EXPECT_FLOAT_EQ (bass.GetParameterValue (Level1TrackingModule::gateParameter, false), 1.0f);
        EXPECT_FLOAT_EQ (bass.GetParameterValue (Level1TrackingModule::polyphonyParameter, false), 1.0f);
        KnobTexture texture;
        bass.DrawParameter (Level1TrackingModule::gainParameter, &texture, false);
        ASSERT_EQ (texture.knobs.size(), 1u);
        EXPECT_EQ (texture.knobs[0].label, "INPUT GAIN");
        EXPECT_EQ (texture.knobs[0].valueText, c.text);
        // Over a 20 dB range 21 steps put one on each whole dB, both ends included.
        EXPECT_EQ (texture.knobs[0].steps, 21);
    }
    EXPECT_EQ (TrackerFaceParts::NoiseFloorText (0.5f), "-80dB");
    EXPECT_EQ (TrackerFaceParts::NoiseFloorText (1.0f), "-70dB");
    KnobTexture untouched;
    // These slots must add no knob to the texture.
    for (const int slot : { 3, 4, 5, 7 })
        module.DrawParameter (slot, &untouched, false);
    EXPECT_TRUE (untouched.knobs.empty());
}

// The INPUT GAIN knob meters the input from -60 dB; everything from the GATE knob on turns grey while the template
// level stands above the gate's threshold.
TEST_F (ModuleFixture, PanelMetersAndGateColour)
{
    const Sprite panel { 0.0f, 0.0f, 100.0f, 200.0f };
    // The layer is emptied and the colour put back to black before each pass; otherwise a sprite
    // or a grey from the pass before could be taken for this one's.
    const auto render = [&] {
        loop.layers[0].clear();
        loop.currentColour = 0xff000000;
        module.Render (panel, MouseState {}, loop);
    };
    // Returns the first sprite in layer 0 with this texture, or null, so callers assert on the
    // pointer before reading it.
    const auto queued = [&] (Texture* texture) -> const Sprite* {
        for (const auto& s : loop.layers[0])
            if (s.texture == texture)
                return &s;
        return nullptr;
    };

    struct MeterCase
    {
        float level;
        float meter;
    };
    // The meter is 1 + 20 log10 (level) / 60, held at 0 from below: 0.1 is -20 dB and gives 40 /
    // 60, 0.001 is -60 dB and gives 0, and both 0.0001 and silence stay at 0.
    for (const MeterCase c : { MeterCase { 0.0f, 0.0f }, MeterCase { 1.0f, 1.0f }, MeterCase { 0.001f, 0.0f },
                               MeterCase { 0.0001f, 0.0f }, MeterCase { 0.1f, 40.0f / 60.0f } })
    {
        module.inputLevel.store (c.level);
        render();
        const Sprite* knob = queued (module.parameterTextures[Level1TrackingModule::gainParameter]);
        ASSERT_NE (knob, nullptr);
        EXPECT_NEAR (knob->meter, c.meter, 1e-5f) << c.level;
    }

    struct GateCase
    {
        float gate;
        uint32_t colour;
    };
    // This level reads as 0.5 on the gate's meter, so a gate at 0.4 lies below it and turns grey,
    // while one at 0.6 lies above it and stays black.
    module.templateLevel.store (0.1f);
    for (const GateCase c : { GateCase { 0.4f, 0xff808080 }, GateCase { 0.6f, 0xff000000 } })
    {
        SCOPED_TRACE (c.gate);
        StoreModulationValue (api.sources[Level1TrackingModule::gateParameter], c.gate);
        render();
        const Sprite* gain = queued (module.parameterTextures[Level1TrackingModule::gainParameter]);
        const Sprite* gate = queued (module.parameterTextures[Level1TrackingModule::gateParameter]);
        ASSERT_NE (gain, nullptr);
        ASSERT_NE (gate, nullptr);
        EXPECT_EQ (gain->colour, 0xff000000u);
        EXPECT_EQ (gate->colour, c.colour);
        // The last sprite queued has the gate's colour as well, so the colour lasts to the end of
        // the panel; the gain knob, drawn before it, stays black.
        EXPECT_EQ (loop.layers[0].back().colour, c.colour);
        EXPECT_NEAR (gate->meter, 0.5f, 1e-6f);
    }
}

// The first Render draws the picture into a texture, and a later one must not add to it, even
// after the instrument has changed.
TEST_F (ModuleFixture, PictureIsDrawnOnce)
{
    api.instrument = 20;
    // Sums over every texture the api holds, so a second drawing is noticed wherever it lands.
    const auto shapes = [&] {
        size_t n = 0;
        for (size_t i = 0; i < api.textures.size(); ++i)
            n += api.Knobs (i)->shapes.size();
        return n;
    };
    module.Render ({ 0.0f, 0.0f, 100.0f, 200.0f }, MouseState {}, loop);
    ASSERT_EQ (shapes(), 1u);
    // The comparison is exact, so the fractions are written as floats: 0.1f widened to double is
    // not the same number as 0.1.
    for (size_t i = 0; i < api.textures.size(); ++i)
        for (const auto& shape : api.Knobs (i)->shapes)
            EXPECT_EQ (shape, (std::vector<double> { 20, 0.1f, 0.11f, 1.0f, 0.78f, 0.2f - 0.1f }));
    api.instrument = 30;
    module.Render ({ 0.0f, 0.0f, 100.0f, 200.0f }, MouseState {}, loop);
    EXPECT_EQ (shapes(), 1u);
    EXPECT_EQ (module.GetPanelSize (0, 4).colour, 0xff4d4d4du);
    EXPECT_EQ (module.GetPanelSize (0, 4).width, 2.0f);
}
