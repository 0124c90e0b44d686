/*
 * Runs real shared libraries through ModuleHostProcessor::OpenNimbrelModule and checks when they
 * are loaded, what module they yield and in which order module and library go away. A test copies
 * a built library into the plug-ins folder, opens it as a processor and lets the processor go.
 * Code inside the library reports through the fake module API, whose log outlives the processor.
 * That log and a query to the dynamic linker are the evidence the tests compare.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "tests/framework/FrameworkFakes.h"
#include "common/DataFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{
    class NimbrelLibraries : public ::testing::Test
    {
    protected:
        void TearDown() override { plugins.deleteRecursively(); }

        // The library as installed in the plug-ins folder.
        juce::File Install (const char* builtPath, const char* name)
        {
            const auto target = plugins.getChildFile (name);
            // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that
            // returns void.
            EXPECT_TRUE (juce::File (builtPath).copyFileTo (target));
            return target;
        }

        std::unique_ptr<ModuleHostProcessor> Open (const juce::File& library)
        {
            return Open (library.getFullPathName().toStdString());
        }

        std::unique_ptr<ModuleHostProcessor> Open (const std::string& path)
        {
            // The path is passed twice. The tests read it back through GetName and, when there is
            // no module, through GetDisplayName. The 4 is the slot that GetHostId must report.
            return ModuleHostProcessor::OpenNimbrelModule (mother, path.c_str(), path.c_str(), 4, nullptr);
        }

        static bool IsLoaded (const juce::File& library)
        {
            // RTLD_NOLOAD yields a handle if the library is already resident and never loads it,
            // so asking does not change the answer.
            void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
            if (handle == nullptr)
                return false;
            // A successful dlopen raises the reference count even with RTLD_NOLOAD. Without this
            // call the library would stay resident and the later checks for unloading would fail.
            dlclose (handle);
            return true;
        }

        size_t LogIndex (const std::string& line) const
        {
            // A missing line gives log.size(), so callers test for presence with "less than size".
            return static_cast<size_t> (std::find (mother.log.begin(), mother.log.end(), line) - mother.log.begin());
        }

        // Made when first asked for; the test process has a data folder of its own.
        juce::File plugins = DataFolderFile ("Plugins");
        FakeModuleAPI mother;
    };
}

TEST_F (NimbrelLibraries, AFullLibraryBuildsItsModuleAndDestroysItBeforeTheLibraryCloses)
{
    const auto library = Install (NIMBREL_FULL, "full.so");
    {
        auto processor = Open (library);
        ASSERT_NE (processor->GetModule(), nullptr);
        EXPECT_TRUE (IsLoaded (library));
        EXPECT_EQ (processor->GetDisplayName(), "Nimbrel Test");
        EXPECT_EQ (processor->GetName(), library.getFullPathName().toStdString());
        // The module runs on the processor's own module API, bound to the slot.
        EXPECT_EQ (processor->GetModule()->api, &processor->GetModuleAPI());
        EXPECT_EQ (processor->GetModule()->api->GetHostId(), 4);

        juce::PluginDescription description;
        processor->FillPluginDescription (description);
        EXPECT_EQ (description.descriptiveName, "description");
        EXPECT_EQ (description.fileOrIdentifier, library.getFullPathName());
    }
    EXPECT_FALSE (IsLoaded (library));
    // The destroy entry logs its line before it deletes the module, and the destructor logs the
    // second line. Once the destructor's index is known to be below the log size, a smaller index
    // for the entry proves both that it was logged and that it came first.
    const size_t destroyEntry = LogIndex ("help 0 97 'destroy entry'");
    const size_t destructor = LogIndex ("help 0 99 'module destroyed'");
    ASSERT_LT (destructor, mother.log.size());
    EXPECT_LT (destroyEntry, destructor);
}

TEST_F (NimbrelLibraries, WithoutADestroyEntryTheHostDeletesTheModule)
{
    auto processor = Open (Install (NIMBREL_CREATE_ONLY, "create-only.so"));
    ASSERT_NE (processor->GetModule(), nullptr);
    processor.reset();
    // The line comes from the module's own destructor, so finding it shows that the host deleted
    // the object while the library's code could still run.
    EXPECT_LT (LogIndex ("help 0 99 'module destroyed'"), mother.log.size());
}

TEST_F (NimbrelLibraries, ADestroyEntryIsCalledEvenWhenNoModuleWasBuilt)
{
    auto processor = Open (Install (NIMBREL_CREATE_NULL, "create-null.so"));
    EXPECT_EQ (processor->GetModule(), nullptr);
    processor.reset();
    // The create function stores the API before it returns null. That stored pointer is how the
    // destroy entry can report although it receives no module.
    EXPECT_LT (LogIndex ("help 0 97 'destroy entry without module'"), mother.log.size());
}

TEST_F (NimbrelLibraries, ALibraryWithoutEntriesStaysOpenWithoutAModule)
{
    const auto library = Install (NIMBREL_NO_ENTRIES, "no-entries.so");
    auto processor = Open (library);
    EXPECT_EQ (processor->GetModule(), nullptr);
    EXPECT_TRUE (IsLoaded (library));
    processor.reset();
    EXPECT_FALSE (IsLoaded (library));
}

TEST_F (NimbrelLibraries, PathsThatAreNotLibrariesInThePluginsFolderGiveAProcessorWithoutAModule)
{
    const auto notALibrary = plugins.getChildFile ("notes.so");
    ASSERT_TRUE (notALibrary.replaceWithText ("not a shared object"));
    const auto outside = plugins.getSiblingFile ("outside.so");
    ASSERT_TRUE (juce::File (NIMBREL_FULL).copyFileTo (outside));
    const auto link = plugins.getChildFile ("link.so");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));

    // Each path fails in its own way: a text file, a missing file, a library beside the folder, a
    // link inside the folder to that library, a path that starts with the folder but climbs out of
    // it, the folder itself, and the library where it was built.
    const std::string paths[] = {
        notALibrary.getFullPathName().toStdString(),
        plugins.getChildFile ("missing.so").getFullPathName().toStdString(),
        outside.getFullPathName().toStdString(),
        link.getFullPathName().toStdString(),
        plugins.getFullPathName().toStdString() + "/../outside.so",
        plugins.getFullPathName().toStdString(),
        NIMBREL_FULL,
    };
    for (const auto& path : paths)
    {
        auto processor = Open (path);
        EXPECT_EQ (processor->GetModule(), nullptr) << path;
        EXPECT_EQ (processor->GetDisplayName(), path);
        SkelmorFrame frame;
        AudioBlock block (AudioBlock::mono, 128);
        // With no module to run, the processor hands back the very frame it was given.
        EXPECT_EQ (processor->ProcessBlock (block, &frame, nullptr), &frame);
    }
    // Only the help texts that every module processor clears: no library code ran.
    EXPECT_EQ (mother.log.size(), 10 * std::size (paths));
}
