/*
 * Drives the plug-in's interface with its real rack through loading, saving and restoring patches,
 * as a user or a plug-in host would. MakeInterface builds an interface that knows a test library
 * as a module, PatchText and Entry write the patch texts, and Save reads back the text that a save
 * would store, so tests can compare two states as strings. Files go into the data folder shared by
 * the tests or into temporary ones. Work that the interface puts off is finished by
 * ServiceCommands or by pumping messages, so tests wait for it before they look at the rack.
 */
#include "common/DataFolder.h"
#include "state/FileLoading.h"
#include "interface/FileDialogs.h"
#include "interface/TavrelInterfaceCommands.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <thread>

#include <sys/stat.h>

namespace
{
    // Copies the library into the data folder's Plugins on the first call and reuses that copy
    // afterwards. The full path doubles as the module's name in patches and in LoadModuleIntoSlot.
    std::string LibraryPath()
    {
        const auto library = juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("libtest.so");
        if (! library.existsAsFile())
            juce::File (NIMBREL_LIBRARY).copyFileTo (library);
        return library.getFullPathName().toStdString();
    }

    // An interface whose catalogue knows the external test library as an audio effect, from a description file as
    // the plug-in scanner writes them.
    std::unique_ptr<TavrelInterface> MakeInterface (int wrapperType = juce::AudioProcessor::wrapperType_VST3)
    {
        juce::PluginDescription library;
        library.name = "Test Library";
        library.fileOrIdentifier = LibraryPath();
        library.pluginFormatName = "Nimbrel";
        // The description has to be on disk before BuildCatalogue runs below, since the catalogue
        // is what makes the library's path loadable as a module.
        juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("VST3_TestLibrary.txt")
            .replaceWithText (library.createXml()->toString());

        auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0", wrapperType, 0, "test",
                                                        SkelmorRackBuilder {});
        owner->BuildCatalogue();
        return owner;
    }

    // Writes the name exactly as given, unlike a formatter that adds quotes, so a caller whose
    // name needs them (a path, for one) passes them along.
    std::string Entry (int host, const std::string& name, const std::string& body)
    {
        return "   host " + std::to_string (host) + " : " + name + "\n   {\n" + body + "   }\n";
    }

    // The tracker, the patch settings, the chain, the external library and, with withUnknown, a name nothing knows.
    std::string PatchText (bool withUnknown)
    {
        // The settings come first although their host number is the highest; the round-trip test
        // checks that a save keeps that order. Mystery Box stands last, in the same chain as the
        // library.
        return "\"Round\" : Patch\n{\n" + Entry (34, "Patch Settings", "      Rows : 4\n")
             + Entry (1, "Tavrel 3", "      mode : 2\n") + Entry (5, "Chain", "")
             + Entry (6, "\"" + LibraryPath() + "\"", "")
             + (withUnknown ? Entry (7, "Mystery Box", "      knob : 0.50\n      inner : { a : 1 }\n") : "") + "}";
    }

    ByteBuffer Bytes (const std::string& text)
    {
        ByteBuffer buffer;
        AppendBytes (buffer, text.data(), (int32_t) text.size());
        return buffer;
    }

    // The archive of a saved block; null when it is none.
    std::unique_ptr<ArchiveFileTree> ArchiveOf (const void* data, size_t size)
    {
        ByteBuffer image;
        // A failed unpacking is recorded as a test failure but does not stop here; FromBytes then
        // gets whatever the image holds.
        EXPECT_EQ (DecompressData (static_cast<const uint8_t*> (data), (int32_t) size, PackingZstd, image), "");
        return std::unique_ptr<ArchiveFileTree> (ArchiveFileTree::FromBytes (image.data, image.size));
    }

    // The patch text inside a saved block.
    std::string TextOf (const void* data, size_t size)
    {
        const auto archive = ArchiveOf (data, size);
        if (archive == nullptr)
            return {};
        std::vector<std::string> names;
        // The name of the text inside varies with the name it was saved under, so it is found by
        // its ending. With none or several the answer is an empty string, which then fails the
        // caller's comparison.
        if (archive->ListFiles (names, false, ".patch") != 1)
            return {};
        return std::string (archive->GetChild (names[0])->GetData()->View());
    }

    // Returns the text alone, without the archive around it, and leaves resources out. Two saves
    // of the same rack under the same name can thus be compared directly; the name is part of the
    // text, so a different one makes them differ.
    std::string Save (TavrelInterface& owner, const std::string& name)
    {
        ByteBuffer saved;
        EXPECT_TRUE (owner.SavePatch (name, saved, false, true));
        return TextOf (saved.data, (size_t) saved.size);
    }
}

// A module that cannot be loaded must not cost the user its settings: the load goes on without it,
// and the save writes its entry back as it was read.
TEST (PatchRoundTrip, SaveParseApplySaveIsByteIdenticalWithUnavailableModules)
{
    auto owner = MakeInterface();
    const auto original = PatchText (true);
    juce::String error;
    // The load succeeds although a module is missing; the error text carries the notice. It is
    // therefore not printed or checked for being empty here, as other tests do.
    ASSERT_TRUE (owner->LoadPatchData (Bytes (original), false, {}, error));

    // The module nothing knows is reported on its own line.
    juce::StringArray lines;
    lines.addLines (error);
    EXPECT_EQ (lines.size(), 1) << error;
    EXPECT_NE (owner->GetPlayer().GetSlotProcessor (1), nullptr);
    EXPECT_NE (owner->GetPlayer().GetSlotProcessor (34), nullptr);
    EXPECT_NE (owner->GetPlayer().GetSlotProcessor (5), nullptr);
    EXPECT_TRUE (lines.contains ("Mystery Box (host 7): Could not load plugin: Mystery Box")) << error;
    EXPECT_NE (owner->GetPlayer().GetSlotProcessor (6), nullptr);
    EXPECT_GE (owner->GetPlayer().GetSlotInfo (6).hostId.load(), 3333);

    const auto first = Save (*owner, "Round");
    // The failed modules come back verbatim and in their places.
    const auto unknown = Entry (7, "Mystery Box", "      knob : 0.50\n      inner : { a : 1 }\n");
    ASSERT_NE (first.find (unknown), std::string::npos) << first;
    EXPECT_LT (first.find ("host 34 :"), first.find ("host 1 :"));
    EXPECT_LT (first.find ("host 6 :"), first.find ("host 7 :"));
    EXPECT_EQ (first.back(), '}');

    ASSERT_TRUE (owner->LoadPatchData (Bytes (first), false, {}, error)) << error;
    // The comparison is with the first save, not with the text written by hand, since a save may
    // put down settings that the short original leaves out. From the first save on, loading and
    // saving must change nothing.
    EXPECT_EQ (Save (*owner, "Round"), first);

    // The archive form reads back the same way.
    ByteBuffer packed;
    ASSERT_TRUE (owner->SavePatch ("Round", packed, false, false));
    ByteBuffer image;
    ASSERT_EQ (DecompressData (packed.data, packed.size, PackingZstd, image), "");
    // The flag true says that the bytes are an unpacked archive, where the loads above passed
    // plain text with false. SavePatch gives the archive compressed, so it is unpacked first.
    ASSERT_TRUE (owner->LoadPatchData (image, true, "/somewhere/Round.patch", error)) << error;
    EXPECT_EQ (Save (*owner, "Round"), first);
    EXPECT_EQ (owner->GetPatchRecord().name, "/somewhere/Round.patch");
}

// Patch names come from outside: bytes that are not UTF-8 are saved as the Latin-1 text they most likely are.
TEST (PatchRoundTrip, NameThatIsNotUtf8IsSavedAsLatin1)
{
    auto owner = MakeInterface();
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (Bytes ("\"Caf\xe9\" : Patch\n{\n" + Entry (34, "Patch Settings", "") + "}"), false,
                                       {}, error)) << error;
    // The single bytes become two each: E9 turns into C3 A9, C0 into C3 80 and 80 into C2 80. The
    // next line shows the other side: C3 A9 is valid UTF-8 already and must not be converted a
    // second time into four bytes.
    EXPECT_NE (Save (*owner, "Caf\xe9\xc0\x80").find ("\"Caf\xc3\xa9\xc3\x80\xc2\x80\" : Patch"), std::string::npos);
    EXPECT_NE (Save (*owner, "Caf\xc3\xa9").find ("\"Caf\xc3\xa9\" : Patch"), std::string::npos);
}

// Slot 32 is the one slot a reset leaves alone, so the test puts the same library there and into
// slot 8: the first must stay the same object and the second must go.
TEST (PatchRoundTrip, ResetKeepsSlot32AndBuildsTheDefaultLayout)
{
    auto owner = MakeInterface();
    auto& rack = owner->GetPlayer();
    juce::String error;
    ASSERT_TRUE (owner->LoadModuleIntoSlot (32, LibraryPath(), {}, false).isEmpty());
    ASSERT_TRUE (owner->LoadModuleIntoSlot (8, LibraryPath(), {}, false).isEmpty());
    const auto kept = rack.GetSlotProcessor (32);

    const auto serial = owner->GetPatchRecord().serial;
    {
        // The reset changes the rack inside an edit section, and the braces end that section
        // before the results are read.
        const RackEditSection edit (rack);
        owner->ResetPatch ("Fresh", true);
    }
    EXPECT_EQ (rack.GetSlotProcessor (32), kept);
    EXPECT_EQ (rack.GetSlotProcessor (8), nullptr);
    EXPECT_EQ (owner->GetPatchRecord().name, "Fresh");
    // The serial tells one loaded state of the rack from the next, so it has to grow even when the
    // patch is reset and not loaded from a file.
    EXPECT_GT (owner->GetPatchRecord().serial, serial);

    const auto& root = rack.GetLayoutRoot();
    ASSERT_EQ (root.children.size(), 5u);
    EXPECT_EQ (root.children[2].children.size(), 6u);
    EXPECT_EQ (root.children[4].children.size(), 6u);
    // The tracker and the patch settings are the modules of the default rack built so far.
    ASSERT_NE (rack.GetSlotProcessor (1), nullptr);
    // The layout refers to modules by host id, not by slot, so the first place of the layout is
    // compared with the id that slot 1 has now.
    EXPECT_EQ (root.children[0].hostId, rack.GetSlotInfo (1).hostId.load());
    ASSERT_NE (rack.GetSlotProcessor (34), nullptr);

    // Slot 34 holds the patch settings, so the fresh rack can be saved.
    EXPECT_NE (Save (*owner, "Fresh").find ("   host 34 : Patch Settings\n"), std::string::npos);
}

// An empty string from LoadModuleIntoSlot means that nothing went wrong, not that a module was
// loaded: the cases for slot 9 below get one while the module stays as it was and while it is
// removed.
TEST (PatchRoundTrip, SlotLoadingEdgeCases)
{
    auto owner = MakeInterface();
    // Slot numbers on both sides of the range are refused before the name matters: 100 comes with
    // a name that is no error at slot 9, and -1 with a module that loads elsewhere.
    EXPECT_EQ (owner->LoadModuleIntoSlot (100, "MPE Guitar", {}, false), "No host");
    EXPECT_EQ (owner->LoadModuleIntoSlot (-1, LibraryPath(), {}, false), "No host");
    ASSERT_TRUE (owner->LoadModuleIntoSlot (9, LibraryPath(), {}, false).isEmpty());
    const auto id = owner->GetPlayer().GetSlotInfo (9).hostId.load();
    // "MPE Guitar" is accepted without touching the slot; the unchanged host id proves that the
    // library was not built again.
    EXPECT_EQ (owner->LoadModuleIntoSlot (9, "MPE Guitar", {}, false), "");
    EXPECT_EQ (owner->GetPlayer().GetSlotInfo (9).hostId.load(), id);
    // An empty name empties the slot.
    EXPECT_EQ (owner->LoadModuleIntoSlot (9, {}, {}, false), "");
    EXPECT_EQ (owner->GetPlayer().GetSlotProcessor (9), nullptr);
    EXPECT_EQ (owner->LoadModuleIntoSlot (10, "Backing:", {}, false), "Backing track loading with no file!");
}

TEST (PatchRoundTrip, LoadPatchResolvesNames)
{
    auto owner = MakeInterface();
    juce::String error;
    // RELOAD needs a patch that was loaded before, so this check has to come first, while the
    // interface is still fresh.
    EXPECT_FALSE (owner->LoadPatch ("RELOAD", error));
    EXPECT_EQ (error, "No patch to reload.");

    const auto folder = juce::File (juce::String (owner->GetModuleAPI().CreateResourceLocation ("patches", true)->GetPath()));
    ASSERT_TRUE (folder.isDirectory());
    const auto text = PatchText (false);
    for (const char* name : { "A.patch", "B.patch", "C.patch" })
        folder.getChildFile (name).replaceWithText (text);
    // A folder with a patch's ending is not a patch, and it must not be picked by name.
    folder.getChildFile ("Folder.patch").createDirectory();
    folder.getChildFile ("Notes.txt").replaceWithText (text);

    EXPECT_FALSE (owner->LoadPatch ("Folder.patch", error));
    EXPECT_EQ (error, "Patch not found: Folder.patch");
    EXPECT_FALSE (owner->LoadPatch ("Notes.txt", error));
    EXPECT_EQ (error, "Unknown patch format: Notes.txt");
    EXPECT_FALSE (owner->LoadPatch ("../outside.patch", error));
    EXPECT_EQ (error, "Patch not found: ../outside.patch");


    // A number picks a patch by its place in the sorted folder, counted from 0. This load also
    // sets the position from which the steps further down count.
    ASSERT_TRUE (owner->LoadPatch ("0", error));
    EXPECT_EQ (owner->GetPatchRecord().name, folder.getChildFile ("A.patch").getFullPathName().toStdString());
    EXPECT_FALSE (owner->LoadPatch ("4", error));
    EXPECT_EQ (error, "Patch not found: 4");

    // A saved patch cut short in its compression, and one whose archive inside is cut: the text says what to do
    // first and names the file; the log keeps the reader's own words with the file's path.
    ByteBuffer whole;
    ASSERT_TRUE (owner->SavePatch ("Cut", whole, false, false));
    ByteBuffer image;
    ASSERT_TRUE (DecompressData (whole.data, whole.size, PackingZstd, image).empty());
    // The first half of the archive is compressed as a whole of its own, so unpacking it succeeds
    // and the archive reader is what meets the missing half. ZSTD_compressBound gives the room
    // needed in the worst case, and the resize cuts the vector to the bytes written.
    std::vector<char> cutArchive (ZSTD_compressBound ((size_t) image.size / 2));
    cutArchive.resize (ZSTD_compress (cutArchive.data(), cutArchive.size(), image.data, (size_t) image.size / 2, 3));
    ASSERT_FALSE (ZSTD_isError (cutArchive.size()));
    const auto cut = folder.getChildFile ("Cut.patch");
    struct Case { const void* bytes; size_t size; const char* reader; };
    // The first case breaks the compression itself. Its reader is null because the exact words of
    // that failure are not fixed here; the length check below still asks that some reason follows
    // the path.
    for (const auto& c : { Case { whole.data, (size_t) whole.size / 2, nullptr },
                           Case { cutArchive.data(), cutArchive.size(), "Could not read the patch archive." } })
    {
        ASSERT_TRUE (cut.replaceWithData (c.bytes, c.size));
        EXPECT_FALSE (owner->LoadPatch ("Cut.patch", error));
        // The user's text gives the file name alone, while the log line checked next has the full
        // path and the reason.
        EXPECT_EQ (error, "Load another patch, or save this one again: Cut.patch may be damaged or cut short.");
        const auto logged = owner->GetMessageList();
        ASSERT_FALSE (logged.empty());
        const auto& last = logged.back().text;
        EXPECT_TRUE (last.startsWith ("Could not read the patch " + cut.getFullPathName() + ": ")) << last;
        EXPECT_GT (last.length(), ("Could not read the patch " + cut.getFullPathName() + ": ").length()) << last;
        if (c.reader != nullptr)
            EXPECT_TRUE (last.endsWith (c.reader)) << last;
    }
    // The file goes before the steps: sorted behind C.patch, it would be what "+1" from C reaches,
    // in place of the wrap to A.
    cut.deleteFile();

    // The steps start from A, since the failed loads of Cut.patch left the current patch alone.
    // "+1" goes to B and C and then wraps around to A, "-1" wraps back to C, and "+0" loads C
    // again.
    const std::pair<const char*, const char*> steps[] = { { "+1", "B.patch" }, { "+1", "C.patch" }, { "+1", "A.patch" },
                                                          { "-1", "C.patch" }, { "+0", "C.patch" } };
    for (const auto& [step, expected] : steps)
    {
        ASSERT_TRUE (owner->LoadPatch (step, error)) << step;
        EXPECT_EQ (juce::File (juce::String (owner->GetPatchRecord().name)).getFileName(), expected) << step;
    }
    // The last load made C the newest file.
    ASSERT_TRUE (owner->LoadPatch ("A.patch", error));
    ASSERT_TRUE (owner->LoadPatch ("Recent", error));
    EXPECT_EQ (juce::File (juce::String (owner->GetPatchRecord().name)).getFileName(), "A.patch");
    ASSERT_TRUE (owner->LoadPatch ("RELOAD", error));

    // A zstd-packed file is read as an archive.
    ByteBuffer packed;
    // The packed file has the same ending as the text patches, so the loader must tell the two
    // apart by their content.
    ASSERT_TRUE (owner->SavePatch ("Packed", packed, false, false));
    const auto packedFile = folder.getChildFile ("Packed.patch");
    packedFile.replaceWithData (packed.data, (size_t) packed.size);
    EXPECT_TRUE (owner->LoadPatch (packedFile.getFullPathName().toStdString(), error)) << error;
}

// A text patch loaded from its file takes the files it names from the resource folder beside it, as the same patch
// given by a host takes them from its state: the media player's movie and the cabinet's response come from there
// (nothing from the folder was found before, and the modules showed no file), and a save with resources carries
// them.
TEST (PatchRoundTrip, ATextPatchTakesItsFilesFromTheResourceFolderBesideItAndASaveCarriesThem)
{
    auto owner = MakeInterface();
    const TempFolder place;
    // The folder has the patch file's name without its ending; that is what ties Beside to
    // Beside.patch.
    const juce::File folder = place.GetChild ("Beside");
    ASSERT_TRUE (folder.createDirectory());
    juce::MemoryBlock movie;
    // This makes 30000 bytes. Neither this nor the response is real media, as the test only
    // compares bytes.
    for (int i = 0; i < 3000; ++i)
        movie.append ("moviebytes", 10);
    ASSERT_TRUE (folder.getChildFile ("movie.mp4").replaceWithData (movie.getData(), movie.getSize()));
    const juce::String response = juce::String::repeatedString ("RIFF response ", 100);
    ASSERT_TRUE (folder.getChildFile ("room.wav").replaceWithText (response));
    const auto patch = place.GetChild ("Beside.patch");
    ASSERT_TRUE (patch.replaceWithText ("\"Beside\" : Patch\n{\n" + Entry (34, "Patch Settings", "") + Entry (5, "Chain", "")
                                        + Entry (6, "Media Player", "      file : \"movie.mp4\"\n")
                                        + Entry (7, "Cabinet", "      file : \"room.wav\"\n") + "}"));

    juce::String error;
    ASSERT_TRUE (owner->LoadPatch (patch.getFullPathName().toStdString(), error)) << error;
    // Goes from the slot to its host processor, then to the module inside, and asks the module for
    // its path. If one of these is missing, an empty File comes back, and the reading below fails
    // with its message instead of crashing on a null pointer.
    const auto fileOf = [&] (int slot) -> juce::File {
        const auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (owner->GetPlayer().GetSlotProcessor (slot));
        const auto* module = host != nullptr ? dynamic_cast<FileBasedSkelmorModule*> (host->GetModule()) : nullptr;
        return module != nullptr && module->currentPath.isNotEmpty() ? juce::File (module->currentPath) : juce::File();
    };
    juce::MemoryBlock loaded;
    ASSERT_TRUE (fileOf (6).loadFileAsData (loaded)) << "the media player has no file";
    EXPECT_EQ (loaded, movie);
    EXPECT_EQ (fileOf (7).loadFileAsString(), response) << "the cabinet has no file";

    ByteBuffer saved;
    // The third argument asks for resources. They are stored in a folder named after the save,
    // "Carried", not after the file they came from, under the same names the patch text uses.
    ASSERT_TRUE (owner->SavePatch ("Carried", saved, true, false));
    const auto archive = ArchiveOf (saved.data, (size_t) saved.size);
    ASSERT_NE (archive, nullptr);
    auto* resources = archive->GetChild ("Carried");
    ASSERT_NE (resources, nullptr) << "the save carries no resources";
    ByteBuffer carried;
    ASSERT_EQ (resources->ReadFile ("movie.mp4", carried), "");
    EXPECT_EQ (juce::MemoryBlock (carried.data, (size_t) carried.size), movie);
    EXPECT_EQ (resources->ReadFile ("room.wav", carried), "");
}

// The audio thread may only leave a request, because loading a patch allocates and takes long. The
// test marks a stretch of its own thread as the audio thread, counts the allocations there, and
// then lets ServiceCommands do the load.
TEST (PatchRoundTrip, PatchLoadsAskedForOnTheAudioThreadLoadOnThePump)
{
    auto owner = MakeInterface();
    const auto folder = juce::File (juce::String (owner->GetModuleAPI().CreateResourceLocation ("patches", true)->GetPath()));
    // Only these three, whatever the other tests left.
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        file.deleteRecursively();
    for (const char* name : { "A.patch", "B.patch", "C.patch" })
        folder.getChildFile (name).replaceWithText (PatchText (false));
    juce::String error;
    ASSERT_TRUE (owner->LoadPatch ("0", error)) << error;

    using Kind = PatchLoadRequest::Kind;
    // The requests build on each other from A: a step of 1 gives B, a step of -2 from B (place 1)
    // gives -1, which wraps around to C (place 2), and program 0 gives A.
    const std::pair<PatchLoadRequest, const char*> requests[] = { { { Kind::step, 1 }, "B.patch" },
                                                                  { { Kind::step, -2 }, "C.patch" },
                                                                  { { Kind::program, 0 }, "A.patch" } };
    for (const auto& [request, expected] : requests)
    {
        const auto before = owner->GetPatchRecord().name;
        AudioThreadAllocations::Reset();
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            owner->GetModuleAPI().RequestPatchLoad (request);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << expected;
        // The request is not a command yet and the patch is still the old one, so nothing was
        // loaded inside the call.
        EXPECT_FALSE (owner->HasCommands());
        EXPECT_EQ (owner->GetPatchRecord().name, before);

        owner->ServiceCommands();
        // ServiceCommands has to run before HasCommands is asked: right after the request no
        // command exists, so asking first would end the wait with the old patch still in place.
        ASSERT_TRUE (PumpMessagesUntil ([&] { owner->ServiceCommands(); return ! owner->HasCommands(); }, 10000));
        EXPECT_EQ (juce::File (juce::String (owner->GetPatchRecord().name)).getFileName(), expected);
    }
}

TEST (PatchRoundTrip, SavePatchToFileRefusesOtherSchemesAndFolders)
{
    auto owner = MakeInterface();
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (Bytes (PatchText (false)), false, {}, error));
    const auto folder = juce::File (juce::String (ResolveDataFolder ("Saved")));
    // A save goes to a local file: a URL of another scheme is refused, and so is one that names a
    // folder.
    EXPECT_FALSE (owner->SavePatchToFile (juce::URL ("http://example.com/x.patch"), false));
    EXPECT_FALSE (owner->SavePatchToFile (juce::URL (folder), false));
    const auto target = folder.getChildFile ("Mine.patch");
    ASSERT_TRUE (owner->SavePatchToFile (juce::URL (target), false));
    ASSERT_TRUE (owner->LoadPatch (target.getFullPathName().toStdString(), error)) << error;
    EXPECT_NE (Save (*owner, "Mine").find ("\"Mine\" : Patch"), std::string::npos);

    // A save that meets the rack held by another thread waits for it instead of failing.
    std::unique_lock held (owner->GetPlayer().playerMutex);
    juce::WaitableEvent saving;
    bool saved = false;
    juce::String why;
    std::thread saver ([&] {
        // The signal comes before the save. Sent afterwards, it would not arrive while the mutex
        // is held, and the main thread, waiting for it, would not release the mutex.
        saving.signal();
        saved = owner->SavePatchToFile (juce::URL (folder.getChildFile ("Held.patch")), false, &why);
    });
    ASSERT_TRUE (saving.wait (30000));
    held.unlock();
    // The saver writes saved and why, so they are read after the join.
    saver.join();
    EXPECT_TRUE (saved) << why;
}

// A patch saved through a link to it (a patch kept in another folder, linked into the patches) is written to the file
// the link names, which keeps its mode, and the link stays, so the next load through it finds the new patch; the
// link became a plain file of the new patch, leaving the linked file as it was, and the file took mode 0644.
TEST (PatchRoundTrip, APatchSavedThroughALinkWritesTheFileItNamesAndKeepsTheLink)
{
    auto owner = MakeInterface();
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (Bytes (PatchText (false)), false, {}, error));
    const auto folder = juce::File (juce::String (ResolveDataFolder ("Linked")));
    const auto kept = folder.getChildFile ("kept/Mine.patch"), link = folder.getChildFile ("Mine.patch");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory() && kept.replaceWithText ("an older patch"));
    // A mode other than the usual 0644 shows whether the save kept the file's own permissions.
    ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), 0600), 0);
    // The target is relative, so it is resolved from the folder the link lies in, not from the
    // working directory of the test.
    ASSERT_EQ (::symlink ("kept/Mine.patch", link.getFullPathName().toRawUTF8()), 0);

    juce::String why;
    ASSERT_TRUE (owner->SavePatchToFile (juce::URL (link), false, &why)) << why;
    struct stat status {};
    // lstat looks at the link itself and stat follows it, so the two calls together check the link
    // and then the file it names.
    ASSERT_EQ (::lstat (link.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISLNK (status.st_mode));
    ASSERT_EQ (::stat (kept.getFullPathName().toRawUTF8(), &status), 0);
    // The mask drops the file type from the mode and leaves the permission bits.
    EXPECT_EQ (status.st_mode & 07777, 0600u);
    EXPECT_NE (kept.loadFileAsString(), "an older patch");
    ASSERT_TRUE (owner->LoadPatch (kept.getFullPathName().toStdString(), error)) << error;
    EXPECT_NE (Save (*owner, "Mine").find ("\"Mine\" : Patch"), std::string::npos);
}

TEST (PatchRoundTrip, TheNameChosenInTheSaveDialogSavesAsAPatchFileOrSaysWhyNot)
{
    // Answers each save dialog with the next chosen file.
    struct Dialogs final : public FileDialogs
    {
        std::unique_ptr<Dialog> Launch (const Request&, Completion completion) override
        {
            // The answer is given before Launch returns, so the code that opened the dialog must
            // cope with a completion that comes while it does not hold the dialog yet.
            completion (juce::URL (chosen));
            return std::make_unique<Dialog>();
        }
        void Reveal (const juce::File&) override {}
        juce::File chosen;
    };

    auto owner = MakeInterface();
    auto dialogs = std::make_shared<Dialogs>();
    owner->SetFileDialogs (dialogs);
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (Bytes (PatchText (false)), false, {}, error));
    const auto folder = juce::File (juce::String (ResolveDataFolder ("Chosen")));
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    // A name without an ending gets ".patch", as walk1 shows, and another ending is refused
    // instead of replaced. Missing/walk4 gets the ending too and then fails because its folder
    // does not exist. Its expected text stops at "the folder ", which leaves the rest of that
    // message unchecked.
    const struct
    {
        const char* chosen;
        const char* written;
        const char* why;
    } cases[] {
        { "walk1", "walk1.patch", nullptr },
        { "walk2.patch", "walk2.patch", nullptr },
        { "walk3.txt", nullptr, "walk3.txt: the file name must end in \".patch\"" },
        { "Missing/walk4", nullptr, "Missing/walk4.patch: the folder " },
    };
    for (const auto& c : cases)
    {
        dialogs->chosen = folder.getChildFile (c.chosen);
        // Takes away a message left by an earlier case, so the one read after the save belongs to
        // this case.
        owner->GetModuleAPI().TakeMessage();
        owner->PostCommand (std::make_unique<TavrelInterface::SavePatchCommand> (""));
        ASSERT_TRUE (PumpMessagesUntil ([&] { owner->ServiceCommands(); return ! owner->HasCommands(); }, 10000));
        const auto message = juce::String (owner->GetModuleAPI().TakeMessage());
        if (c.written != nullptr)
        {
            const auto written = folder.getChildFile (c.written);
            EXPECT_EQ (message, "") << c.chosen;
            // Saving makes the chosen file the current patch, so the record now has its full path.
            EXPECT_EQ (owner->GetPatchRecord().name, written.getFullPathName().toStdString());
            ASSERT_TRUE (owner->LoadPatch (written.getFullPathName().toStdString(), error)) << error;
            // Save gets a full path as the name, and the text must hold the bare file name without
            // folder and ending.
            EXPECT_NE (Save (*owner, written.getFullPathName().toStdString())
                           .find ("\"" + written.getFileNameWithoutExtension().toStdString() + "\" : Patch"),
                       std::string::npos);
        }
        else
        {
            // A path, not an address; what failed and what to do.
            EXPECT_TRUE (message.startsWith ("Could not save the patch to " + folder.getFullPathName() + "/" + c.why))
                << message;
            EXPECT_TRUE (message.endsWith (". Choose another name or folder and save again.")) << message;
            // A refused save leaves nothing behind, neither under the name as chosen nor under the
            // name with the patch ending.
            EXPECT_FALSE (dialogs->chosen.exists()) << c.chosen;
            EXPECT_FALSE (dialogs->chosen.withFileExtension (".patch").exists()) << c.chosen;
        }
    }
}

// The state block goes from one interface to another, as when a host saves a project and opens it
// again. CapturePatch must also have an answer when the rack is not free, because the host may ask
// at an awkward moment.
TEST (HostState, PluginHostGetsBackTheBlockItGave)
{
    auto source = MakeInterface();
    juce::String error;
    ASSERT_TRUE (source->LoadPatchData (Bytes (PatchText (false)), false, {}, error));
    const auto block = source->CapturePatch();
    ASSERT_NE (block, nullptr);

    auto target = MakeInterface();
    target->LoadHostState (block->getData(), (int) block->getSize(), {});
    // Nothing is pumped between the call and this check: a block that holds the patch itself is
    // applied before LoadHostState returns.
    EXPECT_EQ (target->hostPatchPending.load(), 0u);
    EXPECT_NE (target->GetPlayer().GetSlotProcessor (6), nullptr);
    // Both saves use the name X, so a difference could come from the racks alone.
    EXPECT_EQ (Save (*target, "X"), Save (*source, "X"));

    // While the player is busy the host gets the block it gave; while a load is pending, the pending block.
    {
        const std::scoped_lock busy (target->GetPlayer().playerMutex);
        // The question comes from a second thread because the mutex is held by this one.
        // CapturePatch must come back without waiting for it; if it waited, the join below would
        // not return while the lock is held.
        std::thread host ([&] {
            const auto answer = target->CapturePatch();
            ASSERT_NE (answer, nullptr);
            EXPECT_EQ (*answer, *block);
        });
        host.join();
    }
    const auto pending = MakeSharedMemoryBlock ("x", 1);
    std::atomic_store (&target->pendingHostBlock, pending);
    // The pointers are compared, not the bytes: the pending block is handed out as it is. It takes
    // precedence although the mutex is free here and the rack could be saved.
    EXPECT_EQ (target->CapturePatch(), pending);
    // The pending block is a stand-alone test value of one byte, so it is taken out again before
    // the interface is destroyed.
    std::atomic_store (&target->pendingHostBlock, std::shared_ptr<const juce::MemoryBlock> {});

    TavrelInterface::LoadDAWPatchCommand empty (MakeSharedMemoryBlock (nullptr, 0), {});
    EXPECT_FALSE (empty.ParseHostState (error));
    EXPECT_EQ (error, "Could not read the patch archive.");
}

// The standalone program's state names the patch file instead of holding its content, so the file
// has to exist when the state is restored.
TEST (HostState, StandaloneBlocksCarryThePatchPath)
{
    auto owner = MakeInterface (juce::AudioProcessor::wrapperType_Standalone);
    const auto file = juce::File (juce::String (ResolveDataFolder ("Standalone"))).getChildFile ("Song.patch");
    file.replaceWithText (PatchText (false));
    juce::String error;
    ASSERT_TRUE (owner->LoadPatch (file.getFullPathName().toStdString(), error)) << error;

    const auto block = owner->CapturePatch();
    ASSERT_NE (block, nullptr);
    const auto path = file.getFullPathName().toStdString();
    // The block is the path and its closing zero, which is why the string below can be built from
    // the pointer without a length.
    ASSERT_EQ (block->getSize(), path.size() + 1);
    EXPECT_EQ (std::string (static_cast<const char*> (block->getData())), path);

    auto restored = MakeInterface (juce::AudioProcessor::wrapperType_Standalone);
    const std::string chunk = "com.quorvane.tavrel.patch : " + path;
    // The size counts the closing zero. The path is passed a second time on its own, next to the
    // chunk where it follows a prefix.
    restored->LoadHostState (chunk.c_str(), (int) chunk.size() + 1, path);
    // A state without a parsed patch runs a plug-in scan first; the pump finishes the load afterwards.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return restored->hostPatchPending.load() == 0; }, 60000));
    EXPECT_EQ (restored->GetPatchRecord().name, path);
    EXPECT_NE (restored->GetPlayer().GetSlotProcessor (6), nullptr);
    EXPECT_EQ (std::atomic_load (&restored->capturedPatch), nullptr);
}

// A changed sample rate builds the modules of a loaded patch anew, so what lives in them has to be
// carried over: the saved text, and also a cable that was set in the tables after the load.
TEST (HostState, SampleRateReloadKeepsThePatchAndItsCables)
{
    auto owner = MakeInterface();
    auto& engine = owner->GetEngine();
    engine.processingSampleRate.store (48000);
    juce::String error;
    const std::string text = "\"Rate\" : Patch\n{\n" + Entry (34, "Patch Settings", "") + Entry (5, "Chain", "")
                           + Entry (6, "\"" + LibraryPath() + "\"", "") + Entry (7, "\"" + LibraryPath() + "\"", "")
                           + Entry (8, "Mystery Box", "      knob : 0.50\n") + "}";
    // The result is checked but the error is not: Mystery Box cannot be loaded, and it is there to
    // show that its kept text survives the reload too.
    ASSERT_TRUE (owner->LoadPatchData (Bytes (text), false, "/patches/Rate.patch", error));
    auto& rack = owner->GetPlayer();
    {
        // The source tables are changed under their own mutex. The cable runs from parameter 1 of
        // slot 6 to parameter 2 of slot 7 and is stored twice, as a pointer and as host and
        // parameter numbers, so both forms are filled in to agree.
        const std::scoped_lock edit (rack.GetSourceEditMutex());
        auto& cable = rack.GetSourceTable (7)->uiSide[2];
        cable.kind = ModulationSource::Cable;
        cable.target = &rack.GetSourceTable (6)->uiSide[1];
        cable.cableHost = 6;
        cable.cableParameter = 1;
        cable.value = 0.25f;
    }
    const auto before = owner->GetPatchRecord();
    const auto saved = Save (*owner, "Rate");

    // The wanted rate is stored first, because ReloadAtRequestedSampleRate takes it from there and
    // has no argument for it.
    owner->requestedSampleRate.store (44100);
    owner->ReloadAtRequestedSampleRate();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return owner->hostPatchPending.load() == 0 && ! owner->HasCommands(); }, 20000));
    EXPECT_EQ (engine.processingSampleRate.load(), 44100);
    EXPECT_EQ (owner->GetPatchRecord().name, before.name);
    // The rack was loaded again, so the serial changes while the name stays. A reload of one
    // module, tested below, keeps the serial.
    EXPECT_NE (owner->GetPatchRecord().serial, before.serial);
    EXPECT_EQ (Save (*owner, "Rate"), saved);

    const auto& restored = rack.GetSourceTable (7)->uiSide[2];
    EXPECT_EQ (restored.kind, ModulationSource::Cable);
    // The tables are looked up again after the reload, and the pointer must lead into the table
    // slot 6 has now. A pointer merely copied from before could lead into the table of a module
    // that is gone.
    EXPECT_EQ (restored.target, &rack.GetSourceTable (6)->uiSide[1]);
    EXPECT_EQ (restored.value, 0.25f);

    // An empty rack changes its rate at once.
    {
        // With the rack emptied there is no patch to carry over, so the rate is expected right
        // after the call, without pumping messages.
        const RackEditSection edit (rack);
        owner->ResetPatch ({}, false);
    }
    owner->requestedSampleRate.store (48000);
    owner->ReloadAtRequestedSampleRate();
    EXPECT_EQ (engine.processingSampleRate.load(), 48000);
}

// A script allowed after its patch loaded runs once its module alone is built again: the other modules stay the
// objects they were, with the changes made since the load, and so do the module's knobs and a cable into one of them.
TEST (PatchRoundTrip, ReloadingOneModuleKeepsTheRestOfTheRack)
{
    auto owner = MakeInterface();
    // The random name keeps the script out of the allow list, which may hold paths from other
    // tests; with a fixed name the module might not wait for permission at all.
    const auto script = juce::File (juce::String (ResolveDataFolder ("Lua")))
                            .getChildFile ("reload-" + juce::Uuid().toString() + ".lua");
    ASSERT_TRUE (script.replaceWithText ("function Initialize() end\nfunction Process(t, b, n) return n end\n"));
    const std::string text = "\"Reload\" : Patch\n{\n" + Entry (34, "Patch Settings", "") + Entry (5, "Chain", "")
                           + Entry (6, "Delay", "      drywet : 0.50\n")
                           + Entry (7, "Lua", "      file : \"" + script.getFullPathName().toStdString() + "\"\n") + "}";
    juce::String error;
    ASSERT_TRUE (owner->LoadPatchData (Bytes (text), false, "/patches/Reload.patch", error)) << error;
    auto& rack = owner->GetPlayer();
    // Looks the module up on each call, since the reload puts another object into slot 7 and a
    // pointer kept from before would belong to the old one.
    const auto luaOf = [&rack]
    {
        auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (rack.GetSlotProcessor (7));
        return host != nullptr ? dynamic_cast<LuaModule*> (host->GetModule()) : nullptr;
    };
    ASSERT_NE (luaOf(), nullptr);
    ASSERT_TRUE (luaOf()->AwaitsAllowance());

    // Holding the shared pointer keeps the old object alive, so an equal pointer later means the
    // same object and not a new one at a reused address.
    const auto delay = rack.GetSlotProcessor (6);
    const int32_t hostId = rack.GetSlotInfo (7).hostId.load();
    {
        const std::scoped_lock edit (rack.GetSourceEditMutex());
        // These values are exact in binary, so they can be compared for equality after the reload.
        // They differ in slots 6 and 7 on purpose: the first belongs to a module that stays, the
        // second to the one built anew.
        rack.GetSourceTable (6)->uiSide[2].value = 0.125f;
        rack.GetSourceTable (7)->uiSide[1].value = 0.75f;
        // This cable starts in the module that stays and points into the table of the one that is
        // replaced, so its target is what the reload has to keep right.
        auto& cable = rack.GetSourceTable (6)->uiSide[3];
        cable.kind = ModulationSource::Cable;
        cable.target = &rack.GetSourceTable (7)->uiSide[1];
        cable.cableHost = 7;
        cable.cableParameter = 1;
    }
    const auto record = owner->GetPatchRecord();
    const auto saved = Save (*owner, "Reload");

    ScriptAllowList::AllowPath (script.getFullPathName().toStdString());
    // The host id goes along with the slot to say which module is meant; the script was allowed on
    // the line before, so the new module can run it when it is built.
    EXPECT_EQ (owner->ReloadModule (7, hostId), "");
    ASSERT_NE (luaOf(), nullptr);
    EXPECT_FALSE (luaOf()->AwaitsAllowance());
    EXPECT_FALSE (luaOf()->HasError()) << luaOf()->GetErrorText();
    const int32_t rebuilt = rack.GetSlotInfo (7).hostId.load();
    // The rebuilt module has a new id. The layout must hold the new one under the same parent as
    // the delay, and the old one must be gone from it.
    EXPECT_NE (rebuilt, hostId);
    ASSERT_NE (rack.GetLayoutRoot().FindParentOf (rebuilt), nullptr);
    EXPECT_EQ (rack.GetLayoutRoot().FindParentOf (rebuilt), rack.GetLayoutRoot().FindParentOf (rack.GetSlotInfo (6).hostId.load()));
    EXPECT_EQ (rack.GetLayoutRoot().FindByHostId (hostId), nullptr);

    EXPECT_EQ (rack.GetSlotProcessor (6), delay);
    EXPECT_EQ (rack.GetSourceTable (6)->uiSide[2].value, 0.125f);
    EXPECT_EQ (rack.GetSourceTable (7)->uiSide[1].value, 0.75f);
    EXPECT_EQ (rack.GetSourceTable (6)->uiSide[3].target, &rack.GetSourceTable (7)->uiSide[1]);
    EXPECT_EQ (owner->GetPatchRecord().serial, record.serial);
    EXPECT_EQ (Save (*owner, "Reload"), saved);

    // A request made for the module that was there before finds another: nothing happens.
    const auto lua = rack.GetSlotProcessor (7);
    // The slot is right but the id is the old one. The call reports no error and leaves the newer
    // module in place, so a late request does no harm to it.
    EXPECT_EQ (owner->ReloadModule (7, hostId), "");
    EXPECT_EQ (rack.GetSlotProcessor (7), lua);

    // A script a patch from elsewhere names outside the folders it may name stays refused: the module is not built
    // again, allowed path or not, so it never reads the script.
    const auto outside = juce::File::createTempFile (".lua");
    ASSERT_TRUE (outside.replaceWithText ("function Initialize() end\nfunction Process(t, b, n) return n end\n"));
    // The path is put on the allow list on purpose: the refusal must come from where the file lies
    // and not from a missing permission.
    ScriptAllowList::AllowPath (outside.getFullPathName().toStdString());
    const std::string elsewhere = "\"Elsewhere\" : Patch\n{\n" + Entry (34, "Patch Settings", "") + Entry (5, "Chain", "")
                                + Entry (7, "Lua", "      file : \"" + outside.getFullPathName().toStdString() + "\"\n") + "}";
    ASSERT_TRUE (owner->LoadPatchData (Bytes (elsewhere), false, "/patches/Elsewhere.patch", error)) << error;
    ASSERT_NE (luaOf(), nullptr);
    ASSERT_TRUE (luaOf()->FileRefused());
    const auto refused = rack.GetSlotProcessor (7);
    // The id is the current one this time, so the refused file is what stops the reload, not an
    // outdated request.
    EXPECT_EQ (owner->ReloadModule (7, rack.GetSlotInfo (7).hostId.load()), "");
    EXPECT_EQ (rack.GetSlotProcessor (7), refused);
    EXPECT_TRUE (luaOf()->FileRefused());
    outside.deleteFile();
    script.deleteFile();
}
