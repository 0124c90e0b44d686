/*
 * Feeds SafeUnzip archives built in memory, some of them forged, and checks the reported outcome
 * together with what reached the disk. The fixture's Unpack writes the archive to in.zip and
 * unpacks it into out; tests that need a stop callback or a file that is no zip call SafeUnzip
 * directly. Most refusals are checked twice, by outcome and by the absence of files, since a right
 * answer after a wrong write would still be a failure.
 */
#include "state/SafeUnzip.h"

#include "tests/repositories/ZipFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    class SafeUnzipTest : public ::testing::Test
    {
    protected:
        // The last argument is an empty stop callback. The out folder is not emptied between
        // calls, so a test that unpacks more than once sees what earlier calls wrote.
        SafeUnzip::Result Unpack (juce::MemoryBlock zip, const SafeUnzip::Limits& limits = {})
        {
            ZipFixture::Write (zipFile, zip);
            return SafeUnzip::Unpack (zipFile, out, limits, {});
        }

        TempFolder temp;
        juce::File zipFile { temp.GetChild ("in.zip") };
        juce::File out { temp.GetChild ("out") };
    };
}

TEST_F (SafeUnzipTest, ClassifiesEntryNames)
{
    struct Case
    {
        const char* name;
        SafeUnzip::EntryKind kind;
    };
    // A ".." part is invalid wherever it stands, while a "." part does no harm. "..x.patch" only
    // begins with dots: it is a hidden name and is skipped, not taken for a step to the parent
    // folder.
    const Case cases[] = {
        { "Rock/Lead.patch", SafeUnzip::EntryKind::unpack },
        { "./Lead.patch", SafeUnzip::EntryKind::unpack },
        { "Rock/", SafeUnzip::EntryKind::unpack },
        { "../Lead.patch", SafeUnzip::EntryKind::invalid },
        { "Rock/../../Lead.patch", SafeUnzip::EntryKind::invalid },
        { "/etc/passwd", SafeUnzip::EntryKind::invalid },
        { "~/.bashrc", SafeUnzip::EntryKind::invalid },
        { "", SafeUnzip::EntryKind::invalid },
        { ".hidden/Lead.patch", SafeUnzip::EntryKind::skip },
        { "Rock/.DS_Store", SafeUnzip::EntryKind::skip },
        { "__MACOSX/Rock/Lead.patch", SafeUnzip::EntryKind::skip },
        { "Rock/..x.patch", SafeUnzip::EntryKind::skip },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SafeUnzip::Classify (c.name, false), c.kind) << c.name;
    // The same name as in the first case, so it is the flag alone that makes it invalid.
    EXPECT_EQ (SafeUnzip::Classify ("Rock/Lead.patch", true), SafeUnzip::EntryKind::invalid);
}

TEST_F (SafeUnzipTest, UnpacksWantedEntriesAndSkipsHiddenOnes)
{
    // A backslash counts as a separator, so the second entry comes out as Rock/Rhythm.patch.
    // Skipped entries neither fail the archive nor appear in the result's files.
    const auto result = Unpack (ZipFixture::Build ({ { "Rock/Lead.patch", "lead" },
                                                      { "Rock\\Rhythm.patch", "rhythm" },
                                                      { "__MACOSX/Rock/._Lead.patch", "junk" },
                                                      { "Rock/.hidden", "h" } }));
    ASSERT_EQ (result.outcome, SafeUnzip::Outcome::unpacked) << result.detail;
    EXPECT_EQ (result.files, juce::StringArray ("Rock/Lead.patch", "Rock/Rhythm.patch"));
    EXPECT_EQ (out.getChildFile ("Rock/Lead.patch").loadFileAsString(), "lead");
    EXPECT_EQ (out.getChildFile ("Rock/Rhythm.patch").loadFileAsString(), "rhythm");
    EXPECT_FALSE (out.getChildFile ("__MACOSX").exists());
    EXPECT_FALSE (out.getChildFile ("Rock/.hidden").exists());
}

TEST_F (SafeUnzipTest, RefusesEscapingEntriesBeforeWritingAnything)
{
    // The harmless entry comes first in each archive. An unpacker that checked names one at a time
    // would have written Lead.patch before it met the bad one, so its absence proves that the
    // names are checked up front.
    const ZipFixture::Entries escapes[] = {
        { { "Rock/Lead.patch", "lead" }, { "../evil.patch", "evil" } },
        { { "Rock/Lead.patch", "lead" }, { "Rock/../../evil.patch", "evil" } },
        { { "Rock/Lead.patch", "lead" }, { "/tmp/evil.patch", "evil" } },
        { { "Rock/Lead.patch", "lead" }, { "..\\evil.patch", "evil" } },
    };
    for (const auto& entries : escapes)
    {
        const auto result = Unpack (ZipFixture::Build (entries));
        EXPECT_EQ (result.outcome, SafeUnzip::Outcome::invalidEntry) << entries.back().first;
        EXPECT_FALSE (out.getChildFile ("Rock/Lead.patch").exists());
        // This is where "../evil.patch" would land, one level above out.
        EXPECT_FALSE (temp.GetChild ("evil.patch").exists());
    }

    // In a zip, a link's content is the path it points to. Index 1 is the second entry, whose name
    // would pass if it were not a link.
    auto linked = ZipFixture::Build ({ { "Rock/Lead.patch", "lead" }, { "Rock/link", "/etc/passwd" } });
    ZipFixture::MarkAsLink (linked, 1);
    EXPECT_EQ (Unpack (linked).outcome, SafeUnzip::Outcome::invalidEntry);
}

TEST_F (SafeUnzipTest, NeverWritesThroughALinkInTheFolder)
{
    const auto outside = temp.GetChild ("outside");
    outside.createDirectory();
    out.createDirectory();
    // The entry's name is harmless here, so the refusal has to come from looking at the folder on
    // disk.
    ASSERT_TRUE (outside.createSymbolicLink (out.getChildFile ("Rock"), false));

    const auto result = Unpack (ZipFixture::Build ({ { "Rock/Lead.patch", "lead" } }));
    EXPECT_EQ (result.outcome, SafeUnzip::Outcome::invalidEntry);
    EXPECT_FALSE (outside.getChildFile ("Lead.patch").exists());
}

TEST_F (SafeUnzipTest, CapsEntryCountAndSizes)
{
    // 1,048,576 zero bytes compress to a small archive, so the cap of 4096 has to apply to the
    // unpacked size and not to the zip's.
    const std::string zeros (1 << 20, '\0');
    SafeUnzip::Limits small;
    small.maxEntryBytes = 4096;
    EXPECT_EQ (Unpack (ZipFixture::Build ({ { "bomb.patch", zeros } }), small).outcome, SafeUnzip::Outcome::tooLarge);
    EXPECT_FALSE (out.getChildFile ("bomb.patch").exists());

    SafeUnzip::Limits total;
    // Each entry of 3000 bytes fits by itself; only their sum of 6000 passes the limit.
    total.maxTotalBytes = 5000;
    EXPECT_EQ (Unpack (ZipFixture::Build ({ { "a.patch", std::string (3000, 'a') }, { "b.patch", std::string (3000, 'b') } }),
                       total).outcome,
               SafeUnzip::Outcome::tooLarge);

    SafeUnzip::Limits few;
    few.maxEntries = 2;
    EXPECT_EQ (Unpack (ZipFixture::Build ({ { "a", "a" }, { "b", "b" }, { "c", "c" } }), few).outcome,
               SafeUnzip::Outcome::tooLarge);
}

TEST_F (SafeUnzipTest, AnEntryLargerThanItClaimsIsCutOff)
{
    auto zip = ZipFixture::Build ({ { "bomb.patch", std::string (1 << 20, 'x') } });
    // The forged header claims 100 bytes for an entry of 1,048,576. A check of the claimed size
    // lets it through, so the bytes have to be counted while they are unpacked, and the part
    // already written may not stay.
    ZipFixture::UnderstateSize (zip, 0, 100);
    const auto result = Unpack (zip);
    EXPECT_EQ (result.outcome, SafeUnzip::Outcome::tooLarge);
    EXPECT_FALSE (out.getChildFile ("bomb.patch").exists());
}

TEST_F (SafeUnzipTest, AFileThatIsNoArchive)
{
    zipFile.replaceWithText ("not a zip");
    EXPECT_EQ (SafeUnzip::Unpack (zipFile, out, {}, {}).outcome, SafeUnzip::Outcome::notAnArchive);
    EXPECT_EQ (SafeUnzip::Unpack (temp.GetChild ("missing.zip"), out, {}, {}).outcome, SafeUnzip::Outcome::notAnArchive);
}

TEST_F (SafeUnzipTest, StopsWhenAskedTo)
{
    ZipFixture::Write (zipFile, ZipFixture::Build ({ { "a.patch", "a" } }));
    // The callback asks to stop from its first call, so even one tiny entry ends as cancelled.
    EXPECT_EQ (SafeUnzip::Unpack (zipFile, out, {}, [] { return true; }).outcome, SafeUnzip::Outcome::cancelled);
}
