/*
 * Drives a MIDITroubleshootModule with hand-made MIDI bytes or note frames and checks the values,
 * outlines and lane drawings it derives from them. Messages go in through the rig's Deliver, while
 * the note-frame test calls ProcessNotes and then Process. Both paths end in the per-channel state
 * that GetChannel returns. UpdateOutlines must run before the outline points are read. The last
 * two tests cover the window size kept in a preference file and the texts of the selectors.
 */
#include "common/DataFolder.h"
#include "modules/framework/AudioBlock.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "tests/midi/MidiModuleRig.h"

#include <gtest/gtest.h>

namespace
{
    struct TroubleshootRig
    {
        explicit TroubleshootRig (const char* name = "")
        {
            // The name must be in the description before the module is built from it; the
            // preference file test relies on passing a name this way.
            description.name = name;
            module = std::make_unique<MIDITroubleshootModule> (api, engine, description);
        }

        // Puts every event at sample 0, where a MidiBuffer keeps the order of adding, so a
        // pressure message listed after its note-on is also read after it. The echo buffer is
        // thrown away.
        void Deliver (std::initializer_list<Bytes> events)
        {
            juce::MidiBuffer midi, echo;
            for (const auto& event : events)
                midi.addEvent (event.data(), (int) event.size(), 0);
            module->DeliverMidi (nullptr, SkelmorFrame {}, midi, echo);
        }

        // The module is built from these three members, so it is declared after them and destroyed
        // before them.
        SourceModuleAPI api;
        SkelmorEngine engine;
        juce::PluginDescription description;
        std::unique_ptr<MIDITroubleshootModule> module;
    };
}

TEST (MIDITroubleshootModule, ShowsNoteBendPressureAndBrightnessPerChannel)
{
    TroubleshootRig rig;
    rig.module->ChooseBendRange (2);
    // The low four bits of a status byte are the channel counted from 0: 0x91 is channel 2, index
    // 1 for GetChannel, and 0x98 is channel 9. The wheel bytes 7F 7F make 127 + 127 * 128 = 16383,
    // the highest position.
    rig.Deliver ({ { 0x91, 52, 90 }, { 0xE1, 0x7F, 0x7F }, { 0xD1, 40 }, { 0xB1, 74, 64 }, { 0x98, 60, 100 } });

    const auto channel2 = rig.module->GetChannel (1);
    EXPECT_EQ (channel2.note, 52.0f);
    EXPECT_EQ (channel2.velocity, 90.0f);
    // The wheel's top falls one step short of the full range: 16383 / 16384 * 2 - 1 = 0.99988, and
    // times a range of 2 that is 1.99976.
    EXPECT_NEAR (channel2.bend, 2.0f * (16383.0f / 16384.0f * 2.0f - 1.0f), 1e-5f);
    EXPECT_NEAR (channel2.bend, 1.99976f, 1e-4f);
    EXPECT_EQ (channel2.pressure, 40.0f);
    EXPECT_EQ (channel2.brightness, 64.0f);
    // Channel 9 is beyond the display.
    for (int32_t i = 0; i < MIDITroubleshootModule::channelCount; ++i)
        EXPECT_NE (rig.module->GetChannel (i).note, 60.0f);

    // A note-on of velocity 0 ends the note; bend, pressure and brightness stay.
    rig.Deliver ({ { 0x91, 52, 0 } });
    const auto ended = rig.module->GetChannel (1);
    EXPECT_EQ (ended.note, 0.0f);
    EXPECT_EQ (ended.velocity, 0.0f);
    EXPECT_EQ (ended.pressure, 40.0f);
    EXPECT_FALSE (rig.module->UpdateOutlines (1));
}

TEST (MIDITroubleshootModule, OutlinesSitOnTheNotesLaneAndCloseOnThemselves)
{
    TroubleshootRig rig;
    rig.Deliver ({ { 0x93, 52, 128 - 1 }, { 0xD3, 0 } });
    ASSERT_TRUE (rig.module->UpdateOutlines (3));
    const auto& velocity = rig.module->GetVelocityOutline (3);
    const auto& pressure = rig.module->GetPressureOutline (3);

    // Lane 12 (key 52) spans x = 0.25 + 12/32 .. + 1/32; the outline is centred in it at brightness 0.
    const float centreX = 0.25f + 12.0f / 32.0f + 1.0f / 64.0f;
    float minX = 1.0f, maxX = 0.0f, minY = 1.0f, maxY = 0.0f;
    for (int k = 0; k < MIDITroubleshootModule::outlinePoints; ++k)
    {
        // Points are stored as x, y pairs, so point 3 is at indices 6 and 7.
        minX = std::min (minX, velocity[(size_t) (2 * k)]);
        maxX = std::max (maxX, velocity[(size_t) (2 * k)]);
        minY = std::min (minY, velocity[(size_t) (2 * k + 1)]);
        maxY = std::max (maxY, velocity[(size_t) (2 * k + 1)]);
    }
    EXPECT_NEAR ((minX + maxX) / 2.0f, centreX, 1e-3f);
    EXPECT_NEAR ((minY + maxY) / 2.0f, 0.57f, 1e-3f);
    // A thin ellipse: three times as tall as wide.
    EXPECT_NEAR ((maxY - minY) / (maxX - minX), 3.0f, 0.05f);
    // Index 30 is the x of point 15, which has to repeat point 0 for the curve to close.
    EXPECT_NEAR (velocity[0], velocity[30], 1e-6f);
    EXPECT_NEAR (velocity[1], velocity[31], 1e-6f);
    // No pressure: the thick outline has no size.
    EXPECT_NEAR (pressure[0], pressure[16], 1e-6f);
}

// The 24 lanes stand behind the outlines, in the panel's body: the header above keeps only its own bar, where the
// lanes used to cover the title.
TEST (MIDITroubleshootModule, TheLanesStandBehindTheOutlinesBelowTheTitle)
{
    TroubleshootRig rig;
    rig.module->DrawHeader ("MIDI Troubleshooter");
    const auto* header = static_cast<RecordingTexture*> (rig.module->headerTexture);
    const auto* body = static_cast<RecordingTexture*> (rig.module->bodyTexture);
    ASSERT_NE (header, nullptr);
    ASSERT_NE (body, nullptr);
    // The framework's one bevel of the title bar.
    EXPECT_EQ (header->Find ("DrawReliefBevel").size(), 1u);
    const auto lanes = body->Find ("DrawReliefBevel");
    ASSERT_EQ (lanes.size(), (size_t) MIDITroubleshootModule::laneCount);
    // Outlines are centred 0.33 (brightest) to 0.57 down the panel; the body is the panel's lower 0.79.
    for (size_t k = 0; k < lanes.size(); ++k)
    {
        const auto& n = lanes[k]->numbers;
        // Lanes are 1/32 wide, so the last one, k = 23, starts at 0.96875 and ends at the panel's
        // right edge.
        EXPECT_NEAR (n[0], 0.25 + (double) k / 32.0, 1e-6) << k;
        // Converts from the body's own 0 to 1 scale to the panel's: a top at 0.1 of the body lies
        // at 0.21 + 0.079 = 0.289 of the panel.
        const double top = 0.21 + 0.79 * n[1], bottom = 0.21 + 0.79 * (n[1] + n[3]);
        EXPECT_LE (top, 0.33) << k;
        EXPECT_GE (bottom, 0.57) << k;
        EXPECT_LE (bottom, 1.0) << k;
    }
}

TEST (MIDITroubleshootModule, MpeNotesFillChannelsTwoToEight)
{
    TroubleshootRig rig;
    SkelmorFrame frame;
    for (int s = 0; s < 6; ++s)
        frame.voices[frame.count++] = MakeVoice (1 + s, 40.0f + 5.0f * (float) s, s);
    rig.module->ProcessNotes (&frame);
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono();
    rig.module->Process (&block, &frame, nullptr);
    // Strings map to channels in reverse: string 0 with pitch 40 lands at index 6 (channel 7),
    // string 5 with pitch 65 at index 1 (channel 2).
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (rig.module->GetChannel (6 - s).note, 40.0f + 5.0f * (float) s) << s;
    EXPECT_EQ (rig.module->GetChannel (0).note, 0.0f);
}

TEST (AbstractMIDIOutputModule, WindowSizeIsKeptInThePluginsPreferenceFile)
{
    // The slashes and dots would lead out of the Preferences directory if the name were used as a
    // path unchanged.
    TroubleshootRig rig ("Some/../Synth: \"X\"");
    EXPECT_EQ (rig.module->CurrentWindowSizeItem(), 0);
    const auto file = rig.module->PreferenceFile();
    EXPECT_EQ (file.getParentDirectory(), DataFolderFile ("Preferences"));

    rig.module->ChooseBendRange (3);
    ASSERT_TRUE (rig.module->ChooseWindowSize (2));
    EXPECT_EQ (rig.module->CurrentWindowSizeItem(), 2);
    EXPECT_EQ (file.loadFileAsString(), "preferences : Plugin Preferences\n{\n   window size : 2\n   bend range : 4\n}\n");
    // Item 3 is past the last window size, so the choice is refused.
    EXPECT_FALSE (rig.module->ChooseWindowSize (3));

    // Rewriting the file behind the module's back shows that the current item comes from the file,
    // and that a missing entry counts as item 0.
    file.replaceWithText ("preferences : Plugin Preferences\n{\n   bend range : 4\n}\n");
    EXPECT_EQ (rig.module->CurrentWindowSizeItem(), 0);
    EXPECT_EQ (AbstractMIDIOutputModule::WindowItem (2), "WINDOW 4:3");
    EXPECT_EQ (AbstractMIDIOutputModule::WindowItem (7), "Window ?");
}

TEST (AbstractMIDIOutputModule, SelectorTexts)
{
    // Items count from 0, hence item 15 for channel 16; an item past the end of its reel gives a
    // placeholder text.
    EXPECT_EQ (AbstractMIDIOutputModule::BendRangeItem (0), "NO BENDS");
    EXPECT_EQ (AbstractMIDIOutputModule::BendRangeItem (8), "BEND RANGE 48");
    EXPECT_EQ (AbstractMIDIOutputModule::ChannelItem (15), "CHANNEL 16");
    EXPECT_EQ (AbstractMIDIOutputModule::PressureItem (2), "AFTER TOUCH");
    EXPECT_EQ (AbstractMIDIOutputModule::PressureItem (3), "-");

    TroubleshootRig rig;
    // A loaded bend range that is not on the reel shows as the first item.
    rig.module->GetProcessor()->bendRange.store (7);
    EXPECT_EQ (rig.module->CurrentBendRangeItem(), 0);
}
