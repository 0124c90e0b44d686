#include "common/DataFolder.h"
#include "interface/LegacyPatchImport.h"
#include "interface/PatchRepositoryList.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "state/FileLoading.h"
#include "state/PatchOrigin.h"
#include "state/ResourceConfinement.h"
#include "state/ResourceLocation.h"
#include "state/XmlReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

namespace
{
    std::unique_ptr<TavrelInterface> MakeBuiltInterface()
    {
        auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3,
                                                        0, "test", SkelmorRackBuilder {});
        owner->BuildCatalogue();
        return owner;
    }

    std::string PatchEntry (int host, const std::string& name, const std::string& body = {})
    {
        return "   host " + std::to_string (host) + " : " + name + "\n   {\n" + body + "   }\n";
    }

    std::string PatchWith (const std::string& entry)
    {
        return "\"Hostile\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain") + entry + "}";
    }

    ByteBuffer TextBytes (const std::string& text)
    {
        ByteBuffer buffer;
        AppendBytes (buffer, text.data(), (int32_t) text.size());
        return buffer;
    }

    // The image of an archive holding the patch text and, in its resource folder, the given entries.
    ByteBuffer ArchiveImage (const std::string& text, const std::vector<std::pair<std::string, std::string>>& resources)
    {
        ArchiveFileTree archive;
        archive.WriteFile ("Hostile.patch", text.data(), (int32_t) text.size());
        auto* folder = archive.GetOrCreateChild ("Hostile", true);
        for (const auto& [name, data] : resources)
            folder->WriteFile (name, data.data(), (int32_t) data.size());
        ByteBuffer packed;
        archive.Serialize (packed);
        ByteBuffer image;
        EXPECT_EQ (DecompressData (packed.data, packed.size, PackingZstd, image), "");
        return image;
    }

    juce::File WriteResponse (const juce::File& file)
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> samples (1, 2000);
        for (int i = 0; i < 2000; ++i)
            samples.setSample (0, i, 0.8f * std::exp (-0.01f * (float) i) * std::sin (0.3f * (float) i));
        writer->writeFromAudioSampleBuffer (samples, 0, 2000);
        return file;
    }

    FileBasedSkelmorModule* FileModule (TavrelInterface& owner, int slot)
    {
        const auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (owner.GetPlayer().GetSlotProcessor (slot));
        return host != nullptr ? dynamic_cast<FileBasedSkelmorModule*> (host->GetModule()) : nullptr;
    }

    std::string Refused (const std::string& path)
    {
        return "Refused " + path + ": a patch from elsewhere may only use files in the resource folders and its own folder.";
    }

    // The module lets a block through unchanged, as a cabinet or reverb without its file does.
    bool PassesAudio (FileBasedSkelmorModule& module)
    {
        module.Prepare (false, 48000, 128);
        AudioBlock block;
        block.layout = AudioBlock::stereo;
        block.count = 128;
        auto* stereo = block.GetStereo();
        stereo->count = 128;
        for (int i = 0; i < 128; ++i)
            stereo->left[i] = stereo->right[i] = std::sin (0.1f * (float) i);
        const StereoBuffer dry = *stereo;
        SkelmorFrame frame;
        for (int b = 0; b < 4; ++b)
            module.Process (&block, &frame, nullptr);
        return std::equal (dry.left, dry.left + 128, stereo->left) && std::equal (dry.right, dry.right + 128, stereo->right);
    }

    // Files a patch from elsewhere must not reach, beside the data folder; a resource folder with one response.
    struct Places
    {
        Places()
        {
            outside.createDirectory();
            WriteResponse (outside.getChildFile ("secret.wav"));
            outside.getChildFile ("amp.nam").replaceWithText ("{}");
            outside.getChildFile ("scale.scl").replaceWithText ("! scale.scl\nOutside\n1\n2/1\n");
            // Opening a pipe for reading waits for a writer: a load that reached it would never end.
            ::mkfifo (outside.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600);
            cabinets.createDirectory();
            WriteResponse (cabinets.getChildFile ("room.wav"));
        }
        ~Places() { outside.deleteRecursively(); }

        std::string Outside (const char* name) const { return outside.getChildFile (name).getFullPathName().toStdString(); }

        juce::File outside = juce::File (juce::String (ResolveDataFolder (""))).getSiblingFile ("r4-outside-" + juce::Uuid().toString());
        juce::File cabinets = juce::File (juce::String (ResolveDataFolder ("R4 Cabinets")));
    };
}

// Patches from elsewhere that point a module at files outside the resource folders: each is refused with one message
// naming the path, the module keeps the path as its missing file (a save writes it back), nothing outside is opened,
// and the rest of the rack loads and plays.
TEST (ResourceConfinement, HostilePatchesAreRefusedAndTheRackRuns)
{
    const Places places;
    auto owner = MakeBuiltInterface();
    ASSERT_TRUE (owner->GetModuleAPI().SaveResourceLocation ("cabinets", juce::URL (places.cabinets)));

    const auto secret = places.Outside ("secret.wav");
    const auto escape = places.cabinets.getFullPathName().toStdString() + "/../../" + places.outside.getFileName().toStdString()
                      + "/secret.wav";
    struct Case
    {
        std::string entry;
        std::string refused;
        bool passesAudio;
    };
    const Case cases[] = {
        { PatchEntry (6, "Cabinet", "      file : \"" + secret + "\"\n"), secret, true },
        { PatchEntry (6, "Reverb", "      file : \"" + secret + "\"\n"), secret, true },
        { PatchEntry (6, "Neural Amp", "      file : \"" + places.Outside ("amp.nam") + "\"\n"), places.Outside ("amp.nam"), false },
        { PatchEntry (6, "Cabinet", "      file : \"" + places.Outside ("pipe.wav") + "\"\n"), places.Outside ("pipe.wav"), true },
        { PatchEntry (6, "Cabinet", "      file : \"" + escape + "\"\n"), escape, true },
        { PatchEntry (6, "Cabinet", "      file : \"~/secret.wav\"\n"), "~/secret.wav", true },
        { PatchEntry (6, "Cabinet", "      file : \"../secret.wav\"\n"), "../secret.wav", true },
        { PatchEntry (6, "\"Cabinet:" + secret + "\""), secret, true },
        { PatchEntry (6, "\"Reverb:" + secret + "\""), secret, true },
        { PatchEntry (6, "\"Nam:" + places.Outside ("amp.nam") + "\""), places.Outside ("amp.nam"), false },
        { PatchEntry (6, "\"Tuning:" + places.Outside ("scale.scl") + "\""), places.Outside ("scale.scl"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        juce::String error;
        owner->GetModuleAPI().TakeMessage();
        ASSERT_TRUE (owner->LoadPatchData (ArchiveImage (PatchWith (c.entry), {}), true, "/somewhere/Hostile.patch", error));
        EXPECT_EQ (error, "");
        // Said once, naming the module, the file and the rule.
        const auto message = owner->GetModuleAPI().TakeMessage();
        EXPECT_TRUE (message.ends_with (" (host 6): " + Refused (c.refused))) << message;
        ASSERT_NE (owner->GetPlayer().GetSlotProcessor (6), nullptr);
        ASSERT_NE (owner->GetPlayer().GetSlotProcessor (34), nullptr);
        if (auto* module = FileModule (*owner, 6))
        {
            EXPECT_EQ (module->currentPath.toStdString(), c.refused);
            EXPECT_TRUE (module->FileRefused());
            EXPECT_FALSE (module->FileExists());
            if (c.passesAudio)
                EXPECT_TRUE (PassesAudio (*module));
        }

        // The next save keeps the refused path and does not vouch for it; a tuning, which keeps no path, saves what
        // it plays.
        ByteBuffer saved;
        ASSERT_TRUE (owner->SavePatch ("Hostile", saved, false, true));
        ByteBuffer image;
        ASSERT_EQ (DecompressData (saved.data, saved.size, PackingZstd, image), "");
        std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
        ASSERT_NE (archive, nullptr);
        const auto* text = archive->GetChild ("Hostile.patch")->GetData();
        const bool kept = FileModule (*owner, 6) != nullptr;
        EXPECT_EQ (text->View().find ("\"" + c.refused + "\"") != std::string_view::npos, kept) << text->View();
        EXPECT_EQ (PatchOrigin::Read (archive.get(), "Hostile", *text),
                   kept ? PatchOrigin::Kind::elsewhere : PatchOrigin::Kind::here);
    }

    // A file in the resource folder, and one the patch carries itself, still load.
    const auto room = places.cabinets.getChildFile ("room.wav").getFullPathName().toStdString();
    juce::MemoryBlock embedded;
    ASSERT_TRUE (places.cabinets.getChildFile ("room.wav").loadFileAsData (embedded));
    for (const auto& file : { room, std::string ("carried.wav") })
    {
        juce::String error;
        ASSERT_TRUE (owner->LoadPatchData (
            ArchiveImage (PatchWith (PatchEntry (6, "Cabinet", "      file : \"" + file + "\"\n")),
                          { { "carried.wav", std::string (static_cast<const char*> (embedded.getData()), embedded.getSize()) } }),
            true, "/somewhere/Hostile.patch", error));
        auto* module = FileModule (*owner, 6);
        ASSERT_NE (module, nullptr);
        EXPECT_FALSE (module->FileRefused()) << file;
        EXPECT_TRUE (module->FileExists()) << file;
    }
}

// The user's own saved patch keeps loading a file it names anywhere, from a patch file and from a host state; a copy
// whose text was changed, a patch in an installed repository and a state this data folder did not mark do not.
TEST (ResourceConfinement, OwnSavedPatchesKeepTheirPaths)
{
    const Places places;
    const auto secret = places.Outside ("secret.wav");
    const auto patches = juce::File (juce::String (MakeBuiltInterface()->GetModuleAPI().CreateResourceLocation ("patches", true)->GetPath()));
    const auto text = PatchWith (PatchEntry (6, "Cabinet", "      file : \"" + secret + "\"\n"));

    // An older patch without a mark, lying in the patches folder, is the user's.
    auto owner = MakeBuiltInterface();
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (TextBytes (text), false, patches.getChildFile ("Mine.patch").getFullPathName(), error));
    ASSERT_NE (FileModule (*owner, 6), nullptr);
    EXPECT_TRUE (FileModule (*owner, 6)->FileExists());

    ByteBuffer saved;
    ASSERT_TRUE (owner->SavePatch ("Mine", saved, false, true));
    const auto elsewhere = places.outside.getChildFile ("Mine.patch");
    ASSERT_TRUE (elsewhere.replaceWithData (saved.data, (size_t) saved.size));

    const auto loads = [&] (auto&& load)
    {
        auto fresh = MakeBuiltInterface();
        fresh->GetModuleAPI().TakeMessage();
        juce::String problem;
        EXPECT_TRUE (load (*fresh, problem)) << problem;
        auto* module = FileModule (*fresh, 6);
        EXPECT_NE (module, nullptr);
        return module != nullptr && module->currentPath.toStdString() == secret && module->FileExists()
            && ! module->FileRefused();
    };

    // Marked by this data folder: its path loads wherever the file lies.
    EXPECT_TRUE (loads ([&] (TavrelInterface& fresh, juce::String& problem)
                        { return fresh.LoadPatch (elsewhere.getFullPathName().toStdString(), problem); }));
    const auto state = owner->CapturePatch();
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (loads ([&] (TavrelInterface& fresh, juce::String& problem)
    {
        TavrelInterface::LoadDAWPatchCommand command (state, {});
        return command.ParseHostState (problem) && fresh.ApplyParsedPatch (*command.parsed, {}, problem);
    }));

    // The same text without the mark, as a host state or a file in an installed repository, and a marked archive
    // whose text was changed afterwards.
    ArchiveFileTree unmarked;
    unmarked.WriteFile ("Mine.patch", text.data(), (int32_t) text.size());
    ByteBuffer unmarkedState;
    ASSERT_TRUE (unmarked.Serialize (unmarkedState));
    const auto hostState = std::make_shared<const juce::MemoryBlock> (unmarkedState.data, (size_t) unmarkedState.size);
    EXPECT_FALSE (loads ([&] (TavrelInterface& fresh, juce::String& problem)
    {
        TavrelInterface::LoadDAWPatchCommand command (hostState, {});
        return command.ParseHostState (problem) && fresh.ApplyParsedPatch (*command.parsed, {}, problem);
    }));
    RepositoryInfo shared;
    shared.name = "Shared";
    shared.address = "https://patches.example/shared";
    ASSERT_TRUE (SaveRepositoryList (RepositoryListFile(), {}, shared).wasOk());
    const auto installed = patches.getChildFile ("Shared").getChildFile ("Mine.patch");
    ASSERT_TRUE (installed.getParentDirectory().createDirectory());
    ASSERT_TRUE (installed.replaceWithText (text));
    EXPECT_FALSE (loads ([&] (TavrelInterface& fresh, juce::String& problem)
                         { return fresh.LoadPatch (installed.getFullPathName().toStdString(), problem); }));
    ByteBuffer image;
    ASSERT_EQ (DecompressData (saved.data, saved.size, PackingZstd, image), "");
    std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
    ASSERT_NE (archive, nullptr);
    const auto changed = std::string (archive->GetChild ("Mine.patch")->GetData()->View()) + "\n";
    const auto mark = std::string (archive->GetChild (PatchOrigin::EntryName ("Mine"))->GetData()->View());
    ArchiveFileTree altered;
    altered.WriteFile ("Mine.patch", changed.data(), (int32_t) changed.size());
    altered.WriteFile (PatchOrigin::EntryName ("Mine"), mark.data(), (int32_t) mark.size());
    ByteBuffer repacked;
    altered.Serialize (repacked);
    ASSERT_TRUE (elsewhere.replaceWithData (repacked.data, (size_t) repacked.size));
    EXPECT_FALSE (loads ([&] (TavrelInterface& fresh, juce::String& problem)
                         { return fresh.LoadPatch (elsewhere.getFullPathName().toStdString(), problem); }));

    installed.getParentDirectory().deleteRecursively();
    RepositoryListFile().deleteFile();
}

// An old Tavrel 2 patch from elsewhere names its reverb's file by a prefixed path or by an old binary record: both
// are held to the resource folders as well.
TEST (ResourceConfinement, LegacyPatchesFromElsewhereAreConfinedToo)
{
    const Places places;
    const auto secret = places.Outside ("secret.wav");
    const std::pair<std::string, std::string> reverbs[] = { { "Reverb:" + secret, "" }, { "Reverb", "d" + secret } };
    for (const auto& [name, state] : reverbs)
    {
        SCOPED_TRACE (name + " " + state);
        auto owner = MakeBuiltInterface();
        const auto root = ParseXmlText ("<patch><reverb value=\"" + name + "\"/><reverb-state value=\"" + state
                                        + "\"/></patch>");
        owner->GetModuleAPI().TakeMessage();
        juce::String errors;
        ASSERT_TRUE (ImportLegacyPatch (*owner, "/somewhere/old.opatch", root.get(), errors)) << errors;
        EXPECT_EQ (owner->GetModuleAPI().TakeMessage(), "Reverb (host 31): " + Refused (secret));
        auto* module = FileModule (*owner, 31);
        ASSERT_NE (module, nullptr);
        EXPECT_TRUE (module->FileRefused());
        EXPECT_EQ (module->currentPath.toStdString(), secret);
    }
}

// An app a patch carries, its script and page in the patch's resource folder: the page comes with the script, so the
// allowed script gets its browser link. A script named outside the allowed folders is refused and not read, page and
// all, even when its text is allowed; an entry of another name does not stand in for the page.
TEST (ResourceConfinement, AnAppCarriedByAPatchBringsItsPage)
{
    const Places places;
    auto owner = MakeBuiltInterface();
    const std::string script = "function Initialize() end\nfunction Process(t, b, notes) return notes end\n";
    const std::string page = "<html><body>app</body></html>\n";
    ScriptAllowList::AllowText (script);
    places.outside.getChildFile ("app.lua").replaceWithText (script);
    places.outside.getChildFile ("app.html").replaceWithText (page);
    const auto load = [&] (const std::string& named, const std::vector<std::pair<std::string, std::string>>& resources) {
        juce::String error;
        EXPECT_TRUE (owner->LoadPatchData (ArchiveImage (PatchWith (PatchEntry (6, "Lua", "      file : \"" + named + "\"\n")),
                                                         resources),
                                           true, "/somewhere/Hostile.patch", error));
        EXPECT_EQ (error, "");
        auto* module = dynamic_cast<LuaModule*> (FileModule (*owner, 6));
        EXPECT_NE (module, nullptr);
        return module;
    };

    LuaModule* app = load ("app.lua", { { "app.lua", script }, { "app.html", page } });
    ASSERT_NE (app, nullptr);
    EXPECT_FALSE (app->HasError()) << app->GetErrorText();
    const juce::File shown (juce::String (app->GetHtmlPath()));
    EXPECT_EQ (shown.getFileName(), "app.html");
    EXPECT_EQ (shown.getParentDirectory(), juce::File (app->currentPath).getParentDirectory());
    EXPECT_EQ (shown.loadFileAsString().toStdString(), page);
    EXPECT_NE (app->GetServer(), nullptr);

    LuaModule* pageless = load ("app.lua", { { "app.lua", script }, { "other.html", page } });
    ASSERT_NE (pageless, nullptr);
    EXPECT_FALSE (pageless->HasError()) << pageless->GetErrorText();
    EXPECT_EQ (pageless->GetHtmlPath(), "");
    EXPECT_EQ (pageless->GetServer(), nullptr);

    const auto outside = places.Outside ("app.lua");
    owner->GetModuleAPI().TakeMessage();
    LuaModule* refused = load (outside, {});
    ASSERT_NE (refused, nullptr);
    const auto message = owner->GetModuleAPI().TakeMessage();
    EXPECT_TRUE (message.ends_with (Refused (outside))) << message;
    EXPECT_TRUE (refused->FileRefused());
    EXPECT_TRUE (refused->HasError());
    EXPECT_EQ (refused->GetHtmlPath(), "");
    EXPECT_EQ (refused->GetServer(), nullptr);
}
