/*
 * Writes small SFZ banks and generated tones into a temporary folder, opens them through
 * SFZSamplerModule and checks which groups its layers play, what it saves and what it reports on
 * failure. A bank reaches the module as a path at construction, as a file line in saved state, or
 * later through LoadFile and LoadChosenFile. Problems met during construction wait for
 * TakeFileProblem, while a failed pick goes to the engine API's messages, so the tests look in
 * different places. The later tests attach an archive and a confinement to the load data, so that
 * the bank comes from inside a patch or is held to given folders.
 */
#include "modules/media/SFZSamplerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "tests/support/EngineModuleAPI.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/CraftedAudioFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 4;

    // Adds a record of logged lines to the shared test API, for the test that expects a refusal to
    // be logged exactly once. A rate of 0 stands for an engine that has no rate yet.
    struct EngineAPI : EngineModuleAPI
    {
        explicit EngineAPI (int rate = 48000) : EngineModuleAPI (host, rate) {}
        void Log (const std::string& text, bool) override { log.push_back (text); }
        std::vector<std::string> log;
    };

    // Gives each test a fresh folder with two tones and a bank of three groups. The third group
    // names a file that is not there: the bank still opens, and the failure shows when a layer
    // picks that group.
    class SFZSamplerModuleTest : public ::testing::Test
    {
    protected:
        SFZSamplerModuleTest()
        {
            for (const int key : { 48, 60 })
                Tone ("piano" + std::to_string (key) + ".wav", key);
            bank = folder.GetChild ("Piano.sfz").getFullPathName().toStdString();
            // The order matters to the tests: Steinway V2 is what a new module plays, and in a
            // layer's reel Felt is item 2 and Broken item 3.
            folder.GetChild ("Piano.sfz").replaceWithText ("<group> group_label=Steinway V2\n"
                                                          "<region> sample=piano48.wav pitch_keycenter=48 lovel=1 hivel=127\n"
                                                          "<region> sample=piano60.wav pitch_keycenter=60 lovel=1 hivel=127\n"
                                                          "<group> group_label=Felt\n"
                                                          "<region> sample=piano60.wav pitch_keycenter=60 lovel=1 hivel=127\n"
                                                          "<group> group_label=Broken\n"
                                                          "<region> sample=gone.wav pitch_keycenter=60\n");
        }

        // Writes one second of a mono 16-bit sine at the pitch of a MIDI key, so that a region
        // with the same pitch_keycenter plays it untransposed. Key 69 is 440 Hz; key 60 gives 440
        // * 2^(-9/12), about 261.6 Hz.
        void Tone (const std::string& name, int key)
        {
            const juce::File file = folder.GetChild (name);
            juce::WavAudioFormat wav;
            // The writer owns the stream and completes the WAV header when it is destroyed at the
            // end of the function, so the file is whole by the time a bank reads it.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> buffer (1, 48000);
            const double f = 440.0 * std::pow (2.0, (key - 69) / 12.0);
            for (int i = 0; i < 48000; ++i)
                buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * std::numbers::pi * f * i / 48000.0)));
            writer->writeFromAudioSampleBuffer (buffer, 0, 48000);
        }

        TempFolder folder;
        std::string bank;
        EngineAPI api;
    };
}

TEST_F (SFZSamplerModuleTest, ABankPlaysItsFirstGroupAndSavesTheLayers)
{
    // With a path and an empty state the module puts the bank's first group on layer 0 by itself.
    SFZSamplerModule module (api, bank, {});
    ASSERT_EQ (module.Bank().size(), 3u);
    ASSERT_NE (module.LayerGroup (0), nullptr);
    EXPECT_EQ (module.LayerGroup (0)->name, "Steinway V2");
    EXPECT_TRUE (api.messages.empty());

    auto& strike = module.GetLayer (0).strikeSelector;
    // Item 0 has a wording of its own for the strike; the other items checked here stand for ten
    // times their index, so item 9 reads 90.
    EXPECT_EQ (strike.ItemText (0), "ANY STRIKE");
    EXPECT_EQ (strike.ItemText (9), "STRIKE > 90");
    EXPECT_EQ (module.GetLayer (0).fadeInSelector.ItemText (9), "FADE-IN AT 90 MS");
    EXPECT_EQ (module.GetLayer (0).fadeOutSelector.ItemText (9), "FADE-OUT AT 90 MS");
    EXPECT_EQ (module.GetLayer (0).fadeOutSelector.ItemText (0), "FADE-OUT AT 0 MS");
    EXPECT_EQ (strike.Current(), 0);
    // Item 4 sets the threshold to 40, which the saved text below shows as the range 40 .. 128.
    strike.DoAction (4);
    EXPECT_EQ (strike.Current(), 4);

    const std::string text = SavedModuleText (module);
    EXPECT_NE (text.find ("layer0 :\n{\n   group : \"Steinway V2\"\n   strike : 40 .. 128\n}\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("file : "), std::string::npos);
    // The newline in front makes the key match at the start of a line, so the indented strike
    // inside the layer0 block cannot stand in for the knob of that name.
    for (const char* key : { "enable", "gain", "strike", "pressure", "brightness", "glide" })
        EXPECT_NE (text.find (std::string ("\n") + key + " : "), std::string::npos) << key;
    // A layer without a group is left out of the saved text.
    EXPECT_EQ (text.find ("layer1"), std::string::npos);

    // 1 is the value a layer has when nothing was chosen, so the layer's block is saved without a
    // strike line.
    module.GetLayer (0).strikeThreshold = 1;
    EXPECT_EQ (SavedModuleText (module).find ("strike : 1"), std::string::npos);
}

TEST_F (SFZSamplerModuleTest, TheGroupReelListsTheBankAfterADash)
{
    SFZSamplerModule module (api, bank, {});
    auto& reel = module.GetLayer (1).groupSelector;
    // Three groups and the dash for no group. The dash shifts the bank by one place: reel item 2
    // is the bank's second group.
    EXPECT_EQ (reel.Count(), 4);
    EXPECT_EQ (reel.ItemText (0), "-");
    EXPECT_EQ (reel.ItemText (2), "Felt");
    EXPECT_EQ (reel.Current(), 0);
    reel.DoAction (2);
    ASSERT_NE (module.LayerGroup (1), nullptr);
    EXPECT_EQ (reel.Current(), 2);
    // Broken cannot be loaded because gone.wav does not exist, so layer 1 keeps the group it had
    // instead of falling silent.
    reel.DoAction (3);
    EXPECT_EQ (module.LayerGroup (1)->name, "Felt") << "a group naming a missing file leaves the layer";
    reel.DoAction (0);
    EXPECT_EQ (module.LayerGroup (1), nullptr);

    // A click on a layer's reel also moves the focus to that layer.
    EXPECT_TRUE (reel.HandleClick());
    EXPECT_EQ (module.FocusedLayer(), 1);
}

// Walks through saved layer blocks that can and cannot be restored. A line that cannot be used
// leaves its layer at the default, while the bank itself still loads with its three groups.
TEST_F (SFZSamplerModuleTest, SavedLayersComeBackFromTheStateText)
{
    struct Case
    {
        std::string lines;
        // The group expected on layer 1, or null when the layer must stay empty.
        const char* layerOne;
        int32_t threshold;
    };
    // The first case is valid. In the second the group name has no quotes and the threshold 0 is
    // too low; in the third the group is not in the bank and 129 is too high. Thresholds out of
    // range leave the default of 1.
    const Case cases[] = {
        { "layer1 :\n{\ngroup : \"Felt\"\nstrike : 40 .. 128\n}\n", "Felt", 40 },
        { "layer1 :\n{\ngroup : Felt\nstrike : 0 .. 128\n}\n", nullptr, 1 },
        { "layer1 :\n{\ngroup : \"Nowhere\"\nstrike : 129 .. 128\n}\n", nullptr, 1 },
    };
    for (const Case& c : cases)
    {
        // The path argument below is empty, so the file line written here is the one source of the
        // bank.
        const SavedModuleState state (host, "Sampler", "file : \"" + bank + "\"\n" + c.lines);
        SFZSamplerModule module (api, "", state.data);
        ASSERT_EQ (module.Bank().size(), 3u) << c.lines;
        // Layer 0 stays empty although the bank has a first group: automatic loading applies when
        // there is no saved state, and this state names layer 1 alone.
        EXPECT_EQ (module.LayerGroup (0), nullptr) << "a state names every layer it plays";
        if (c.layerOne != nullptr)
        {
            ASSERT_NE (module.LayerGroup (1), nullptr) << c.lines;
            EXPECT_EQ (module.LayerGroup (1)->name, c.layerOne);
        }
        else
        {
            EXPECT_EQ (module.LayerGroup (1), nullptr) << c.lines;
        }
        EXPECT_EQ (module.GetLayer (1).strikeThreshold, c.threshold) << c.lines;
    }
}

// A factory path with a state that names no file: the bank comes from the path, the layers from the state.
TEST_F (SFZSamplerModuleTest, APathWithAStateOfLayersReadsTheBankOnce)
{
    const SavedModuleState state (host, "Sampler", "layer2 :\n{\ngroup : \"Felt\"\n}\n");
    SFZSamplerModule module (api, bank, state.data);
    ASSERT_EQ (module.Bank().size(), 3u);
    // A state was given, so the first group is not put on layer 0 even though the bank came from
    // the path argument.
    EXPECT_EQ (module.LayerGroup (0), nullptr);
    ASSERT_NE (module.LayerGroup (2), nullptr);
    EXPECT_EQ (module.LayerGroup (2)->name, "Felt");
    EXPECT_EQ (module.BankPath(), bank);
}

TEST_F (SFZSamplerModuleTest, AVanishedBankOrAMissingSampleIsToldAndChangesNothing)
{
    const std::string gone = folder.GetChild ("Gone.sfz").getFullPathName().toStdString();
    // The gain line is there to show that a state whose bank is missing is not applied in part:
    // the knob is expected at 0.5 further down, not at 0.9.
    const SavedModuleState state (host, "Sampler", "file : \"" + gone + "\"\ngain : 0.9\n");
    SFZSamplerModule vanished (api, "", state.data);
    // The constructor has already tried this state; loading it again fails in the same way, and
    // the problem is still told once as a single sentence.
    EXPECT_FALSE (vanished.LoadState (state.data));
    EXPECT_TRUE (vanished.Bank().empty());
    EXPECT_EQ (vanished.GetParameterValue (SFZSamplerModule::gainKnob, false), 0.5f);
    // The path stays the module's file, shown missing, and the problem waits for the loader's report.
    EXPECT_EQ (vanished.currentPath.toStdString(), gone);
    EXPECT_FALSE (vanished.FileExists());
    EXPECT_EQ (vanished.TakeFileProblem(), "The file " + gone + " is missing.");

    folder.GetChild ("Broken.sfz").replaceWithText ("<group> group_label=Only\n<region> sample=missing.wav pitch_keycenter=60\n");
    const std::string broken = folder.GetChild ("Broken.sfz").getFullPathName().toStdString();
    const std::string missing = folder.GetChild ("missing.wav").getFullPathName().toStdString();
    // Here the missing sample belongs to the first group, the one loaded on opening, so the bank
    // as a whole counts as unplayable. In the fixture's bank the broken group comes third and does
    // no such harm.
    SFZSamplerModule unplayable (api, broken, {});
    EXPECT_TRUE (unplayable.FileUnplayable());
    EXPECT_EQ (unplayable.TakeFileProblem(),
               "Could not play " + broken + ": Error loading sampler: the sample " + missing + " is missing");

    // A bank that reads to no region at all would play nothing unsaid.
    folder.GetChild ("Empty.sfz").replaceWithText ("<group> group_label=Nothing\nsample=a.wav\n");
    const std::string empty = folder.GetChild ("Empty.sfz").getFullPathName().toStdString();
    SFZSamplerModule nothing (api, empty, {});
    // The sample line stands under the group header with no region header, so the group exists but
    // has nothing to play.
    EXPECT_TRUE (nothing.FileUnplayable());
    EXPECT_EQ (nothing.TakeFileProblem(), "Could not play " + empty + ": the bank holds no region");
}

// A pick that fails leaves the bank, its layers and its path as they were, and says why: the pick is made in a bank
// of its own and swapped in only when it and its first layer are whole.
TEST_F (SFZSamplerModuleTest, AFailedPickLosesNothing)
{
    // Each of these files fails at a different stage: a bank whose sample is missing, a bank
    // without regions and a FLAC file that is refused as invalid. Vanished.sfz is deliberately not
    // written.
    folder.GetChild ("Broken.sfz").replaceWithText ("<group> group_label=Only\n<region> sample=missing.wav pitch_keycenter=60\n");
    folder.GetChild ("Empty.sfz").replaceWithText ("<group> group_label=Nothing\n");
    const juce::File shortFlac = folder.GetChild ("Short.flac");
    const auto flacBytes = CraftedAudio::Flac (169002, 48000, 169002);
    ASSERT_TRUE (shortFlac.replaceWithData (flacBytes.getData(), flacBytes.getSize()));
    const auto path = [&] (const char* name) { return folder.GetChild (name).getFullPathName().toStdString(); };

    // The file to pick and the exact message expected. Unlike a problem from the constructor, the
    // message for an unplayable bank has no "Could not play" in front.
    const std::pair<std::string, std::string> picks[] {
        { path ("Short.flac"), path ("Short.flac") + " is invalid." },
        { path ("Vanished.sfz"), "The file " + path ("Vanished.sfz") + " is missing." },
        { path ("Broken.sfz"), "Error loading sampler: the sample " + path ("missing.wav") + " is missing" },
        { path ("Empty.sfz"), "the bank holds no region" },
    };
    for (const auto& [picked, message] : picks)
    {
        // A new module for each pick, already playing the good bank, so one failure cannot
        // influence the next.
        SFZSamplerModule module (api, bank, {});
        module.Prepare (true, 48000, 128);
        // The address is kept, not the name: comparing it after the pick shows that the very same
        // group is still in place and was not loaded anew.
        const SamplerLibraryGroup* playing = module.LayerGroup (0);
        ASSERT_NE (playing, nullptr);
        // Emptied just before the pick, so the one message counted below must come from it.
        api.messages.clear();
        module.LoadChosenFile (picked);
        EXPECT_EQ (module.Bank().size(), 3u) << picked;
        EXPECT_EQ (module.LayerGroup (0), playing) << picked;
        EXPECT_EQ (module.BankPath(), bank) << picked;
        EXPECT_EQ (module.currentPath.toStdString(), bank) << picked;
        EXPECT_TRUE (module.FileExists()) << picked;
        ASSERT_EQ (api.messages.size(), 1u) << picked;
        EXPECT_EQ (api.messages[0], message);
    }

    // A good pick replaces the bank and plays its first group.
    SFZSamplerModule module (api, path ("Broken.sfz"), {});
    module.Prepare (true, 48000, 128);
    // This module began with a bank it could not play, so the good pick also has to clear that
    // failure, which FileExists confirms at the end.
    module.LoadChosenFile (bank);
    EXPECT_EQ (module.Bank().size(), 3u);
    ASSERT_NE (module.LayerGroup (0), nullptr);
    EXPECT_EQ (module.LayerGroup (0)->name, "Steinway V2");
    EXPECT_TRUE (module.FileExists());
}

TEST_F (SFZSamplerModuleTest, LoadFileWaitsForTheEngineRate)
{
    // With a rate of 0 LoadFile does nothing, as the empty bank shows. After Prepare has supplied
    // a rate, the same call loads.
    EngineAPI idle (0);
    SFZSamplerModule module (idle, "", {});
    module.LoadFile (bank);
    EXPECT_TRUE (module.Bank().empty());
    module.Prepare (true, 44100, 128);
    module.LoadFile (bank);
    ASSERT_NE (module.LayerGroup (0), nullptr);
    // The tones were written at 48000, so a region at 44100 shows that the samples were brought to
    // the rate given to Prepare.
    EXPECT_EQ (module.LayerGroup (0)->regions[0].sampleRate, 44100.0f);
    EXPECT_EQ (module.BankPath(), bank);
}

TEST_F (SFZSamplerModuleTest, TheModulePlaysTrackedNotesAtTheGainOfItsKnob)
{
    SamplerProcessor processor (api, host, {}, juce::String (bank));
    auto& module = processor.GetSampler();
    module.Prepare (true, 48000, 128);
    ASSERT_NE (module.audioSources, nullptr);
    // Pressure and strike are fixed once, so that the gain is the only setting that differs
    // between the measurements.
    StoreModulationValue (module.audioSources[SFZSamplerModule::pressureKnob], 1.0f);
    StoreModulationValue (module.audioSources[SFZSamplerModule::strikeKnob], 0.8f);
    // Plays one voice for 40 blocks at the given gain and returns the energy of the left channel
    // in decibels. It is a sum and not a mean, so only differences between two results carry
    // meaning.
    const auto level = [&] (float gain)
    {
        StoreModulationValue (module.audioSources[SFZSamplerModule::gainKnob], gain);
        module.Prepare (true, 48000, 128);
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 11, 60, false, 0, 60.0f, 0.9f, 0.5f);
        double sum = 0.0;
        for (int b = 0; b < 40; ++b)
        {
            AudioBlock block (AudioBlock::stereo, 128);
            module.Process (&block, &frame, nullptr);
            // The voice grows older by one with each block, so the module sees one held note and
            // not a note beginning again and again.
            ++frame.voices[0].age;
            // The first 20 blocks are left out so that the onset of the note does not weigh on the
            // level; the sum covers the remaining 20 * 128 = 2560 samples.
            if (b >= 20)
                for (int m = 0; m < 128; ++m)
                    sum += (double) block.stereoPlane->left[m] * block.stereoPlane->left[m];
        }
        return 10.0 * std::log10 (sum);
    };
    // Measured at the middle of the knob, as the reference for both ends.
    const double middle = level (0.5f);

    // Switched off, the block passes unchanged.
    StoreModulationValue (module.audioSources[SFZSamplerModule::enableSwitch], 0.0f);
    AudioBlock block (AudioBlock::stereo, 128);
    // One marked sample in a silent block: it must keep its value, and its neighbour must stay
    // zero although a voice is on.
    block.GetStereo()->left[5] = 0.25f;
    SkelmorFrame frame;
    frame.count = 1;
    InitVoice (frame.voices[0], 12, 60, false, 0, 60.0f, 0.9f, 0.5f);
    module.Process (&block, &frame, nullptr);
    EXPECT_EQ (block.stereoPlane->left[5], 0.25f);
    EXPECT_EQ (block.stereoPlane->left[6], 0.0f);
    // Has to be on again before the next measurements, which would otherwise see blocks the
    // sampler does not touch.
    StoreModulationValue (module.audioSources[SFZSamplerModule::enableSwitch], 1.0f);
    EXPECT_GT (middle, -60.0);
    // The knob covers 10 dB either way from its middle: 1 multiplies the amplitude by about 3.16,
    // and 0 divides it by the same factor instead of silencing the sampler.
    EXPECT_NEAR (level (1.0f) - middle, 10.0, 0.01);
    EXPECT_NEAR (level (0.0f) - middle, -10.0, 0.01);
}

TEST_F (SFZSamplerModuleTest, FlacBanksTravelInsideThePatchBelowThirtyMegabytes)
{
    const juce::File flac = folder.GetChild ("Strings.flac");
    {
        // The braces around this part end the writer's life, which completes the FLAC file before
        // a module opens it.
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (flac), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, 200000);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.3f * (float) std::sin (0.01 * i));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    const juce::File huge = folder.GetChild ("Huge.flac");
    // Exactly thirty million bytes, so this file sits on the limit and must stay outside. It holds
    // filler and not audio, yet saving the module still succeeds.
    ASSERT_TRUE (huge.replaceWithData (std::string (30000000, 'x').data(), 30000000));

    struct Case
    {
        juce::File bank;
        bool embedded;
    };
    // The FLAC file goes into the archive. The fixture's bank, with one sample missing, and the
    // huge file are saved by their paths.
    for (const Case& c : { Case { flac, true }, Case { juce::File (bank), false }, Case { huge, false } })
    {
        SFZSamplerModule module (api, c.bank.getFullPathName().toStdString(), {});
        ArchiveFileTree archive;
        ByteBuffer writer;
        ASSERT_TRUE (module.SaveState (writer, &archive, true));
        int32_t depth = 0;
        const std::string text = FormatIndentedText (writer, depth);
        std::vector<std::string> entries;
        archive.ListFiles (entries, true, {});
        EXPECT_EQ (entries.size(), c.embedded ? 1u : 0u) << c.bank.getFileName();
        // Both sides are truth values: the full path must be absent from the text when the file
        // was embedded and present when it was not.
        EXPECT_EQ (text.find (c.bank.getFullPathName().toStdString()) == std::string::npos, c.embedded) << text;
    }
}

namespace
{
    // Reads a whole file into memory; one that cannot be read gives an empty block.
    juce::MemoryBlock FileBytes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    // True for a group whose regions all have samples and a rate. The check for an empty list is
    // needed because all_of is true of no elements.
    bool Sounds (const SamplerLibraryGroup* group)
    {
        return group != nullptr && ! group->regions.empty()
               && std::all_of (group->regions.begin(), group->regions.end(),
                               [] (const auto& region) { return ! region.leftSamples.empty() && region.sampleRate > 0.0f; });
    }
}

// A bank the patch carries in its own folder plays, its samples taken out with it, also for a patch from elsewhere;
// saved with its resources it goes with the patch, samples and all, and plays from there once the files are gone.
TEST_F (SFZSamplerModuleTest, ABankInThePatchsOwnFolderPlaysAndTravelsWithItsSamples)
{
    ArchiveFileTree patchFolder;
    const std::string sfz = "<group> group_label=Keys\n<region> sample=samples/low.wav pitch_keycenter=48\n"
                            "<region> sample=samples/high.wav pitch_keycenter=60\n";
    patchFolder.WriteFile ("Keys.sfz", sfz.data(), (int32_t) sfz.size());
    auto* samples = patchFolder.GetOrCreateChild ("samples", true);
    // The archive gets the fixture's tones under new names, so the bank finds them by the paths it
    // gives and not by files of the same name on disk.
    for (const auto& [name, source] : { std::pair { "low.wav", "piano48.wav" }, std::pair { "high.wav", "piano60.wav" } })
    {
        const auto bytes = FileBytes (folder.GetChild (source));
        samples->WriteFile (name, bytes.getData(), (int32_t) bytes.getSize());
    }
    const TempFolder elsewhere;
    // The allowed folder is an empty one that has nothing to do with the bank, so the samples can
    // be reached through the patch's own archive alone.
    const ResourceConfinement confinement ({ elsewhere.GetFolder().getFullPathName().toStdString() });

    SavedModuleState state (host, "Sampler", "file : \"Keys.sfz\"\nlayer0 :\n{\ngroup : \"Keys\"\n}\n");
    // The load data holds addresses, so the archive and the confinement have to outlive the
    // module's construction. They must be set before it, because the constructor does the loading.
    state.data.archive = &patchFolder;
    state.data.confinement = &confinement;
    SFZSamplerModule module (api, "", state.data);
    EXPECT_EQ (module.TakeFileProblem(), "");
    EXPECT_TRUE (module.FileExists());
    EXPECT_TRUE (Sounds (module.LayerGroup (0)));

    ArchiveFileTree carried;
    ByteBuffer writer;
    // The last argument is false here, unlike in the saves with resources: this bank has no other
    // home than the patch, so it is written into the archive regardless.
    ASSERT_TRUE (module.SaveState (writer, &carried, false)) << "a bank taken out of a patch always goes with it";
    int32_t depth = 0;
    const std::string text = FormatIndentedText (writer, depth);
    // The bank is named relative to the patch, which is what lets the saved text be opened again
    // with another archive.
    EXPECT_NE (text.find ("file : \"Keys.sfz\""), std::string::npos) << text;
    ASSERT_NE (carried.GetChild ("samples"), nullptr);
    EXPECT_TRUE (carried.GetChild ("samples")->Exists ("low.wav"));
    EXPECT_TRUE (carried.GetChild ("samples")->Exists ("high.wav"));

    // Closes the circle: the text and the archive just written are the whole input of a second
    // module, held to the same empty folder.
    SavedModuleState again (host, "Sampler", text);
    again.data.archive = &carried;
    again.data.confinement = &confinement;
    SFZSamplerModule reopened (api, "", again.data);
    EXPECT_TRUE (Sounds (reopened.LayerGroup (0)));

    // The user's own bank and samples on disk, saved with resources, travel the same way.
    const std::string own = folder.GetChild ("Own.sfz").getFullPathName().toStdString();
    // A region without a group header is enough for a bank.
    folder.GetChild ("Own.sfz").replaceWithText ("<region> sample=piano48.wav pitch_keycenter=48\n");
    SFZSamplerModule mine (api, own, {});
    ArchiveFileTree exported;
    ByteBuffer exportedText;
    ASSERT_TRUE (mine.SaveState (exportedText, &exported, true));
    EXPECT_TRUE (exported.Exists ("Own.sfz"));
    EXPECT_TRUE (exported.Exists ("piano48.wav"));

    // A sample that is a link goes with the bank only when it leads to a file in the bank's folder: one leading out
    // of it keeps the bank by its path, said once, and nothing outside is embedded.
    const TempFolder outside;
    ASSERT_TRUE (folder.GetChild ("piano60.wav").copyFileTo (outside.GetChild ("secret.wav")));
    // The file it is called on is the target and the argument is the link made: inside.wav leads
    // to a tone in the same folder, while outside.wav, next, leads to another folder.
    ASSERT_TRUE (folder.GetChild ("piano48.wav").createSymbolicLink (folder.GetChild ("inside.wav"), true));
    ASSERT_TRUE (outside.GetChild ("secret.wav").createSymbolicLink (folder.GetChild ("outside.wav"), true));
    for (const auto& [sample, travels] : { std::pair { "inside.wav", true }, std::pair { "outside.wav", false } })
    {
        SCOPED_TRACE (sample);
        folder.GetChild ("Linked.sfz").replaceWithText (std::string ("<region> sample=") + sample + " pitch_keycenter=48\n");
        // Emptied for each link, so the single line expected below belongs to this bank.
        api.log.clear();
        SFZSamplerModule linked (api, folder.GetChild ("Linked.sfz").getFullPathName().toStdString(), {});
        ArchiveFileTree archive;
        ByteBuffer lines;
        linked.SaveState (lines, &archive, true);
        EXPECT_EQ (archive.Exists (sample), travels);
        EXPECT_EQ (archive.Exists ("Linked.sfz"), travels);
        // The rest applies to the link that leads out: the bank is saved by its full path and the
        // refusal is logged once.
        if (travels)
            continue;
        int32_t lineDepth = 0;
        EXPECT_NE (FormatIndentedText (lines, lineDepth).find (folder.GetChild ("Linked.sfz").getFullPathName().toStdString()),
                   std::string::npos);
        ASSERT_EQ (api.log.size(), 1u);
        // The refusal names the link inside the bank's folder, not the file it leads to.
        EXPECT_NE (api.log[0].find ("Refused " + folder.GetChild (sample).getFullPathName().toStdString()
                                    + ": a link in a patch's folder may only lead to a file inside that folder."),
                   std::string::npos) << api.log[0];
    }
}

// A patch from elsewhere may not reach a sample outside its own folder and the resource folders, however its bank
// names it: the bank is refused with the sample's path, nothing plays, and the path stays the module's file.
TEST_F (SFZSamplerModuleTest, SamplesOutsideTheAllowedFoldersRefuseTheBank)
{
    const TempFolder outside;
    const juce::File secret = outside.GetChild ("secret.wav");
    // The sample really exists there, so the refusal cannot be mistaken for a missing file.
    ASSERT_TRUE (folder.GetChild ("piano48.wav").copyFileTo (secret));
    const std::string secretPath = secret.getFullPathName().toStdString();
    // Allows the folder the banks lie in, so opening the bank is permitted and what gets refused
    // is the sample.
    const ResourceConfinement confinement ({ folder.GetFolder().getFullPathName().toStdString() });
    const auto refused = [] (const std::string& path)
    {
        return "Refused " + path + ": a patch from elsewhere may only use files in the resource folders and its own folder.";
    };

    // The same outside file reached by different spellings: an absolute path, a default_path put
    // in front, a path up and across, and the sample path of another bank format; one more goes by
    // the home folder. The two with ../ rely on both temporary folders having the same parent.
    const struct
    {
        const char* name;
        std::string text;
        // The path after it has been resolved, which is what the message must show, not the
        // spelling used in the bank.
        std::string refusedPath;
    } cases[] {
        { "Absolute.sfz", "<region> sample=" + secretPath + " pitch_keycenter=60\n", secretPath },
        { "DefaultPath.sfz", "<control> default_path=" + outside.GetFolder().getFullPathName().toStdString()
                                 + "/\n<region> sample=secret.wav pitch_keycenter=60\n", secretPath },
        { "Home.sfz", "<region> sample=~/secret.wav pitch_keycenter=60\n",
          juce::File ("~/secret.wav").getFullPathName().toStdString() },
        // A path that begins with "." is a path, with or without a space before it.
        { "Up.sfz", "<region> sample= ../" + outside.GetFolder().getFileName().toStdString() + "/secret.wav pitch_keycenter=60\n",
          secretPath },
        { "UpAtOnce.sfz", "<region> sample=../" + outside.GetFolder().getFileName().toStdString() + "/secret.wav pitch_keycenter=60\n",
          secretPath },
        { "Horn.opensampler", "Horn : Sampler\n{\n   sample path : \"" + outside.GetFolder().getFullPathName().toStdString()
                                  + "/\"\n   Legato : Group\n   {\n      region0 : Region\n      {\n"
                                    "         sample : \"secret.wav\"\n         pitch : 60\n      }\n   }\n}\n", secretPath },
    };
    for (const auto& c : cases)
    {
        const juce::File bankFile = folder.GetChild (c.name);
        ASSERT_TRUE (bankFile.replaceWithText (c.text));
        const std::string lines = "file : \"" + bankFile.getFullPathName().toStdString() + "\"\n";
        SavedModuleState state (host, "Sampler", lines);
        state.data.confinement = &confinement;
        SFZSamplerModule module (api, "", state.data);
        EXPECT_TRUE (module.FileRefused()) << c.name;
        EXPECT_EQ (module.TakeFileProblem(), refused (c.refusedPath)) << c.name;
        // One refused sample refuses the bank as a whole: no group is offered and no layer is
        // filled.
        EXPECT_TRUE (module.Bank().empty()) << c.name;
        EXPECT_EQ (module.LayerGroup (0), nullptr) << c.name;
        EXPECT_EQ (module.currentPath, bankFile.getFullPathName()) << c.name;

        // The user's own patch reads the same bank.
        SavedModuleState own (host, "Sampler", lines);
        // This state carries no confinement, and that alone makes the difference: the text and the
        // bank are the same as above.
        SFZSamplerModule mine (api, "", own.data);
        EXPECT_FALSE (mine.FileRefused()) << c.name;
        // Counts groups, not samples found, so it does not matter here whether a secret.wav exists
        // in the home folder.
        EXPECT_EQ (mine.Bank().size(), 1u) << c.name;
    }

    // A bank outside is refused before it is read.
    SavedModuleState state (host, "Sampler", "file : \"" + outside.GetChild ("Gone.sfz").getFullPathName().toStdString() + "\"\n");
    state.data.confinement = &confinement;
    SFZSamplerModule module (api, "", state.data);
    EXPECT_TRUE (module.FileRefused());
    // Gone.sfz was never written, yet the answer is the refusal and not that the file is missing:
    // the folder is checked first, so a patch learns nothing about what exists outside.
    EXPECT_EQ (module.TakeFileProblem(), refused (outside.GetChild ("Gone.sfz").getFullPathName().toStdString()));
}
