#include "state/ArchiveFileTree.h"
#include "state/ArchivePacker.h"
#include "state/FileLoading.h"
#include "state/HostStateChunk.h"
#include "tests/support/DamagedHostStates.h"
#include "tests/support/MessagePump.h"
#include "tests/support/pluck/PluckedString.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace
{
    juce::File PreferencesFile()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}))
            .getChildFile ("Preferences/tavrel 3.txt");
    }

    juce::File LogFile()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}))
            .getChildFile ("Tavrel Log VST3.txt");
    }

    int LogLinesWith (const juce::String& words)
    {
        juce::StringArray lines;
        lines.addLines (LogFile().loadFileAsString());
        int count = 0;
        for (const auto& line : lines)
            count += line.contains (words) ? 1 : 0;
        return count;
    }

    // The host's saved state with the bytes the plug-in's component wrote changed in place.
    juce::MemoryBlock WithComponentBytes (const juce::MemoryBlock& state, const std::function<void (juce::MemoryBlock&)>& change)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding (component->getAllSubText());
        change (bytes);
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // The VST3 wrapper ends the component's bytes with a 64-bit size of its private block and the text below.
    constexpr const char* privateDataMark = "JUCEPrivateData";

    // The patch archive inside the component's bytes, and the bytes that follow its chunk.
    std::unique_ptr<ArchiveFileTree> PatchArchiveOf (const juce::MemoryBlock& bytes, juce::MemoryBlock* trailer = nullptr)
    {
        juce::String refusal;
        const auto body = HostStateChunk::Read (bytes.getData(), (int) bytes.getSize(), refusal);
        if (! body)
            return nullptr;
        if (trailer != nullptr)
        {
            const auto chunkSize = (size_t) (HostStateChunk::headerSize + body->size);
            trailer->replaceAll (static_cast<const char*> (bytes.getData()) + chunkSize, bytes.getSize() - chunkSize);
        }
        ByteBuffer image;
        if (! DecompressData (static_cast<const uint8_t*> (body->data), body->size, PackingZstd, image).empty())
            return nullptr;
        return std::unique_ptr<ArchiveFileTree> (ArchiveFileTree::FromBytes (image.data, image.size));
    }

    std::string PatchEntryName (ArchiveFileTree& archive)
    {
        std::vector<std::string> names;
        return archive.ListFiles (names, false, ".patch") == 1 ? names[0] : std::string {};
    }

    std::string PatchTextOfState (const juce::MemoryBlock& state)
    {
        std::string text;
        WithComponentBytes (state, [&text] (juce::MemoryBlock& bytes)
        {
            if (auto archive = PatchArchiveOf (bytes))
                if (const auto name = PatchEntryName (*archive); ! name.empty())
                    text = std::string (archive->GetChild (name)->GetData()->View());
        });
        return text;
    }

    // The patch text of a saved state and the one WAV file kept beside it.
    std::pair<std::string, juce::MemoryBlock> PatchAndSongOfState (const juce::MemoryBlock& state)
    {
        std::pair<std::string, juce::MemoryBlock> found;
        WithComponentBytes (state, [&found] (juce::MemoryBlock& bytes)
        {
            auto archive = PatchArchiveOf (bytes);
            const auto entry = archive != nullptr ? PatchEntryName (*archive) : std::string {};
            if (entry.empty())
                return;
            found.first = std::string (archive->GetChild (entry)->GetData()->View());
            auto* folder = archive->GetChild (entry.substr (0, entry.size() - std::strlen (".patch")));
            std::vector<std::string> songs;
            if (folder != nullptr && folder->ListFiles (songs, false, ".wav") == 1)
                found.second.replaceAll (folder->GetChild (songs[0])->GetData()->data,
                                         (size_t) folder->GetChild (songs[0])->GetData()->size);
        });
        return found;
    }

    // The state with its patch archive changed: change gets the archive and the patch's name.
    juce::MemoryBlock WithArchive (const juce::MemoryBlock& state,
                                   const std::function<void (ArchiveFileTree&, const std::string&)>& change)
    {
        return WithComponentBytes (state, [&change] (juce::MemoryBlock& bytes)
        {
            juce::MemoryBlock trailer;
            auto archive = PatchArchiveOf (bytes, &trailer);
            const auto entry = archive != nullptr ? PatchEntryName (*archive) : std::string {};
            if (entry.empty())
                return;
            change (*archive, entry.substr (0, entry.size() - std::strlen (".patch")));
            const auto packed = ArchivePacker().Pack (*archive, ArchivePacker::hostStateLevel).bytes;
            if (packed.isEmpty())
                return;
            bytes = HostStateChunk::Wrap (packed.getData(), packed.getSize());
            bytes.append (trailer.getData(), trailer.getSize());
        });
    }

    // The state with one more module entry in its patch, in a rack row of its own.
    juce::MemoryBlock WithModuleEntry (const juce::MemoryBlock& state, const std::string& entry)
    {
        return WithArchive (state, [&entry] (ArchiveFileTree& archive, const std::string& name)
        {
            auto* patch = archive.GetChild (name + ".patch")->GetData();
            std::string text (patch->View());
            text.insert (text.rfind ('}'), entry);
            *patch = ByteBuffer();
            AppendBytes (*patch, text.data(), (int32_t) text.size());
        });
    }

    class VST3Bundle : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            formats.addFormat (new juce::VST3PluginFormat());
            PreferencesFile().deleteFile();
        }

        void TearDown() override
        {
            PreferencesFile().deleteFile();
            PumpMessages (50);
        }

        std::unique_ptr<juce::AudioPluginInstance> Load (double rate, int block)
        {
            juce::OwnedArray<juce::PluginDescription> descriptions;
            const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
            formats.getFormat (0)->findAllTypesForFile (descriptions, bundle.getFullPathName());
            if (descriptions.isEmpty())
                return nullptr;
            juce::String error;
            auto plugin = formats.createPluginInstance (*descriptions[0], rate, block, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return plugin;
        }

        // An instance given the state (none when it is empty) that rendered one block offline, which waits for the
        // state, or the start patch, to be in place.
        std::unique_ptr<juce::AudioPluginInstance> Restored (const juce::MemoryBlock& state)
        {
            auto plugin = Load (48000.0, 512);
            if (plugin == nullptr)
                return plugin;
            if (! state.isEmpty())
                plugin->setStateInformation (state.getData(), (int) state.getSize());
            plugin->setNonRealtime (true);
            plugin->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
            return plugin;
        }

        // The state of an instance that rendered one block offline, so its start patch is in place.
        juce::MemoryBlock PlayedState()
        {
            juce::MemoryBlock state;
            auto plugin = Restored ({});
            if (plugin == nullptr)
                return state;
            plugin->releaseResources();
            plugin->getStateInformation (state);
            return state;
        }

        // The keys an instance sends for two seconds of a 220 Hz tone, rendered offline at 48 kHz in 512-frame
        // blocks.
        static std::vector<int> KeysPlayedForA3 (juce::AudioPluginInstance& plugin)
        {
            plugin.setNonRealtime (true);
            plugin.prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            std::vector<int> keys;
            for (int block = 0; block < 94; ++block)
            {
                buffer.clear();
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (0, i, 0.25f * std::sin (juce::MathConstants<float>::twoPi * 220.0f
                                                              * (float) (block * 512 + i) / 48000.0f));
                midi.clear();
                plugin.processBlock (buffer, midi);
                for (const auto event : midi)
                    if (event.getMessage().isNoteOn())
                        keys.push_back (event.getMessage().getNoteNumber());
            }
            plugin.releaseResources();
            return keys;
        }

        static juce::AudioProcessorParameter* PatchBay (juce::AudioPluginInstance& plugin, int index)
        {
            for (auto* parameter : plugin.getParameters())
                if (parameter->getName (128) == "Patch Bay " + juce::String (index))
                    return parameter;
            ADD_FAILURE() << "no Patch Bay " << index;
            static juce::AudioParameterFloat none ("none", "none", 0.0f, 1.0f, 0.0f);
            return &none;
        }

        juce::AudioPluginFormatManager formats;
    };
}

TEST_F (VST3Bundle, LoadsWithItsBusesAndPatchBayParameters)
{
    auto plugin = Load (96000.0, 100);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Tavrel 3");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    // The wrapper adds its own bypass and controller parameters, so look the nine up by name.
    for (int i = 1; i <= 9; ++i)
    {
        const juce::String name = "Patch Bay " + juce::String (i);
        bool found = false;
        for (auto* parameter : plugin->getParameters())
            found = found || parameter->getName (128) == name;
        EXPECT_TRUE (found) << name;
    }
}

TEST_F (VST3Bundle, ProcessesOddBlocksAtHighRatesAndRestoresItsState)
{
    auto plugin = Load (96000.0, 100);
    ASSERT_NE (plugin, nullptr);
    // Offline, the start patch is in place before the first block and the tracker hears each block within it.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (96000.0, 100);

    // One plucked A3: the start patch must send its key, whatever the odd blocks cut it into.
    constexpr int pluckedKey = 57;
    PluckedString string (96000);
    string.Pluck (pluckedKey, 0.8f, {}, 1);

    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;
    std::vector<int> keysSent;
    for (int block = 0; block < 960; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 100; ++i)
            buffer.setSample (0, i, string.Next());
        midi.clear();
        plugin->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
        for (const auto event : midi)
            if (event.getMessage().isNoteOn())
                keysSent.push_back (event.getMessage().getNoteNumber());
    }
    plugin->releaseResources();
    ASSERT_FALSE (keysSent.empty()) << "the start patch sent no note for a plucked string";
    EXPECT_EQ (keysSent.front(), pluckedKey);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto second = Load (96000.0, 100);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock restored;
    second->getStateInformation (restored);
    EXPECT_EQ (restored, state);
}

// Patch Bay values set by hand come back with the state, read as a host reads them right after handing it over.
TEST_F (VST3Bundle, ThePatchBayValuesComeBackWithItsState)
{
    const std::map<int, float> set { { 3, 0.25f }, { 9, 1.0f } };
    juce::MemoryBlock state;
    {
        auto plugin = Load (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (48000.0, 512);
        for (const auto& [index, value] : set)
            PatchBay (*plugin, index)->setValueNotifyingHost (value);
        // The host hands parameter changes over with the next block.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        plugin->releaseResources();
        plugin->getStateInformation (state);
    }
    auto reopened = Load (48000.0, 512);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    for (int index = 1; index <= 9; ++index)
        EXPECT_EQ (PatchBay (*reopened, index)->getValue(), set.contains (index) ? set.at (index) : 0.0f) << index;
}

// Each forced layout also plays: a block with a tone in every input channel comes out finite (the discrete and
// octagonal layouts used to crash the wrapper on the first block).
TEST_F (VST3Bundle, ForcedInputLayoutsComeFromThePreferences)
{
    struct Case { const char* value; int inputChannels; int inputBuses; };
    for (const auto& c : { Case { "enabled", 8, 1 }, Case { "busses", 8, 8 }, Case { "octophonic", 8, 1 },
                           Case { "Enabled", 1, 1 }, Case { "busses # hex pickup", 1, 1 } })
    {
        ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (PreferencesFile().replaceWithText (juce::String ("tavrel 3 : Tavrel 3\n{\n   forcehex : ") + c.value
                                                       + "\n}\n"));
        auto plugin = Load (48000.0, 128);
        ASSERT_NE (plugin, nullptr) << c.value;
        plugin->enableAllBuses();
        EXPECT_EQ (plugin->getTotalNumInputChannels(), c.inputChannels) << c.value;
        EXPECT_EQ (plugin->getBusCount (true), c.inputBuses) << c.value;

        plugin->setNonRealtime (true);
        plugin->prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> buffer (std::max (c.inputChannels, 2), 128);
        juce::MidiBuffer midi;
        for (int block = 0; block < 40; ++block)
        {
            for (int channel = 0; channel < c.inputChannels; ++channel)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (channel, i, 0.2f * std::sin (0.01f * (float) ((channel + 2) * (block * 128 + i))));
            midi.clear();
            plugin->processBlock (buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 128; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << c.value;
        }
        plugin->releaseResources();
    }
}

// Hosts file automation under the parameters' numbers: the nine and the bypass keep the numbers earlier builds had.
TEST_F (VST3Bundle, KeepsTheParameterNumbersOfEarlierBuilds)
{
    auto plugin = Load (48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    std::map<juce::String, juce::String> numbers;
    for (auto* parameter : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            numbers[parameter->getName (128)] = hosted->getParameterID();
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ (numbers["Patch Bay " + juce::String (i)], juce::String (47 + i)) << i;
    // 'byps', the number the wrapper gave the bypass it used to add.
    EXPECT_EQ (numbers["Bypass"], juce::String (0x62797073));
    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter()->getName (128), "Bypass");
}

// A damaged size field of the wrapper's private block used to crash inside the wrapper. It is no longer read, but
// the wrapper still takes it off the length it hands over: a shorter length is refused and logged, a longer one
// never makes the plug-in read past its own chunk.
TEST_F (VST3Bundle, DamagedPrivateBlockSizesNeverCrashAndShortenedStatesAreRefused)
{
    const auto state = PlayedState();
    ASSERT_FALSE (state.isEmpty());
    const auto withSize = [&] (uint64_t size)
    {
        return WithComponentBytes (state, [size] (juce::MemoryBlock& bytes)
        {
            const auto at = bytes.getSize() - std::strlen (privateDataMark) - sizeof (uint64_t);
            ASSERT_EQ (juce::String (static_cast<const char*> (bytes.getData()) + at + 8, std::strlen (privateDataMark)),
                       privateDataMark);
            ASSERT_EQ (juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (bytes.getData()) + at), 0);
            const auto field = juce::ByteOrder::swapIfBigEndian (size);
            bytes.copyFrom (&field, (int) at, sizeof (field));
        });
    };

    struct Case { uint64_t size; bool loads; };
    for (const auto& c : { Case { 0, true }, Case { 1, false }, Case { 100, false }, Case { 0x1000000, false },
                           Case { 0xC0000000, true }, Case { 0xFFFFFFFF, true }, Case { 0x8000000000000000, true },
                           Case { ~(uint64_t) 0, true } })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.size));
        const auto damaged = withSize (c.size);
        ASSERT_FALSE (damaged.isEmpty());
        const int refusedBefore = LogLinesWith ("The saved state was not loaded");

        auto restored = Load (48000.0, 512);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (damaged.getData(), (int) damaged.getSize());
        juce::MemoryBlock after;
        restored->getStateInformation (after);
        EXPECT_EQ (after == state, c.loads);
        EXPECT_EQ (LogLinesWith ("The saved state was not loaded") - refusedBefore, c.loads ? 0 : 1);
    }
}

// Saved by the build before the plug-in had its own bypass: the bare packed patch (the start patch, after playing)
// followed by the wrapper's private block holding the bypass.
TEST_F (VST3Bundle, StatesOfEarlierBuildsKeepLoading)
{
    juce::MemoryBlock earlier;
    ASSERT_TRUE (juce::File (QUORVANE_PLUGIN_TEST_DATA).getChildFile ("earlier-build-state.bin").loadFileAsData (earlier));

    const int refusedBefore = LogLinesWith ("The saved state was not loaded");
    const int startPatchesBefore = LogLinesWith ("Loading Patch: ");
    auto restored = Load (48000.0, 512);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (earlier.getData(), (int) earlier.getSize());
    // Its rack tracks and plays: a 220 Hz tone comes out as A3.
    EXPECT_EQ (KeysPlayedForA3 (*restored), std::vector<int> { 57 });

    // The rack came from the state, not from the start patch a refused state leaves to the first render.
    EXPECT_EQ (LogLinesWith ("Loading Patch: "), startPatchesBefore);
    EXPECT_EQ (LogLinesWith ("The saved state was not loaded"), refusedBefore);
    // A state from before the Patch Bay values were kept leaves them where a new instance has them.
    for (int index = 1; index <= 9; ++index)
        EXPECT_EQ (PatchBay (*restored, index)->getValue(), 0.0f) << index;
}

// A host saves its session right after inserting the plug-in, while the start patch is still loading: the session
// keeps that patch, not the rack before it, and a fresh instance restored from it tracks.
TEST_F (VST3Bundle, SavedRightAfterInsertingKeepsTheStartPatch)
{
    juce::MemoryBlock state;
    {
        auto inserted = Load (48000.0, 512);
        ASSERT_NE (inserted, nullptr);
        inserted->prepareToPlay (48000.0, 512);
        inserted->getStateInformation (state);
    }

    auto reopened = Load (48000.0, 512);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (KeysPlayedForA3 (*reopened), std::vector<int> { 57 });
}

TEST_F (VST3Bundle, RefusesAStateThatNamesAPatchFile)
{
    juce::MemoryBlock state;
    {
        auto plugin = Load (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->getStateInformation (state);
    }
    const auto named = WithComponentBytes (state, [] (juce::MemoryBlock& bytes)
    {
        const juce::String chunk = "com.quorvane.tavrel.patch : /etc/passwd.patch";
        const auto trailer = sizeof (uint64_t) * 2 + std::strlen (privateDataMark);
        juce::MemoryBlock replaced (chunk.toRawUTF8(), (size_t) chunk.getNumBytesAsUTF8() + 1);
        replaced.append (static_cast<const char*> (bytes.getData()) + bytes.getSize() - trailer, trailer);
        bytes = replaced;
    });
    const int refusedBefore = LogLinesWith ("names a patch file");
    auto restored = Load (48000.0, 512);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (named.getData(), (int) named.getSize());
    EXPECT_EQ (LogLinesWith ("names a patch file") - refusedBefore, 1);
}

// A session whose saved state was damaged (a crash while saving, a cut file) keeps it through the plug-in: loaded, which
// the log names and where the start patch plays, and saved twice, it comes back byte for byte, the log saying once
// that it is the state that did not load. Undamaged, the state loads and its save holds the rack it gave.
TEST_F (VST3Bundle, AStateThatDoesNotLoadComesBackByteForByteFromEverySave)
{
    const auto given = WithModuleEntry (PlayedState(), "   host 40 : Chord Wheel\n   {\n      mode : 1\n   }\n");
    const auto holdsTheChordWheel = [] (const juce::MemoryBlock& state)
    {
        return PatchTextOfState (state).find ("host 40 : Chord Wheel") != std::string::npos;
    };
    ASSERT_TRUE (holdsTheChordWheel (given));
    {
        auto control = Restored (given);
        ASSERT_NE (control, nullptr);
        control->releaseResources();
        juce::MemoryBlock after;
        control->getStateInformation (after);
        EXPECT_TRUE (holdsTheChordWheel (after));
    }

    juce::MemoryBlock chunk;
    WithComponentBytes (given, [&chunk] (juce::MemoryBlock& bytes) { chunk = bytes; });
    const auto damagedStates = DamagedHostStates (chunk);
    ASSERT_EQ (damagedStates.size(), 4u);
    const juce::String handedBack = "The host is handed back the state it gave, which did not load";
    for (const auto& damagedState : damagedStates)
    {
        SCOPED_TRACE (damagedState.what);
        const auto damaged = WithComponentBytes (given, [&damagedState] (juce::MemoryBlock& bytes)
        {
            bytes = damagedState.bytes;
        });
        const int saidBefore = LogLinesWith (damagedState.said);
        const int handedBackBefore = LogLinesWith (handedBack);
        auto restored = Restored (damaged);
        ASSERT_NE (restored, nullptr);
        restored->releaseResources();
        EXPECT_EQ (LogLinesWith (damagedState.said) - saidBefore, 1);
        for (int save = 0; save < 2; ++save)
        {
            juce::MemoryBlock after;
            restored->getStateInformation (after);
            EXPECT_EQ (after, damaged) << "save " << save;
        }
        EXPECT_EQ (LogLinesWith (handedBack) - handedBackBefore, 1);
    }
}

// A Chord Wheel, and a cabinet and a Lua module whose files are gone, come back from a session and go into the next
// one as they were.
TEST_F (VST3Bundle, KeepsAChordWheelAndTheUsersPathOfAMissingFile)
{
    const auto state = PlayedState();
    ASSERT_FALSE (PatchTextOfState (state).empty());

    // Each entry is given in another form than a save writes, so the text that comes back shows a fresh save.
    const std::pair<std::string, std::string> cases[] = {
        { "   host 40 : Chord Wheel\n   {\n      mode : 1\n      root : 3\n   }\n", "root : 3\n      mode : 1\n" },
        { "   host 40 : Cabinet\n   {\n      file : \"/nonexistent/bundle/cabinet.wav\"\n   }\n",
          "file : \"/nonexistent/bundle/cabinet.wav\"\n      enable : 1.00" },
        { "   host 40 : Lua\n   {\n      file : \"/nonexistent/bundle/Script.lua\"\n   }\n",
          "file : \"/nonexistent/bundle/Script.lua\"\n      version : 3.0.79" },
    };
    for (const auto& [entry, kept] : cases)
    {
        SCOPED_TRACE (entry);
        const auto given = WithModuleEntry (state, entry);
        ASSERT_NE (PatchTextOfState (given).find (entry), std::string::npos);

        auto restored = Restored (given);
        ASSERT_NE (restored, nullptr);
        restored->releaseResources();

        juce::MemoryBlock after;
        restored->getStateInformation (after);
        // The saved form pads its lines with spaces.
        auto lines = juce::StringArray::fromLines (juce::String (PatchTextOfState (after)));
        for (auto& line : lines)
            line = line.trimEnd();
        const auto text = lines.joinIntoString ("\n").toStdString();
        EXPECT_NE (text.find (entry.substr (0, entry.find ('{'))), std::string::npos) << text;
        EXPECT_NE (text.find (kept), std::string::npos) << text;
    }
}

// A session whose patch holds values written by hand that are more or less than a number (each a String Retuning's
// switch and the last of its semitones): the plug-in loads it, each value as its leading number (0 for none), says
// each as written with what it loads as, and the next state keeps what they loaded as, with the first five semitones
// and the cents after them.
TEST_F (VST3Bundle, AStateWhoseValuesDoNotReadLoadsAndSaysThem)
{
    // Each value with what its String Retuning's switch (0..1) and sixth string (whole semitones) load as: its leading
    // number, or 0 for none.
    const struct
    {
        const char* value;
        const char* enable;
        int semitones;
    } values[] = {
        { "0.5 # louder", "0.50", 0 }, { "f(1)", "0.00", 0 },  { "f(1,2,3)", "0.00", 0 }, { "0.5)", "0.50", 0 },
        { "(0.5)", "0.00", 0 },        { "0.5 ; c", "0.50", 0 }, { "0.5 // c", "0.50", 0 }, { "0.5 \"x\"", "0.50", 0 },
        { "1 + 2 + 3", "1.00", 1 },    { "0.5 0.6", "0.50", 0 }, { "0x1p+3", "0.00", 0 },  { "0.2+0.3", "0.20", 0 },
        { "1+", "1.00", 1 },           { "-2-", "0.00", -2 },    { "- 2", "0.00", 0 },     { "12x", "1.00", 12 },
    };
    const auto hostOf = [] (size_t i) { return 40 + (int) i + (int) i / 6 + 1; };
    std::string entries;
    for (size_t i = 0; i < std::size (values); ++i)
    {
        // A chain holds six modules after its head.
        if (i % 6 == 0)
            entries += "   host " + std::to_string (hostOf (i) - 1) + " : Chain\n   {\n   }\n";
        entries += "   host " + std::to_string (hostOf (i)) + " : String Retuning\n   {\n      enable : " + values[i].value
                 + "\n      semitones : [0,0,3,0,5," + values[i].value + "]\n      cents : [1,2,3,4,5,6]\n   }\n";
    }
    const auto played = PlayedState();
    ASSERT_EQ (PatchTextOfState (played).find ("Mixer"), std::string::npos);
    const auto given = WithModuleEntry (played, entries);
    ASSERT_NE (PatchTextOfState (given).find (entries), std::string::npos);

    const auto said = [] (int host, const std::string& key, const std::string& value, const std::string& loadsAs)
    {
        return juce::String ("String Retuning (host " + std::to_string (host) + "): " + key + " : " + value
                             + " is not a value its control takes; it loads as " + loadsAs);
    };
    const auto semitonesSaid = [] (int semitones) { return std::to_string (semitones) + ".00"; };
    std::vector<int> before;
    for (size_t i = 0; i < std::size (values); ++i)
    {
        before.push_back (LogLinesWith (said (hostOf (i), "enable", values[i].value, values[i].enable)));
        before.push_back (LogLinesWith (said (hostOf (i), "semitones", values[i].value, semitonesSaid (values[i].semitones))));
    }
    const int refusedBefore = LogLinesWith ("The saved state was not loaded");

    auto restored = Restored (given);
    ASSERT_NE (restored, nullptr);
    restored->releaseResources();
    juce::MemoryBlock after;
    restored->getStateInformation (after);
    const auto text = PatchTextOfState (after);
    EXPECT_EQ (LogLinesWith ("The saved state was not loaded"), refusedBefore);
    for (size_t i = 0; i < std::size (values); ++i)
    {
        const auto& v = values[i];
        SCOPED_TRACE (v.value);
        const int host = hostOf (i);
        EXPECT_EQ (LogLinesWith (said (host, "enable", v.value, v.enable)), before[2 * i] + 1);
        EXPECT_EQ (LogLinesWith (said (host, "semitones", v.value, semitonesSaid (v.semitones))), before[2 * i + 1] + 1);
        const auto start = text.find ("host " + std::to_string (host) + " : String Retuning");
        ASSERT_NE (start, std::string::npos) << text;
        const auto entry = text.substr (start, text.find ('}', start) - start);
        EXPECT_NE (entry.find ("enable : " + std::string (v.enable)), std::string::npos) << entry;
        EXPECT_NE (entry.find ("semitones : [0,0,3,0,5," + std::to_string (v.semitones) + "]"), std::string::npos) << entry;
        EXPECT_NE (entry.find ("cents : [1,2,3,4,5,6]"), std::string::npos) << entry;
    }
}

// A session whose Backing Track plays a song kept in its state: the host saves it again and again (a Patch Bay moved
// in between), and the song is packed for it once. Each save loads to the same patch, and so does the state as an
// earlier build packed it, at the archive format's slowest level.
TEST_F (VST3Bundle, ASongKeptInTheStateIsPackedOnceAndEverySaveLoadsIt)
{
    juce::MemoryBlock song;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (song, false), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (1, 600000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.3f * std::sin (0.0288f * (float) i) * (float) (1 + i / 48000 % 4) / 4.0f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    ASSERT_GT (song.getSize(), (size_t) ArchivePacker::largeEntryBytes);
    const auto given = WithArchive (WithModuleEntry (PlayedState(), "   host 40 : Backing Track\n   {\n      file : \"song.wav\"\n   }\n"),
                                    [&song] (ArchiveFileTree& archive, const std::string& name)
                                    {
                                        ASSERT_TRUE (archive.GetOrCreateChild (name, true)->WriteFile (
                                            "song.wav", song.getData(), (int32_t) song.getSize()));
                                    });
    ASSERT_EQ (PatchAndSongOfState (given).second, song);

    const int packedBefore = LogLinesWith ("MB of the patch anew");
    juce::MemoryBlock first, second;
    {
        auto plugin = Restored (given);
        ASSERT_NE (plugin, nullptr);
        plugin->getStateInformation (first);
        const int packedOnce = LogLinesWith ("MB of the patch anew");
        PatchBay (*plugin, 3)->setValueNotifyingHost (0.5f);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        plugin->getStateInformation (second);
        EXPECT_EQ (LogLinesWith ("MB of the patch anew"), packedOnce);
        plugin->releaseResources();
    }
    EXPECT_EQ (LogLinesWith ("MB of the patch anew") - packedBefore, 1);
    EXPECT_NE (first, second);

    const auto saved = PatchAndSongOfState (first);
    ASSERT_NE (saved.first.find ("Backing Track"), std::string::npos) << saved.first;
    EXPECT_EQ (saved.second, song);
    EXPECT_EQ (PatchAndSongOfState (second), saved);

    // What zstd's slowest level makes of the same archive, as earlier builds packed every state.
    juce::MemoryBlock slowest = WithComponentBytes (first, [] (juce::MemoryBlock& bytes)
    {
        juce::MemoryBlock trailer;
        const auto archive = PatchArchiveOf (bytes, &trailer);
        ASSERT_NE (archive, nullptr);
        int64_t largeDataEnd = 0;
        const auto image = ArchiveImage (*archive, ArchivePacker::largeEntryBytes, largeDataEnd);
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter (context, ZSTD_c_compressionLevel, ZSTD_maxCLevel());
        ZSTD_CCtx_setParameter (context, ZSTD_c_checksumFlag, 1);
        std::vector<char> packed (ZSTD_compressBound ((size_t) image.size));
        packed.resize (ZSTD_compress2 (context, packed.data(), packed.size(), image.data, (size_t) image.size));
        ZSTD_freeCCtx (context);
        bytes = HostStateChunk::Wrap (packed.data(), packed.size());
        bytes.append (trailer.getData(), trailer.getSize());
    });
    ASSERT_NE (slowest, first);

    const int refusedBefore = LogLinesWith ("The saved state was not loaded");
    for (const juce::MemoryBlock* state : { &first, &second, &slowest })
    {
        SCOPED_TRACE (state == &first ? "the first save" : state == &second ? "the second save" : "packed slowest");
        auto plugin = Restored (*state);
        ASSERT_NE (plugin, nullptr);
        plugin->releaseResources();
        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        EXPECT_EQ (PatchAndSongOfState (again), saved);
        EXPECT_EQ (PatchBay (*plugin, 3)->getValue(), state == &second ? 0.5f : 0.0f);
    }
    EXPECT_EQ (LogLinesWith ("The saved state was not loaded"), refusedBefore);
}

// A preferences file the user made read-only, or whose folder is, chooses the layout and is left byte for byte as it
// is, its mode with it, and the log says so once; made writable, the next instance writes it back.
TEST_F (VST3Bundle, APreferencesFileThePlugInMayNotWriteIsLeftAsItIs)
{
    const auto file = PreferencesFile();
    const auto folder = file.getParentDirectory();
    const auto setMode = [] (const juce::File& f, mode_t mode) { return ::chmod (f.getFullPathName().toRawUTF8(), mode) == 0; };
    const juce::String text = "forcehex : busses\ninput gain : 50\n";
    const struct
    {
        mode_t fileMode, folderMode;
        const char* said;
    } cases[] = {
        { 0444, 0755, "\"tavrel 3.txt\" is read-only; it is left as it is" },
        { 0644, 0555, "\"tavrel 3.txt\" stands in a folder the plug-in may not write; it is left as it is" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.said);
        ASSERT_TRUE (folder.createDirectory() && setMode (folder, 0755));
        ASSERT_TRUE (file.replaceWithText (text) && setMode (file, c.fileMode) && setMode (folder, c.folderMode));
        const auto written = file.loadFileAsString();
        const int saidBefore = LogLinesWith (c.said);
        for (int run = 0; run < 2; ++run)
        {
            {
                auto plugin = Load (48000.0, 128);
                ASSERT_NE (plugin, nullptr);
                EXPECT_EQ (plugin->getBusCount (true), 8);
            }
            PumpMessages (50);
            EXPECT_EQ (file.loadFileAsString(), written);
            struct stat status {};
            ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
            EXPECT_EQ (status.st_mode & 07777, c.fileMode);
        }
        EXPECT_EQ (LogLinesWith (c.said), saidBefore + 1);
        ASSERT_TRUE (setMode (folder, 0755) && setMode (file, 0644));
        {
            auto plugin = Load (48000.0, 128);
            ASSERT_NE (plugin, nullptr);
        }
        PumpMessages (50);
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.trim();
        EXPECT_EQ (lines[0], "tavrel 3 : Tavrel 3");
        EXPECT_TRUE (lines.contains ("forcehex : busses") && lines.contains ("input gain : 50")) << lines.joinIntoString ("\n");
    }
    file.deleteFile();
}

// The README's line for a hexaphonic pickup, written alone into a new preferences file, chooses the eight buses; the
// plug-in writes it back in its block, with a line of the person's own that it does not read, which the first instance
// logs: the second, in the same process, reads the same line and says nothing more.
TEST_F (VST3Bundle, ABarePreferenceLineChoosesTheLayoutAndALineItDoesNotReadStays)
{
    ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (PreferencesFile().replaceWithText ("forcehex : busses\npickup : Cycfi Nexus\n"));
    const int notesBefore = LogLinesWith ("\"pickup : Cycfi Nexus\" is no setting the plug-in reads");
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run == 0 ? "as written" : "as written back");
        {
            auto plugin = Load (48000.0, 128);
            ASSERT_NE (plugin, nullptr);
            EXPECT_EQ (plugin->getBusCount (true), 8);
        }
        PumpMessages (50);
        juce::StringArray lines;
        lines.addLines (PreferencesFile().loadFileAsString());
        lines.trim();
        EXPECT_EQ (lines[0], "tavrel 3 : Tavrel 3");
        EXPECT_TRUE (lines.contains ("forcehex : busses")) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines.contains ("pickup : Cycfi Nexus")) << lines.joinIntoString ("\n");
    }
    EXPECT_EQ (LogLinesWith ("\"pickup : Cycfi Nexus\" is no setting the plug-in reads"), notesBefore + 1);
}
