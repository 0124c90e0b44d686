/*
 * Runs a real VST3 instrument through the hosting code and judges it by the sound it makes.
 * SineRig finds the plug-in in its bundle, creates and prepares it, and Play feeds it one voice
 * block by block and collects the left channel. Frequency and Peak then measure those samples, so
 * pitch, saved state and silence show up as plain numbers. A rig that could not load its plug-in
 * has a null processor, which each test checks before it goes on.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/hosted/VSTPluginWindow.h"
#include "state/ArchiveFileTree.h"
#include "tests/hosted/HostedTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace
{
    constexpr int32_t rate = 48000;
    constexpr int32_t transposeParameter = 1;

    // Our test instrument in a slot, created by the engine as the factory does.
    struct SineRig
    {
        // ADD_FAILURE does not end the test, so both early returns leave processor null. With a
        // state, the module is created from saved data instead of its defaults.
        explicit SineRig (const LoadData* state = nullptr)
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            const auto bundle = std::filesystem::weakly_canonical (QUORVANE_SINE_INSTRUMENT_BUNDLE).string();
            format.findAllTypesForFile (found, bundle);
            if (found.isEmpty())
            {
                ADD_FAILURE() << "no plug-in in " << QUORVANE_SINE_INSTRUMENT_BUNDLE;
                return;
            }
            juce::String error;
            auto instance = engine.CreatePluginInstance (*found[0], error);
            if (instance == nullptr)
            {
                ADD_FAILURE() << error;
                return;
            }
            processor = CreateExternalVSTProcessor (api, engine, 3, *found[0], std::move (instance), "", state);
            processor->GetExternalModule()->Prepare (false, rate, SkelmorEngine::blockSize);
        }

        // Dereferences processor, so it may be called only on a rig that loaded its plug-in.
        ExternalVSTModule& Module() { return *processor->GetExternalModule(); }

        // Holds one note for the given blocks and answers the left channel after the first block.
        std::vector<float> Play (float pitch, int blocks)
        {
            auto voice = MakeVoice (1001, pitch, 0);
            std::vector<float> left;
            for (int b = 0; b < blocks; ++b)
            {
                // The first block carries the voice as it was made; later blocks carry it moved
                // on, so the plug-in sees one held note and not a new one each time.
                if (b > 0)
                    Advance (voice, pitch);
                SkelmorFrame frame;
                frame.voices[frame.count++] = voice;
                AudioBlock block (AudioBlock::stereo, SkelmorEngine::blockSize);
                block.GetStereo();
                Module().ProcessNotes (&frame);
                Module().Process (&block, &frame, nullptr);
                if (b > 0)
                    left.insert (left.end(), block.GetStereo()->left, block.GetStereo()->left + block.count);
            }
            return left;
        }

        MessageModuleAPI api;
        SkelmorEngine engine;
        std::unique_ptr<ExternalVSTProcessor> processor;
    };

    // From the first to the last rising zero crossing, interpolated between samples.
    double Frequency (const std::vector<float>& samples)
    {
        // A negative value marks that no crossing was found yet; real positions are never below
        // zero.
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = 1; i < samples.size(); ++i)
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                // The straight line between the two samples gives the fraction: from -0.25 to 0.75
                // it is -0.25 / -1.0, a quarter of a sample after i - 1.
                const double at = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        // n crossings span n - 1 periods: three crossings over 200 samples are 2 * 48000 / 200 =
        // 480 Hz. Fewer than two give 0, which fails a pitch check.
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    float Peak (const std::vector<float>& samples)
    {
        float peak = 0.0f;
        for (const float s : samples)
            peak = std::max (peak, std::abs (s));
        return peak;
    }
}

TEST (HostedSineInstrument, ATrackedNoteSoundsAtItsPitch)
{
    struct Case { float pitch; double hertz; };
    for (const auto& c : { Case { 69.0f, 440.0 }, Case { 57.0f, 220.0 }, Case { 76.0f, 659.2551 } })
    {
        SineRig rig;
        ASSERT_NE (rig.processor, nullptr);
        EXPECT_TRUE (rig.processor->HostsExternalPlugin());
        EXPECT_EQ (rig.processor->GetDisplayName(), "Sine Instrument");
        const auto left = rig.Play (c.pitch, 40);
        EXPECT_GT (Peak (left), 0.05f) << c.pitch;
        // The tolerance of 0.3 % is about 5 cents, far less than a semitone, so a neighbouring
        // note cannot pass.
        EXPECT_NEAR (Frequency (left), c.hertz, c.hertz * 0.003) << c.pitch;
    }
}

TEST (HostedSineInstrument, ItsStateSurvivesASaveAndLoadOfTheModule)
{
    ArchiveFileTree archive;
    // Kept outside the block below, so that the first plug-in is gone before the second one is
    // built from the saved text.
    std::unique_ptr<SavedModuleText> saved;
    {
        SineRig rig;
        ASSERT_NE (rig.processor, nullptr);
        // Transpose +12 semitones: -24..24 normalised.
        rig.Module().PushParameterChange (transposeParameter, 36.0f / 48.0f);
        // Runs the plug-in for two blocks after the change was pushed and before the state is
        // taken.
        rig.Play (57.0f, 2);
        saved = std::make_unique<SavedModuleText> (*rig.processor, &archive);
        EXPECT_NE (saved->text.find ("state : \"plugin 3.bin\""), std::string::npos) << saved->text;
    }

    const auto data = saved->Data (&archive);
    SineRig restored (&data);
    ASSERT_NE (restored.processor, nullptr);
    // Note 57 is 220 Hz by itself; only the restored octave of transposition brings it to 440.
    EXPECT_NEAR (Frequency (restored.Play (57.0f, 40)), 440.0, 440.0 * 0.003);
}

TEST (HostedSineInstrument, ItsEditorOpensOnceAtATimeInTheSlotWindow)
{
    SineRig rig;
    ASSERT_NE (rig.processor, nullptr);
    PluginWindowSlot slot;
    // The second round shows that closing the window gives up the editor, so that GetEditor can
    // hand one out again.
    for (int opening = 0; opening < 2; ++opening)
    {
        auto* editor = rig.processor->GetEditor();
        ASSERT_NE (editor, nullptr) << opening;
        EXPECT_EQ (rig.processor->GetEditor(), nullptr) << opening;
        auto* window = new PluginWindowSlot::VSTPluginWindow ("Sine Instrument", slot);
        window->SetEditor (*rig.processor, editor, true);
        EXPECT_EQ (window->getContentComponent(), editor);
        window->closeButtonPressed();
        EXPECT_EQ (slot.window, nullptr);
    }
}
