/*
 * Checks which entries a list treats as equal, then polls the lists from a second thread while the
 * catalogue is rebuilt, so that a list emptied even briefly can show up in a count.
 */
#include "common/CatalogueList.h"
#include "modules/catalogue/ModuleCatalogue.h"
#include "tests/patch/FakeModuleAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
    juce::PluginDescription Entry (const char* name, const char* identifier, int uniqueId = 0)
    {
        juce::PluginDescription description;
        description.name = name;
        description.fileOrIdentifier = identifier;
        description.uniqueId = uniqueId;
        return description;
    }
}

TEST (CatalogueList, AnEqualEntryIsOverwrittenInPlaceAndOthersAreAppended)
{
    CatalogueList list;
    EXPECT_TRUE (list.addType (Entry ("A", "a")));
    EXPECT_TRUE (list.addType (Entry ("B", "b")));
    EXPECT_TRUE (list.addType (Entry ("A other id", "a", 7)));
    // Identifier "a" and id 0 both match the first entry, so index 0 takes the new name and false
    // comes back. The entry added just before shares the identifier but has id 7, so it was
    // appended.
    EXPECT_FALSE (list.addType (Entry ("A again", "a")));
    const auto types = list.getTypes();
    ASSERT_EQ (types.size(), 3);
    EXPECT_EQ (types[0].name, "A again");
    EXPECT_EQ (types[1].name, "B");
    EXPECT_EQ (types[2].name, "A other id");

    list.ReplaceTypes ({ Entry ("C", "c") });
    EXPECT_EQ (list.getNumTypes(), 1);
    list.clear();
    EXPECT_EQ (list.getNumTypes(), 0);
}

TEST (CatalogueList, AReaderDuringARebuildNeverFindsAListEmpty)
{
    FakeModuleAPI api;
    CatalogueLists lists;
    // Built once before the reader starts, so the reader has filled lists from its first look.
    BuildModuleCatalogue (api, lists);
    std::atomic<bool> done { false };
    std::atomic<int> emptySeen { 0 };
    std::thread reader ([&]
    {
        while (! done.load())
            for (const int category : { 1, 2, 3, 6 })
                if (lists[CatalogueListIndex (category)].getNumTypes() == 0)
                    ++emptySeen;
    });
    for (int i = 0; i < 200; ++i)
        BuildModuleCatalogue (api, lists);
    done = true;
    reader.join();
    EXPECT_EQ (emptySeen.load(), 0);
}
