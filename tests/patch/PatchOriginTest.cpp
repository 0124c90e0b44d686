/*
 * Checks two rules for patches: which file paths a ResourceConfinement lets through, and when the
 * mark stored beside a patch text counts as this data folder's own. The first test builds real
 * folders and a symbolic link on disk, because the answer depends on what a path resolves to. The
 * second works in memory: it marks a text, puts the mark into an archive under the entry name for
 * "Mine" and reads the kind back.
 */
#include "common/DataFolder.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/PatchOrigin.h"
#include "state/ResourceConfinement.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
    ByteBuffer Bytes (const std::string& text)
    {
        ByteBuffer buffer;
        AppendBytes (buffer, text.data(), (int32_t) text.size());
        return buffer;
    }
}

// The folders a confinement allows are compared after "~", ".", ".." and links are resolved, whole names only.
TEST (ResourceConfinement, AllowsOnlyWhatLiesInsideItsFolders)
{
    const auto base = juce::File (juce::String (ResolveDataFolder (""))).getChildFile ("confinement-" + juce::Uuid().toString());
    const auto allowed = base.getChildFile ("Cabinets");
    const auto outside = base.getChildFile ("Outside");
    ASSERT_TRUE (allowed.createDirectory() && outside.createDirectory());
    // The link's own path begins with the allowed folder's, so a comparison of the text alone
    // would let it through; it is refused because it leads to Outside.
    const auto link = allowed.getChildFile ("way-out");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto folder = allowed.getFullPathName().toStdString();
    const ResourceConfinement confinement ({ folder, "/", "relative/folder" });

    const std::pair<std::string, bool> cases[] = {
        { folder + "/room.wav", true },
        { folder + "/./deeper/../room.wav", true },
        { folder + "/../Outside/secret.wav", false },
        { folder + "-sibling/room.wav", false },
        { folder, false },
        { link.getFullPathName().toStdString() + "/secret.wav", false },
        { "~/secret.wav", false },
        { "~root/secret.wav", false },
        { "room.wav", false },
        { "", false },
        { outside.getFullPathName().toStdString() + "/secret.wav", false },
    };
    // Refusal answers with the reason, and an empty answer means the path may be used, so empty()
    // has to equal the expected flag.
    for (const auto& [path, inside] : cases)
        EXPECT_EQ (confinement.Refusal (path).empty(), inside) << path;
    // The root and relative folders are never taken as allowed.
    EXPECT_EQ (confinement.GetFolders().size(), 1u);
    EXPECT_EQ (confinement.Refusal ("/etc/passwd"),
               "Refused /etc/passwd: a patch from elsewhere may only use files in the resource folders and its own folder.");
    base.deleteRecursively();
}

// A text marked here reads back as this data folder's; a changed text, a withheld mark, a foreign mark and a damaged
// entry do not, and an archive without the entry is unmarked.
TEST (PatchOrigin, OnlyThisDataFoldersMarkOfTheSameTextCounts)
{
    const std::string text = "\"Mine\" : Patch\n{\n}";
    const auto marked = [&] (const std::string& mark, const std::string& read)
    {
        // A new archive for each call, so no mark from an earlier case is left to be read.
        ArchiveFileTree archive;
        archive.WriteFile (PatchOrigin::EntryName ("Mine"), mark.data(), (int32_t) mark.size());
        return PatchOrigin::Read (&archive, "Mine", Bytes (read));
    };
    const auto mark = PatchOrigin::Mark (text.data(), (int32_t) text.size(), true);
    EXPECT_EQ (mark.size(), 64u);
    EXPECT_EQ (PatchOrigin::Mark (text.data(), (int32_t) text.size(), true), mark);

    EXPECT_EQ (marked (mark, text), PatchOrigin::Kind::here);
    EXPECT_EQ (marked (mark, text + " "), PatchOrigin::Kind::elsewhere);
    EXPECT_EQ (marked (PatchOrigin::Mark (text.data(), (int32_t) text.size(), false), text), PatchOrigin::Kind::elsewhere);
    EXPECT_EQ (marked (std::string (64, '0'), text), PatchOrigin::Kind::elsewhere);
    // This leaves 63 of the 64 characters: a damaged mark counts as elsewhere, not as a missing
    // one.
    EXPECT_EQ (marked (mark.substr (1), text), PatchOrigin::Kind::elsewhere);
    EXPECT_EQ (marked ("", text), PatchOrigin::Kind::elsewhere);

    ArchiveFileTree bare;
    EXPECT_EQ (PatchOrigin::Read (&bare, "Mine", Bytes (text)), PatchOrigin::Kind::unmarked);
    EXPECT_EQ (PatchOrigin::Read (nullptr, "Mine", Bytes (text)), PatchOrigin::Kind::unmarked);
}
