/*
 * Drives a file-backed module through saving, restoring, listing and picking its file, mostly with
 * real files below the test data folder. The storing tests send currentPath through
 * StoreResourceInPatch into a ByteBuffer and an archive, then parse the written text and hand its
 * node to ExtractResourceFromPatch, which puts a copy into a folder belonging to one module
 * instance. The listing tests call ResolveResourceFile, which derives the browsed folder and the
 * lists from currentPath, so the path has to be set first. The reel tests draw the module's face
 * with simulated clicks and follow the choice until LoadFile receives it.
 */
#include "common/DataFolder.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/ResourceLocation.h"
#include "state/TextTree.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/FileSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "common/Utf8Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Records what it is asked to load instead of reading it, so tests can use paths that don't
    // exist, such as "/x/Lead.nam". The patterns given to the base class matter for the listing
    // tests; the storing tests pass their own extension and so can use .lua and .wav files with
    // the same module.
    class FileModule : public FileBasedSkelmorModule
    {
    public:
        explicit FileModule (WidgetAPI& api, int rows = 1)
            : FileBasedSkelmorModule (api, "*.nam;*.nam.bookmark", "Select a file", rows)
        {
        }
        void LoadFile (const std::string& path) override
        {
            // The current path is updated here as well, so the module looks to its callers as if
            // the load had succeeded.
            loaded.push_back (path);
            currentPath = path;
        }
        std::vector<std::string> loaded;
    };

    // Writes a file of size equal bytes, so two files with the same size and fill have identical
    // content and a different fill is enough to tell them apart. The name may hold subfolders, as
    // in "Deep/c.nam", because the parent folder is created first. Keep the size above zero: JUCE
    // deletes the file when asked to replace its content with zero bytes.
    juce::File MakeFile (const juce::File& folder, const std::string& name, size_t size, char fill)
    {
        const auto file = folder.getChildFile (TextFromUtf8 (name));
        file.getParentDirectory().createDirectory();
        file.replaceWithData (std::string (size, fill).data(), size);
        return file;
    }

    // The "file" value node of the state text the writer holds.
    struct ParsedLine
    {
        // Formats the buffer as text and parses that text again, the way a saved patch would be
        // read. The parser is given pointers to text and pool, so both are members and live as
        // long as node does; use the node only while this object exists. A null node means the
        // text did not parse, which is why tests print text on failure.
        explicit ParsedLine (const ByteBuffer& writer)
        {
            int32_t depth = 0;
            text = FormatIndentedText (writer, depth);
            TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
            node = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        TextTreeNode* node = nullptr;
    };

    // Holds one module with one archive and one writer per test. The module is built from api, so
    // api must stay declared before it: members are constructed in this order and destroyed in
    // reverse.
    struct Resources : ::testing::Test
    {
        WidgetAPI api;
        FileModule module { api };
        ArchiveFileTree archive;
        ByteBuffer writer;
        juce::File folder = juce::File (ResolveDataFolder ("")).getChildFile ("source files");
    };
}

TEST_F (Resources, EmbeddedFilesComeBackIntoAFolderOfTheirInstance)
{
    // The name mixes quotes, a hash, spaces, a non-ASCII letter and an upper-case extension. It
    // has to survive as an archive entry and inside quoted state text, and ".NAM" has to match the
    // ".nam" asked for.
    const auto file = MakeFile (folder, "Amp 'Clean' #1 (ü).NAM", 500, 'a');
    module.currentPath = file.getFullPathName();
    ASSERT_TRUE (StoreResourceInPatch (module, writer, &archive, true, ".nam", 10'000'000));
    ASSERT_TRUE (archive.Exists ("Amp 'Clean' #1 (ü).NAM"));

    ParsedLine line (writer);
    ASSERT_NE (line.node, nullptr) << line.text;
    const std::string path = ExtractResourceFromPatch (line.node, &archive, "Neural Amp", ".nam",
                                                       module.GetInstanceFolder());
    ASSERT_FALSE (path.empty());
    const juce::File extracted (path);
    EXPECT_TRUE (extracted.hasIdenticalContentTo (file));
    // The extracted file lies at kind/instance folder/file name: "Neural Amp" comes from the call,
    // and the instance folder keeps modules with the same file apart.
    EXPECT_EQ (extracted.getParentDirectory().getFileName().toStdString(), module.GetInstanceFolder());
    EXPECT_EQ (extracted.getParentDirectory().getParentDirectory().getFileName(), "Neural Amp");

    // Another instance extracts beside it, never over it.
    FileModule other (api);
    const std::string otherPath = ExtractResourceFromPatch (line.node, &archive, "Neural Amp", ".nam",
                                                            other.GetInstanceFolder());
    EXPECT_NE (otherPath, path);
    EXPECT_TRUE (extracted.existsAsFile());

    // Created with new so that the test decides when the destructor runs. Destroying a module
    // removes its instance folder, while the copy extracted for the fixture's module has to
    // remain.
    auto* gone = new FileModule (api);
    const juce::File goneFile (ExtractResourceFromPatch (line.node, &archive, "Neural Amp", ".nam",
                                                         gone->GetInstanceFolder()));
    ASSERT_TRUE (goneFile.existsAsFile());
    delete gone;
    EXPECT_FALSE (goneFile.getParentDirectory().exists());
    EXPECT_TRUE (extracted.existsAsFile());
}

// A crashed or killed process leaves its extracted files behind; the next process removes them, and only them.
TEST_F (Resources, FoldersOfEndedProcessesAreSweptAway)
{
    // Yields the process id of a process that has certainly ended. The child leaves through _exit,
    // which skips exit handlers and static destructors, so it neither runs the remaining tests nor
    // flushes the parent's buffered output a second time.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (0);
    // An ended child keeps its process id as a zombie until it is waited for, and could still look
    // alive to the sweep.
    ASSERT_EQ (::waitpid (child, nullptr, 0), child);

    const auto kind = juce::File (ResolveDataFolder ("Temp/Cabinet"));
    // Instance folders are named process id, hyphen, unique id. The three folders cover an ended
    // process, this running one, and a name without a process id, which the sweep must leave
    // alone.
    const auto ended = kind.getChildFile (juce::String (child) + "-" + juce::Uuid().toString());
    const auto running = kind.getChildFile (juce::String (::getpid()) + "-" + juce::Uuid().toString());
    const auto other = kind.getChildFile ("Not an instance");
    for (const auto& folder : { ended, running, other })
        ASSERT_TRUE (MakeFile (folder, "cab.wav", 10, 'c').existsAsFile());

    FileBasedSkelmorModule::SweepStaleInstanceFolders();
    EXPECT_FALSE (ended.exists());
    EXPECT_TRUE (running.exists());
    EXPECT_TRUE (other.exists());
    // Ties the hand-made names above to the real ones: if the naming scheme of GetInstanceFolder
    // changed, the sweep would be tested on folders that no module creates.
    EXPECT_TRUE (juce::String (module.GetInstanceFolder()).startsWith (juce::String (::getpid()) + "-"));
}

// A host's session keeps references only; a file that exists only as this instance's extracted copy is embedded
// anyway, since the copy goes with the instance.
TEST_F (Resources, AnExtractedCopyIsEmbeddedEvenWhenOnlyReferencesAreAsked)
{
    const auto file = MakeFile (folder, "Session Amp.nam", 300, 'b');
    module.currentPath = file.getFullPathName();
    ByteBuffer reference;
    // For an ordinary file, passing false still succeeds but leaves the archive untouched, since a
    // reference is enough to find the file again.
    ASSERT_TRUE (StoreResourceInPatch (module, reference, &archive, false, ".nam", 10'000'000));
    EXPECT_FALSE (archive.Exists ("Session Amp.nam"));

    ASSERT_TRUE (StoreResourceInPatch (module, writer, &archive, true, ".nam", 10'000'000));
    ParsedLine embedded (writer);
    ASSERT_NE (embedded.node, nullptr) << embedded.text;
    // From here on the current file is the copy in the module's own instance folder, no longer the
    // source file.
    module.currentPath = ExtractResourceFromPatch (embedded.node, &archive, "Neural Amp", ".nam",
                                                   module.GetInstanceFolder());
    ASSERT_FALSE (module.currentPath.isEmpty());

    // A new archive makes the check meaningful: the first one already holds "Session Amp.nam" from
    // the embedding above, so an entry there would prove nothing.
    ArchiveFileTree session;
    ByteBuffer sessionWriter;
    ASSERT_TRUE (StoreResourceInPatch (module, sessionWriter, &session, false, ".nam", 10'000'000));
    ASSERT_TRUE (session.Exists ("Session Amp.nam"));

    ParsedLine line (sessionWriter);
    ASSERT_NE (line.node, nullptr) << line.text;
    // Stands for the module after the session is opened again. Its instance folder differs from
    // the first one's, so the restored file has to come out of the session archive.
    FileModule reopened (api);
    const juce::File restored (ExtractResourceFromPatch (line.node, &session, "Neural Amp", ".nam",
                                                         reopened.GetInstanceFolder()));
    EXPECT_TRUE (restored.hasIdenticalContentTo (file));
}

// Both files are called cab.wav and have 300 bytes, so neither name nor size tells them apart; the
// content has to be compared. The first keeps its name in the archive and the second becomes
// "cab-2.wav".
TEST_F (Resources, DifferentFilesOfOneNameGetTheirOwnEntries)
{
    const auto first = MakeFile (folder.getChildFile ("a"), "cab.wav", 300, 'x');
    const auto second = MakeFile (folder.getChildFile ("b"), "cab.wav", 300, 'y');
    module.currentPath = first.getFullPathName();
    ASSERT_TRUE (StoreResourceInPatch (module, writer, &archive, true, "", 10'000'000));
    ByteBuffer secondWriter;
    module.currentPath = second.getFullPathName();
    ASSERT_TRUE (StoreResourceInPatch (module, secondWriter, &archive, true, "", 10'000'000));
    ByteBuffer again;
    // Storing the same content once more reuses the entry it already has. Without that, every save
    // would add a copy and this one would be named differently from "cab-2.wav".
    ASSERT_TRUE (StoreResourceInPatch (module, again, &archive, true, "", 10'000'000));

    ParsedLine line (secondWriter);
    ASSERT_NE (line.node, nullptr);
    EXPECT_EQ (line.node->children[0]->GetText (true), "cab-2.wav");
    // The temporary ParsedLine lives until the end of the full expression, so its node is still
    // valid while GetText runs.
    EXPECT_EQ (ParsedLine (again).node->children[0]->GetText (true), "cab-2.wav");
    const std::string path = ExtractResourceFromPatch (line.node, &archive, "Cabinet", "", module.GetInstanceFolder());
    EXPECT_TRUE (juce::File (path).hasIdenticalContentTo (second));
}

// The size limit is exclusive: with a limit of 1,000,000, a file of 1,000,000 bytes is refused and
// one of 999,999 is embedded. There is no lower bound that would keep the 20-byte file out.
TEST_F (Resources, SmallAndOversizedFilesAreKeptOneWayOrAnother)
{
    const auto small = MakeFile (folder, "tiny.lua", 20, '-');
    module.currentPath = small.getFullPathName();
    EXPECT_TRUE (StoreResourceInPatch (module, writer, &archive, true, ".lua", 1'000'000));
    EXPECT_TRUE (archive.Exists ("tiny.lua"));

    const auto large = MakeFile (folder, "big.LUA", 1'000'000, '-');
    ByteBuffer largeWriter;
    module.currentPath = large.getFullPathName();
    // False here means that the file was not embedded, not that nothing was written: the buffer
    // still receives the full path. Callers that discard the buffer on false would lose the
    // reference.
    EXPECT_FALSE (StoreResourceInPatch (module, largeWriter, &archive, true, ".lua", 1'000'000));
    ASSERT_FALSE (api.log.empty());
    EXPECT_EQ (api.log.back(), "big.LUA is too large for the patch archive.");
    EXPECT_FALSE (archive.Exists ("big.LUA"));
    // Kept by its path instead of being dropped.
    EXPECT_EQ (ParsedLine (largeWriter).node->children[0]->GetText (true), large.getFullPathName().toStdString());

    const auto justBelow = MakeFile (folder, "fits.lua", 999'999, '-');
    module.currentPath = justBelow.getFullPathName();
    ByteBuffer fitsWriter;
    EXPECT_TRUE (StoreResourceInPatch (module, fitsWriter, &archive, true, ".lua", 1'000'000));
    EXPECT_TRUE (archive.Exists ("fits.lua"));

    module.currentPath = folder.getChildFile ("gone.lua").getFullPathName();
    ByteBuffer goneWriter;
    // The log check relies on this message being the newest entry, so nothing else may log between
    // the call and the check.
    EXPECT_FALSE (StoreResourceInPatch (module, goneWriter, &archive, true, ".lua", 1'000'000));
    EXPECT_EQ (api.log.back(), "gone.lua doesn't exist.");

    // Another extension is stored by its path; no current file writes nothing.
    module.currentPath = small.getFullPathName();
    ByteBuffer byPath;
    // Storing by path because of the extension counts as success and returns true, unlike the
    // oversized file above, which is also kept by its path but returns false.
    EXPECT_TRUE (StoreResourceInPatch (module, byPath, &archive, true, ".nam", 1'000'000));
    EXPECT_EQ (ParsedLine (byPath).node->children[0]->GetText (true), small.getFullPathName().toStdString());
    module.currentPath = {};
    ByteBuffer none;
    EXPECT_FALSE (StoreResourceInPatch (module, none, &archive, true, ".lua", 1'000'000));
    // An empty buffer tells a module without a file apart from one whose file could not be
    // embedded.
    EXPECT_EQ (none.size, 0);
}

// Separates values that are quietly ignored from those that deserve a message. A name that passes
// the checks but has no content in the archive, because it is missing or empty, reports an error;
// a wrong extension, a folder in the name, ".." or an absent archive gives no path and no error.
TEST_F (Resources, SavedValuesThatCannotBeUsedGiveNoPath)
{
    const auto file = MakeFile (folder, "amp.nam", 200, 'n');
    archive.WriteFile ("amp.nam", std::string (200, 'n').data(), 200);
    archive.WriteFile ("empty.nam", "", 0);

    struct Case
    {
        // Points into string literals or into fullPath, which therefore has to be declared before
        // the table and outlive it.
        const char* text;
        const char* archiveExtension;
        bool withArchive;
        bool expectPath;
        bool expectError;
    };
    const std::string fullPath = "file : \"" + file.getFullPathName().toStdString() + "\"";
    // The rows vary one condition at a time. "amp.nam" fails without an archive and succeeds with
    // one; "sub/amp.nam" is refused although the archive holds "amp.nam", so the folder part is
    // not simply stripped; ".." is refused even with an empty extension, where no extension check
    // could catch it.
    const Case cases[] = {
        { fullPath.c_str(), ".nam", false, true, false },
        { "file : \"amp.nam\"", ".nam", false, false, false },
        { "file : \"amp.nam\"", ".nam", true, true, false },
        { "file : \"amp.txt\"", ".nam", true, false, false },
        { "file : \"missing.nam\"", ".nam", true, false, true },
        { "file : \"empty.nam\"", ".nam", true, false, true },
        { "file : \"sub/amp.nam\"", ".nam", true, false, false },
        { "file : \"..\"", "", true, false, false },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own pool, declared before the parser that points to it, so no nodes
        // carry over from one case to the next.
        TextTreePool pool;
        TextTreeParser parser (c.text, static_cast<int32_t> (std::strlen (c.text)), &pool);
        const TextTreeNode* node = parser.ParseNode (nullptr);
        std::string error;
        const std::string path = ExtractResourceFromPatch (node, c.withArchive ? &archive : nullptr, "Neural Amp",
                                                           c.archiveExtension, module.GetInstanceFolder(), &error);
        // Both results are reduced to yes or no, so the wording of an error can change without
        // touching the table. The saved text is printed to identify the failing row.
        EXPECT_EQ (! path.empty(), c.expectPath) << c.text;
        EXPECT_EQ (! error.empty(), c.expectError) << c.text;
    }
}

TEST (FileReel, ShowsFileNamesAndOpensTheBrowserOnAClick)
{
    WidgetAPI api;
    FileModule module (api, 5);
    FakeRenderLoop loop;
    module.renderLoop = &loop;
    const Sprite panel = Rect (0, 0, 100, 400);

    // The reel is recognised by its texture among the sprites of layer 0. Sprites accumulate there
    // across frames, so the layer has to be cleared before looking for something in one particular
    // frame.
    const auto showsReel = [&]
    {
        return std::any_of (loop.layers[0].begin(), loop.layers[0].end(),
                            [&] (const Sprite& s) { return s.texture == module.reelTexture; });
    };
    // With an empty file list the face draws no reel, and a click in the middle of the panel does
    // nothing.
    module.Render (panel, Gesture::Click (50, 100), loop);
    EXPECT_FALSE (showsReel());
    EXPECT_TRUE (api.status.empty());

    module.fileList = { "/x/Clean.nam.bookmark", "/x/Drums.WAV.BOOKMARK", "/x/Lead.nam" };
    // An item's text loses a ".bookmark" ending and then the file's own extension, both regardless
    // of case: "Drums.WAV.BOOKMARK" becomes "Drums".
    EXPECT_EQ (module.fileSelector.ItemText (0), "Clean");
    EXPECT_EQ (module.fileSelector.ItemText (1), "Drums");
    EXPECT_EQ (module.fileSelector.ItemText (2), "Lead");
    module.currentPath = "/x/Other.nam";
    // A current path that is not in the list selects item 0, so index 0 alone does not prove that
    // the first file is the current one.
    EXPECT_EQ (module.fileSelector.Current(), 0);
    module.currentPath = "/x/Lead.nam";
    EXPECT_EQ (module.fileSelector.Current(), 2);

    loop.layers[0].clear();
    module.Render (panel, MouseState {}, loop);
    const auto reel = std::find_if (loop.layers[0].begin(), loop.layers[0].end(),
                                    [&] (const Sprite& s) { return s.texture == module.reelTexture; });
    ASSERT_NE (reel, loop.layers[0].end());
    // The module was made with five rows, and its reel covers half of the panel: 200 of 400. A
    // one-row reel covers a tenth, so the height grows with the rows.
    EXPECT_FLOAT_EQ (reel->h, 0.5f * 400.0f);

    module.Render (panel, Gesture::Click (50, 100), loop);
    // With this fake loop the request remains set after the click. With a RenderComponent, as in
    // the browser test further down, it is already cleared when Render returns.
    EXPECT_TRUE (module.browseRequest);
    EXPECT_EQ (api.status, "Select a file");

    // Choosing an item passes the full path from the list to LoadFile, not the shortened text, and
    // marks the selector as no longer valid.
    module.fileSelector.DoAction (1);
    EXPECT_EQ (module.loaded, std::vector<std::string> { "/x/Drums.WAV.BOOKMARK" });
    EXPECT_FALSE (module.fileSelector.valid.load());
}

// The face draws on the render thread while another thread reads the name it showed: after the first frame every
// read gets the whole name, never the moment of a frame that has not drawn it yet.
TEST (FileReel, TheNameShownReachesAnotherThreadWhole)
{
    WidgetAPI api;
    FileModule module (api);
    FakeRenderLoop loop;
    module.renderLoop = &loop;
    module.currentPath = "/nowhere/Gone.nam";
    // Before the first frame there is no name to read, so the reader has to wait for a frame
    // before it may expect the full text.
    EXPECT_EQ (module.FileNameShown(), "");

    std::atomic<int> frames { 0 };
    std::atomic<bool> drawing { true };
    std::thread render ([&] {
        while (drawing.load())
        {
            // Keeps the layer from growing over thousands of frames. While the thread runs, it
            // alone uses the loop; the other thread touches just the module's shown name and the
            // atomics.
            loop.layers[0].clear();
            module.Render (Rect (0, 0, 100, 400), MouseState {}, loop);
            frames.fetch_add (1);
        }
    });
    // One deadline covers both waiting loops, so a render thread that stops making progress fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const int first = frames.load();
    int reads = 0, others = 0;
    // Goes on until both 5000 more frames and 5000 reads have happened. Counting one side alone
    // could let the faster thread finish with hardly any overlap, and a torn or empty name would
    // then go unnoticed.
    while ((frames.load() < first + 5000 || reads < 5000) && std::chrono::steady_clock::now() < deadline)
    {
        // Wrong reads are counted and checked once at the end, which gives one failure with a
        // total instead of thousands. The file doesn't exist, so the expected text carries the
        // "Missing: " prefix.
        others += module.FileNameShown() == "Missing: Gone.nam" ? 0 : 1;
        ++reads;
    }
    drawing.store (false);
    // Join before the assertions: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the whole process.
    render.join();
    ASSERT_GE (frames.load(), first + 5000) << "the face stopped drawing";
    ASSERT_GE (reads, 5000);
    EXPECT_EQ (others, 0) << "of " << reads << " reads";
}

namespace
{
    // A module API whose resource folder is a folder of the test's data folder.
    class ResourceAPI : public WidgetAPI
    {
    public:
        // Gives the same root whatever name is asked for, so the tests decide through the files
        // they make what a resource folder contains.
        std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& name, bool) override
        {
            ++locations;
            return std::make_unique<JuceResourceLocation> (name, juce::File(), root.getFullPathName().toStdString());
        }
        juce::File root = juce::File (ResolveDataFolder ("")).getChildFile ("Reverb IRs");
        int locations = 0;
    };

    // Pairs a module with the API that redirects its resource folder. As in the other fixture, api
    // has to be declared before the module built from it.
    struct ResourceLists : ::testing::Test
    {
        ResourceAPI api;
        FileModule module { api };

        // Makes lists comparable on any machine by turning absolute paths into ones relative to
        // the root: a file outside it becomes "../elsewhere/x.nam". Entries starting with "./" are
        // kept as they are, because they are not files and juce::File expects absolute paths.
        std::vector<std::string> Names (const juce::StringArray& list)
        {
            std::vector<std::string> names;
            for (const auto& path : list)
                names.push_back (path.startsWith ("./") ? path.toStdString()
                                                        : juce::File (path).getRelativePathFrom (api.root).toStdString());
            return names;
        }
    };
}

// Hidden applies to the file's own name: ".hidden.nam" is left out, yet ".cache/d.nam" is listed
// although its folder is hidden. "a.nam" comes before "B.nam", which a plain byte comparison would
// reverse.
TEST_F (ResourceLists, ListsVisibleFilesAtAnyDepthSortedIgnoringCase)
{
    MakeFile (api.root, "B.nam", 10, 'b');
    MakeFile (api.root, "a.nam", 10, 'a');
    MakeFile (api.root, ".hidden.nam", 10, 'h');
    MakeFile (api.root, "notes.txt", 10, 't');
    MakeFile (api.root, "Deep/c.nam", 10, 'c');
    MakeFile (api.root, ".cache/d.nam", 10, 'd');
    // A link back to the root: followed, it would list every file again, forever.
    ASSERT_TRUE (api.root.createSymbolicLink (api.root.getChildFile ("Deep/loop"), true));
    // The current file has to be set before resolving, since without one no folder is browsed and
    // the lists remain empty.
    module.currentPath = api.root.getChildFile ("Deep/c.nam").getFullPathName();

    EXPECT_NE (FileBasedSkelmorModule::ResolveResourceFile (module, "reverbs", "Custom Room Reverb", false), nullptr);
    EXPECT_EQ (module.currentFolder, api.root.getFullPathName());
    // The named pseudo entry comes first and appears in fileList alone. browseList also holds
    // folders, including the link "Deep/loop" as an entry of its own, but nothing from behind it.
    EXPECT_EQ (Names (module.fileList),
               (std::vector<std::string> { "./Custom Room Reverb", ".cache/d.nam", "a.nam", "B.nam", "Deep/c.nam" }));
    EXPECT_EQ (Names (module.browseList),
               (std::vector<std::string> { ".cache/d.nam", "a.nam", "B.nam", "Deep", "Deep/c.nam", "Deep/loop" }));
    EXPECT_TRUE (module.listChanged);

    // The pseudo entry is known by its text, wherever the process runs.
    EXPECT_TRUE (module.IsPseudoEntry ("./Custom Room Reverb"));
    EXPECT_FALSE (module.IsPseudoEntry (juce::File::getCurrentWorkingDirectory().getChildFile ("Custom Room Reverb")
                                            .getFullPathName().toStdString()));
    EXPECT_FALSE (module.IsPseudoEntry ("/Custom Room Reverb"));
}

TEST_F (ResourceLists, WithoutRescanTheListsStayWhileTheBrowseFolderFollowsTheFile)
{
    MakeFile (api.root, "a.nam", 10, 'a');
    FileBasedSkelmorModule::ResolveResourceFile (module, "reverbs", "", false);
    // Without a current file nothing is browsed.
    EXPECT_TRUE (module.currentFolder.isEmpty());
    EXPECT_TRUE (module.fileList.isEmpty());

    const auto outside = juce::File (ResolveDataFolder ("")).getChildFile ("elsewhere");
    MakeFile (outside, "x.nam", 10, 'x');
    module.currentPath = outside.getChildFile ("x.nam").getFullPathName();
    // Reset so that the check below shows what the second call did: the flag is raised because the
    // browsed folder changed, even though fileList is still empty.
    module.listChanged = false;
    FileBasedSkelmorModule::ResolveResourceFile (module, "reverbs", "", false);
    EXPECT_EQ (module.currentFolder, outside.getFullPathName());
    EXPECT_TRUE (module.fileList.isEmpty());
    EXPECT_TRUE (module.listChanged);

    // Passing true fills the list from the folder of the current file. "a.nam" in the resource
    // root is absent, so the two folders are not merged.
    FileBasedSkelmorModule::ResolveResourceFile (module, "reverbs", "", true);
    EXPECT_EQ (Names (module.fileList), (std::vector<std::string> { "../elsewhere/x.nam" }));
}

TEST_F (ResourceLists, OnlyHiddenMatchesDoNotFallBackToTheFilesFolder)
{
    const auto outside = juce::File (ResolveDataFolder ("")).getChildFile ("only hidden");
    MakeFile (outside, ".x.nam", 10, 'x');
    // "gone.nam" is not created; the folder exists just through its hidden file, which matches the
    // pattern but must not be listed.
    module.currentPath = outside.getChildFile ("gone.nam").getFullPathName();
    FileBasedSkelmorModule::ResolveResourceFile (module, "reverbs", "", false);
    EXPECT_TRUE (module.fileList.isEmpty());
}

TEST (FileReel, AClickOpensTheBrowserOverTheModulesFilesAndAFileGoesToTheModule)
{
    const auto root = juce::File (ResolveDataFolder ("")).getChildFile ("models");
    const auto a = MakeFile (root, "a.nam", 10, 'a').getFullPathName();
    const auto c = MakeFile (root, "Deep/c.nam", 10, 'c').getFullPathName();
    const auto deep = root.getChildFile ("Deep").getFullPathName();

    WidgetAPI api;
    FileModule module (api);
    // The lists are filled by hand instead of by ResolveResourceFile, so this test covers just the
    // way from the click through the browser to LoadFile.
    module.fileList = { a, c };
    module.browseList = { a, deep, c };
    module.currentFolder = root.getFullPathName();
    module.currentPath = a;
    RenderComponent component { nullptr };
    component.BeginFrame (1000, 1000, 1, true, 254.0f, 60.0f);
    module.renderLoop = &component;

    // The one-row reel spans 11 % to 21 % of the panel's height.
    module.Render (Rect (0, 0, 100, 400), Gesture::Click (50, 60), component);
    EXPECT_FALSE (module.browseRequest);
    // The new view is waiting in the component's opening list, so the test can inspect it without
    // drawing another frame.
    ASSERT_EQ (component.opening.size(), 1u);
    auto* browser = dynamic_cast<FileSelectorView*> (component.opening[0]);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->root, module.currentFolder);
    // The first column shows what lies directly in the root, so "Deep" appears but "Deep/c.nam"
    // does not. Item 0 is current because it is the module's current file.
    EXPECT_EQ (browser->columnPaths[0], juce::StringArray (a, deep));
    EXPECT_EQ (browser->currentItem, 0);

    // Choosing a folder returns true and loads nothing; choosing a file returns false and hands
    // its path to the module.
    EXPECT_TRUE (browser->ChooseFile (deep));
    EXPECT_TRUE (module.loaded.empty());
    // Set to true so that the false checked afterwards can only come from choosing the file.
    module.fileSelector.valid.store (true);
    EXPECT_FALSE (browser->ChooseFile (c));
    EXPECT_EQ (module.loaded, std::vector<std::string> { c.toStdString() });
    EXPECT_FALSE (module.fileSelector.valid.load());

    module.longPressRemovalAllowed = false;
    // The last argument climbs in steps of a sixtieth up to 130 / 60, about 2.17. With removal
    // disallowed, no step may report true or bring up the question about deleting.
    for (int frame = 1; frame <= 130; ++frame)
        EXPECT_FALSE (browser->HoverItem (0, 0, 0.5f, frame / 60.0f));
    EXPECT_EQ (browser->trashQuestion, nullptr);
}
