/*
 * Checks the tracker module against a test host that holds the knob values and records plugin
 * loads and help texts. Tests store a knob value in the host's sources and then draw or process,
 * so its effect is seen through the module's own path. The audio tests call Prepare at 44100 first
 * and then feed blocks of 128 samples. One of them runs a separate core beside the module and
 * expects the same spectra from both. The last builds the whole processor and reads what it told
 * the host.
 */
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "tests/flash_tracker/FlashTones.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/flash/Tavrel31Module.h"
#include "trackers/flash/Tavrel31Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    // Both overrides just note their arguments in call order, so a test can check what a reel
    // action asked for without a plugin being loaded.
    class FlashTestAPI : public TavrelTestAPI
    {
    public:
        void LoadPlugin (RackLayoutNode* target, int kind, const std::string& description) override
        {
            loads.push_back ({ target, kind, description });
        }
        void SetParameterHelpText (int host, int parameter, const std::string& text) override
        {
            help.push_back ({ host, parameter, text });
        }

        std::vector<std::tuple<RackLayoutNode*, int, std::string>> loads;
        std::vector<std::tuple<int, int, std::string>> help;
    };

    std::vector<float> Tone (double hz, float level)
    {
        // 200 blocks are 25600 samples, about 0.58 s at 44100. The tone asks for 1.0 s and is cut
        // at the end of the buffer, so it sounds through the last block.
        std::vector<float> audio (128 * 200, 0.0f);
        AddTone (audio, 44100, 0.0, 1.0, level, hz);
        return audio;
    }

    // Plays the audio through the module as mono blocks and counts the blocks with a voice.
    int BlocksWithVoices (Tavrel31Module& module, const std::vector<float>& audio)
    {
        AudioBlock block (AudioBlock::none, 128);
        int sounding = 0;
        for (size_t first = 0; first + 128 <= audio.size(); first += 128)
        {
            // The block starts without a layout, so it is made mono before anything is written
            // through monoPlane.
            block.SetChannelCount (1);
            std::copy (audio.begin() + (long) first, audio.begin() + (long) first + 128, block.monoPlane->samples);
            block.monoPlane->count = 128;
            // A block counts once however many voices its frame holds, so the result cannot exceed
            // the 200 blocks of Tone.
            sounding += module.Process (&block, nullptr, nullptr)->count > 0 ? 1 : 0;
        }
        return sounding;
    }
}

TEST (Tavrel31Module, KnobFacesAndDefaults)
{
    FlashTestAPI api;
    api.inputGain = 6.0f;
    api.inputGate = 0.25f;
    Tavrel31Module module (api);
    // The knob spans 20 dB, so the host's 6 dB becomes 6 / 20 = 0.3.
    EXPECT_FLOAT_EQ (module.GetParameterValue (Tavrel31Module::gainParameter, false), 0.3f);
    EXPECT_FLOAT_EQ (module.GetParameterValue (Tavrel31Module::gateParameter, false), 0.25f);
    // The gate reaches the core on construction, before any Prepare or Process.
    EXPECT_FLOAT_EQ (module.core.gateThreshold.load(), 0.25f);

    // The text shows whole decibels: 0.024 of 20 dB is 0.48 dB and reads 0dB. One step for each
    // decibel from 0 to 20 makes the 21 steps below.
    for (const auto& [value, text] : { std::pair { 0.5f, "10dB" }, std::pair { 0.024f, "0dB" }, std::pair { 1.0f, "20dB" } })
    {
        StoreModulationValue (api.sources[Tavrel31Module::gainParameter], value);
        KnobTexture texture;
        module.DrawParameter (Tavrel31Module::gainParameter, &texture, false);
        ASSERT_EQ (texture.knobs.size(), 1u);
        EXPECT_EQ (texture.knobs[0].label, "INPUT GAIN");
        EXPECT_EQ (texture.knobs[0].valueText, text);
        EXPECT_EQ (texture.knobs[0].steps, 21);
    }
    KnobTexture gate;
    module.DrawParameter (Tavrel31Module::gateParameter, &gate, false);
    ASSERT_EQ (gate.knobs.size(), 1u);
    EXPECT_EQ (gate.knobs[0].label, "GATE");
    EXPECT_EQ (gate.knobs[0].steps, 101);
    EXPECT_EQ (module.GetPanelSize (0, 4).colour, 0xff808080u);
}

// "Flash" is this tracker; the other models are settings of "Tavrel 3", loaded in this module's place.
TEST (Tavrel31Module, TrackingModelReel)
{
    FlashTestAPI api;
    Tavrel31Module module (api);
    auto& reel = module.trackingModelSelector;
    EXPECT_EQ (reel.Count(), 4);
    EXPECT_EQ (reel.ItemText (reel.Current()), "Flash");
    // Item 3 is already current and item 7 lies outside the four, so neither asks for a load or
    // sets pending.
    reel.DoAction (3);
    reel.DoAction (7);
    EXPECT_TRUE (api.loads.empty());
    EXPECT_FALSE (reel.pending.load());

    // These names go into the load description and can differ from the reel's own texts: item 1
    // reads "No Bends" but loads RY20.
    const char* models[] = { "Monophonic", "RY20", "RY30" };
    for (int i = 0; i < 3; ++i)
    {
        reel.DoAction (i);
        ASSERT_EQ (api.loads.size(), (size_t) i + 1);
        EXPECT_EQ (std::get<0> (api.loads.back()), nullptr);
        EXPECT_EQ (std::get<1> (api.loads.back()), 6);
        EXPECT_EQ (std::get<2> (api.loads.back()), std::string ("Tavrel 3 { model : ") + models[i] + " }");
    }
    EXPECT_TRUE (reel.pending.load());
    EXPECT_EQ (reel.ItemText (1), "No Bends");
}

// The GATE and INPUT GAIN knobs act on every block: a quiet note stays below a high gate, and starts once the gain
// lifts it.
TEST (Tavrel31Module, KnobsActEveryBlock)
{
    FlashTestAPI api;
    api.inputGate = 0.0f;
    Tavrel31Module module (api);
    module.Prepare (false, 44100, 128);
    const auto quiet = Tone (110.0, 0.002f);
    EXPECT_GT (BlocksWithVoices (module, quiet), 100);
    // The note's onset level at 0 dB; ten times the amplitude raises it by about the square root of ten.
    const auto contrast = module.core.HarmonicContrast (110.0f);
    const double onset = 0.3 * module.core.SingleNoteFraction (110.0f) * contrast.c1 / 3.0 * std::sqrt (110.0);
    ASSERT_GT (onset, 0.0);
    // The gate is set to twice the onset below, so this bound keeps it under 0.8, within the
    // knob's range.
    ASSERT_LT (onset, 0.4);

    Tavrel31Module gated (api);
    gated.Prepare (false, 44100, 128);
    StoreModulationValue (api.sources[Tavrel31Module::gateParameter], (float) (2.0 * onset));
    EXPECT_EQ (BlocksWithVoices (gated, quiet), 0);
    // Full gain is 20 dB, ten times the amplitude, which lifts the onset about 3.16 times and so
    // past a gate set at twice its level. The module is not prepared again: the stored value has
    // to act from the next block on.
    StoreModulationValue (api.sources[Tavrel31Module::gainParameter], 1.0f);
    EXPECT_GT (BlocksWithVoices (gated, quiet), 100);
}

// The block becomes mono in place and the core hears left plus right, free of offset.
TEST (Tavrel31Module, StereoBlocksAreHeardAsTheirSum)
{
    FlashTestAPI api;
    Tavrel31Module module (api);
    module.Prepare (false, 44100, 128);
    Tavrel31Core reference;
    reference.Configure (44100);
    TrackerInputDcBlocker offsetFree;
    offsetFree.Prepare (44100);
    // The sides differ in pitch and level, so a module that heard just one of them would give
    // other spectra than the reference.
    const auto left = Tone (110.0, 0.1f);
    const auto right = Tone (220.0, 0.05f);
    AudioBlock block (AudioBlock::none, 128);
    for (size_t first = 0; first + 128 <= 128 * 20; first += 128)
    {
        // Process leaves the block mono, so each pass has to make it stereo again before filling
        // both sides.
        block.SetChannelCount (2);
        std::vector<float> sum (128);
        for (int i = 0; i < 128; ++i)
        {
            block.stereoPlane->left[i] = left[first + (size_t) i];
            block.stereoPlane->right[i] = right[first + (size_t) i];
            sum[(size_t) i] = left[first + (size_t) i] + right[first + (size_t) i];
        }
        block.stereoPlane->count = 128;
        module.Process (&block, nullptr, nullptr);
        EXPECT_EQ (block.layout, AudioBlock::mono);
        // The reference takes the same steps in the same order: sum, offset removal, analysis. The
        // blocker is kept across blocks because its filter carries state from one to the next.
        offsetFree.Process (0, sum.data(), 128);
        reference.Analyse (sum.data(), 128);
    }
    // The comparison has no tolerance, so even a change in the order of the arithmetic on one side
    // can show here.
    EXPECT_EQ (module.core.wideSpectrum, reference.wideSpectrum);
    EXPECT_EQ (module.core.fineSpectrum, reference.fineSpectrum);
}

TEST (Tavrel31Processor, EntryBuildsTheModule)
{
    FlashTestAPI api;
    Tavrel31Processor processor (api, 9);
    EXPECT_EQ (processor.GetDisplayName(), "Tavrel 3.1");
    EXPECT_EQ (api.instrument, 10);
    // The texts are read from the end of the list, so help set earlier does not matter, but the
    // gain's must come directly before the gate's.
    ASSERT_GE (api.help.size(), 2u);
    const auto& gain = api.help[api.help.size() - 2];
    const auto& gate = api.help.back();
    EXPECT_EQ (std::get<1> (gain), 2);
    EXPECT_EQ (std::get<2> (gain), "Before boosting the input gain, make sure your audio interface gain is set for a "
                                           "clean and dynamic input.");
    EXPECT_EQ (std::get<1> (gate), 6);
    EXPECT_EQ (std::get<2> (gate), "Notes will trigger when the indicator is above the gate. Set low for low "
                                           "latency and high responsiveness");
    EXPECT_EQ (processor.GetTracker().trackingModelSelector.Current(), 3);
}
