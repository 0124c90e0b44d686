/*
 * Exercises repository fetching at two levels: DownloadRepository streams one address into a
 * memory stream under given limits, and FetchPatchRepository reads a manifest, downloads the ZIPs
 * it names and unpacks them into a staging folder among the patches. The loopback server plays the
 * web host and can answer short, slowly or with redirects. Error texts are compared in full, as
 * they show which step stopped the work, so rewording one means changing it here too. After a
 * failed fetch no staging folder may remain.
 */
#include "interface/PatchRepositoryFetch.h"
#include "interface/WebFetch.h"

#include "tests/repositories/LoopbackHttpServer.h"
#include "tests/repositories/ZipFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
    std::string ToString (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Keeps what the download writes and signals its first write.
    class SignallingOutputStream final : public juce::MemoryOutputStream
    {
    public:
        // Only a reference is kept, so the event has to outlive the stream.
        explicit SignallingOutputStream (juce::WaitableEvent& firstWrite) : written (firstWrite) {}

        bool write (const void* data, size_t bytes) override
        {
            // The base class stores the bytes before the signal, so a woken waiter can rely on
            // data having arrived.
            const bool wrote = juce::MemoryOutputStream::write (data, bytes);
            written.signal();
            return wrote;
        }

    private:
        juce::WaitableEvent& written;
    };

    class PatchRepositoryFetchTest : public ::testing::Test
    {
    protected:
        juce::Result Download (const juce::String& address, std::string& body, const RepositoryLimits& limits = {})
        {
            juce::MemoryBlock block;
            juce::Result result = juce::Result::ok();
            {
                // The stream must be gone before the block is read: it grows the block ahead of
                // need and trims it to the written size when it is destroyed. Whatever arrived
                // before a failure is handed back as well.
                juce::MemoryOutputStream out (block, false);
                result = DownloadRepository (juce::URL (address), out, limits);
            }
            body = ToString (block);
            return result;
        }

        // Each call reuses the fixture's result object, so fetched is meaningful only after a call
        // that succeeded.
        juce::Result Fetch (const juce::String& address)
        {
            return FetchPatchRepository (address, patches, fetched);
        }

        // Replaces both answers of an earlier call, which lets one test go through several
        // repositories at the same address.
        void ServeRepository (const std::string& manifest, const juce::MemoryBlock& zip)
        {
            server.Serve ("/repo/quorvane.txt", { 200, manifest });
            server.Serve ("/repo/rock.zip", { 200, ToString (zip) });
        }

        // Anything left in the patches folder besides what a test put there.
        int StagingFolders() const
        {
            return patches.findChildFiles (juce::File::findDirectories, false, ".ryn3-repository-*").size();
        }

        LoopbackHttpServer server;
        // Has to stay above patches, whose initializer uses it.
        TempFolder temp;
        juce::File patches { temp.GetChild ("Patches") };
        FetchedRepository fetched;
    };
}

TEST_F (PatchRepositoryFetchTest, NonSuccessAnswersFailWithTheirStatus)
{
    server.Serve ("/err", { 500, "<html>oops</html>" });
    std::string body;
    EXPECT_EQ (Download (server.Address ("/missing"), body).getErrorMessage(),
               "Could not download " + server.Address ("/missing") + " (HTTP 404)");
    EXPECT_EQ (Download (server.Address ("/err"), body).getErrorMessage(),
               "Could not download " + server.Address ("/err") + " (HTTP 500)");
    // A repository address names a folder, so the manifest's file name is appended, and the error
    // shows the full address.
    EXPECT_EQ (Fetch (server.Address ("/nothing")).getErrorMessage(),
               "Could not download " + server.Address ("/nothing/quorvane.txt") + " (HTTP 404)");
}

TEST_F (PatchRepositoryFetchTest, ShortOrEmptyBodiesAreIncomplete)
{
    // Nine bytes arrive where 100 are declared.
    LoopbackHttpServer::Response truncated { 200, "only half" };
    truncated.declaredLength = 100;
    server.Serve ("/truncated", truncated);
    // The declared length is 0 and is met, yet an empty body still counts as incomplete.
    server.Serve ("/empty", { 200, "" });
    server.Serve ("/whole", { 200, "all of it" });

    std::string body;
    EXPECT_EQ (Download (server.Address ("/truncated"), body).getErrorMessage(),
               "Incomplete download of " + server.Address ("/truncated"));
    EXPECT_EQ (Download (server.Address ("/empty"), body).getErrorMessage(),
               "Incomplete download of " + server.Address ("/empty"));
    ASSERT_TRUE (Download (server.Address ("/whole"), body).wasOk());
    EXPECT_EQ (body, "all of it");
}

TEST_F (PatchRepositoryFetchTest, AStalledTransferTimesOut)
{
    // The whole body would take 200 times 400 ms, or 80 s, and has no declared length. Each pause
    // is shorter than the 1000 ms timeout, yet the transfer has to end as interrupted, well before
    // the body is complete.
    LoopbackHttpServer::Response drip { 200, std::string (200, 'x') };
    drip.declaredLength = -2;
    drip.dripDelayMs = 400;
    server.Serve ("/drip", drip);

    RepositoryLimits limits;
    limits.timeoutMs = 1000;
    std::string body;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ (Download (server.Address ("/drip"), body, limits).getErrorMessage(),
               "Interrupted download of " + server.Address ("/drip"));
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (20));
}

TEST_F (PatchRepositoryFetchTest, AStopRequestEndsABlockedDownload)
{
    // A first stretch the reader takes in whole blocks, then a body that drips for 100 s.
    constexpr size_t atOnce = 1 << 20;
    LoopbackHttpServer::Response drip { 200, std::string (atOnce + 1000, 'x') };
    drip.dripDelayMs = 100;
    drip.dripAfterBytes = atOnce;
    server.Serve ("/drip", drip);

    juce::String error;
    juce::WaitableEvent receiving;
    // Declared after the error and the event, so the pool is destroyed first and its job never
    // outlives what it captured.
    juce::ThreadPool pool (1);
    pool.addJob ([&]
    {
        SignallingOutputStream out (receiving);
        error = DownloadRepository (juce::URL (server.Address ("/drip")), out).getErrorMessage();
    });
    // Once the body is being written the head is in, and the reader is soon blocked on the dripping rest.
    ASSERT_TRUE (receiving.wait (30000));
    const auto started = std::chrono::steady_clock::now();
    // Asks the running job to stop and waits up to 5 s for it. True means that the job has ended,
    // so the error text it wrote can be read from this thread.
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
    // The dripping rest would go on for well over a minute, so a quick end shows that the blocked
    // read was broken off.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (3));
    EXPECT_EQ (error, "Repository download cancelled");
}

TEST_F (PatchRepositoryFetchTest, RedirectsOnlyToAllowedAddresses)
{
    // A relative Location is resolved against the address that sent it, here the loopback server.
    server.Serve ("/moved", { 302, "", { { "Location", "/target" } } });
    server.Serve ("/target", { 200, "arrived" });
    server.Serve ("/away", { 302, "", { { "Location", "http://example.invalid/x" } } });
    // This file exists on Unix systems, so following the redirect would succeed and be noticed.
    server.Serve ("/local", { 302, "", { { "Location", "file:///etc/passwd" } } });

    std::string body;
    ASSERT_TRUE (Download (server.Address ("/moved"), body).wasOk());
    EXPECT_EQ (body, "arrived");
    // The error names the address that was refused, not the one first asked for.
    EXPECT_EQ (Download (server.Address ("/away"), body).getErrorMessage(), "Could not download http://example.invalid/x");
    EXPECT_EQ (Download (server.Address ("/local"), body).getErrorMessage(), "Could not download file:///etc/passwd");
    EXPECT_EQ (Download ("http://example.invalid/x", body).getErrorMessage(), "Could not download http://example.invalid/x");
}

TEST_F (PatchRepositoryFetchTest, RedirectsKeepTheirSchemeAndStayOutOfTheLocalNetwork)
{
    // The same host, but a redirect from http to https changes the scheme.
    server.Serve ("/secure", { 302, "", { { "Location", "https://127.0.0.1:1/x" } } });
    std::string body;
    EXPECT_EQ (Download (server.Address ("/secure"), body).getErrorMessage(), "Could not download https://127.0.0.1:1/x");

    for (const char* host : { "localhost", "127.0.0.1", "127.8.9.10", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                              "192.168.1.1", "169.254.169.254", "100.64.0.1", "0.0.0.0", "[::1]", "::", "fd00::1",
                              "fe80::1", "::ffff:192.168.0.1", "printer.localhost" })
        EXPECT_TRUE (WebFetch::IsLocalNetworkHost (host)) << host;
    for (const char* host : { "example.com", "8.8.8.8", "172.32.0.1", "192.169.0.1", "100.128.0.1", "2001:db8::1",
                              "::ffff:8.8.8.8" })
        EXPECT_FALSE (WebFetch::IsLocalNetworkHost (host)) << host;
}

TEST_F (PatchRepositoryFetchTest, ATricklingServerMeetsTheDeadline)
{
    // At 20 ms a byte the body needs about 2000 s. Data keeps coming, so a limit on silence would
    // not end it; only the deadline on the whole download does.
    LoopbackHttpServer::Response trickle { 200, std::string (100000, 'x') };
    trickle.dripDelayMs = 20;
    server.Serve ("/trickle", trickle);
    RepositoryLimits limits;
    limits.deadlineMs = 500;
    std::string body;
    EXPECT_EQ (Download (server.Address ("/trickle"), body, limits).getErrorMessage(),
               "Download took too long: " + server.Address ("/trickle"));
}

// Caps hold for the repository as a whole: many collections, or collections that are each within their own caps,
// cannot add up to fill the disk.
TEST_F (PatchRepositoryFetchTest, ARepositoryIsCappedAsAWhole)
{
    std::string many = "Loud : Repository {";
    for (int i = 0; i < 1000; ++i)
        many += " C" + std::to_string (i) + " : \"rock.zip\"";
    many += " }";
    const auto zip = ZipFixture::Build ({ { "Lead.patch", std::string (4000, 'l') } });
    ServeRepository (many, zip);
    EXPECT_EQ (Fetch (server.Address ("/repo")).getErrorMessage(), "Too many collections in Loud");
    // The one request is the manifest's: the count is refused before any ZIP is fetched.
    EXPECT_EQ (server.Requests().size(), 1u);

    const std::string two = "Loud : Repository { Rock : \"rock.zip\" Jazz : \"rock.zip\" }";
    // Both collections name the same ZIP, and it counts towards the totals once for each.
    ServeRepository (two, zip);
    RepositoryLimits downloads;
    // Room for one and a half ZIPs: for a ZIP of 200 bytes the cap is 300, so the first passes and
    // the second would bring the total to 400.
    downloads.maxTotalZipBytes = (int64_t) zip.getSize() * 3 / 2;
    EXPECT_EQ (FetchPatchRepository (server.Address ("/repo"), patches, fetched, downloads).getErrorMessage(),
               "Download too large: " + server.Address ("/repo/rock.zip"));

    RepositoryLimits unpacked;
    // Each collection unpacks to 4000 bytes. Rock fits within 6000, and Jazz would make it 8000,
    // so the error names Jazz.
    unpacked.maxTotalUnpackedBytes = 6000;
    EXPECT_EQ (FetchPatchRepository (server.Address ("/repo"), patches, fetched, unpacked).getErrorMessage(),
               "The ZIP for Jazz is too large");
    // Both refusals came after Rock had been accepted, so its files have to be removed too.
    EXPECT_EQ (StagingFolders(), 0);
    // The same repository passes under the default limits, which shows that the lowered caps
    // caused the refusals.
    EXPECT_TRUE (FetchPatchRepository (server.Address ("/repo"), patches, fetched).wasOk());
}

TEST_F (PatchRepositoryFetchTest, DownloadsAreCapped)
{
    server.Serve ("/big", { 200, std::string (100000, 'x') });
    RepositoryLimits limits;
    // Half of the body's 100000 bytes. This cap holds for a single download, unlike the totals for
    // a repository.
    limits.maxZipBytes = 50000;
    std::string body;
    EXPECT_EQ (Download (server.Address ("/big"), body, limits).getErrorMessage(),
               "Download too large: " + server.Address ("/big"));
}

TEST_F (PatchRepositoryFetchTest, FetchesAWebRepositoryIntoAStagingFolder)
{
    // Covers a quoted name with a space, a ZIP address relative to the repository and a complete
    // one. The __MACOSX entry and the dot file have to be left out without failing the fetch.
    ServeRepository ("\"Loud Stuff\" : Repository\n{\n    Rock : \"rock.zip\"\n    Jazz : \"" + server.Address ("/repo/jazz.zip").toStdString()
                         + "\"\n}\n",
                     ZipFixture::Build ({ { "Lead.patch", "lead" }, { "__MACOSX/._Lead.patch", "x" }, { "sub/.x", "y" } }));
    // The extension in capitals still has to count as a patch.
    server.Serve ("/repo/jazz.zip", { 200, ToString (ZipFixture::Build ({ { "Smooth.PATCH", "smooth" } })) });

    const auto result = Fetch (server.Address ("/repo"));
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (fetched.info.name, "Loud Stuff");
    EXPECT_EQ (fetched.info.collection, "Jazz");
    EXPECT_EQ (fetched.info.address, server.Address ("/repo").toStdString());
    EXPECT_EQ (fetched.info.webAddress, fetched.info.address);
    // The target only tells where the repository belongs; the files themselves are still in the
    // staging folder when the fetch returns.
    EXPECT_EQ (fetched.target, patches.getChildFile ("Loud Stuff"));
    EXPECT_TRUE (fetched.staging.getFileName().startsWith (".ryn3-repository-"));
    // The prefix has 17 characters, and 32 more must follow it.
    EXPECT_EQ (fetched.staging.getFileName().length(), 17 + 32);
    EXPECT_EQ (fetched.staging.getChildFile ("Rock/Lead.patch").loadFileAsString(), "lead");
    EXPECT_EQ (fetched.staging.getChildFile ("Jazz/Smooth.PATCH").loadFileAsString(), "smooth");
    EXPECT_FALSE (fetched.staging.getChildFile ("Rock/__MACOSX").exists());
    EXPECT_FALSE (fetched.staging.getChildFile ("Rock/sub/.x").exists());
}

TEST_F (PatchRepositoryFetchTest, FetchesALocalRepository)
{
    // The space in the name checks that a plain path survives being turned into a file URL, which
    // is the form the address is reported in.
    const auto folder = temp.GetChild ("local repo");
    ZipFixture::Write (folder.getChildFile ("rock.zip"), ZipFixture::Build ({ { "Lead.patch", "lead" } }));
    folder.getChildFile ("quorvane.txt").replaceWithText ("Local : Repository { Rock : \"rock.zip\" }");

    const auto result = Fetch (folder.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (fetched.info.address, juce::URL (folder).toString (true).toStdString());
    EXPECT_EQ (fetched.staging.getChildFile ("Rock/Lead.patch").loadFileAsString(), "lead");
}

TEST_F (PatchRepositoryFetchTest, RefusesBadManifestsAndArchives)
{
    const auto lead = ZipFixture::Build ({ { "Lead.patch", "lead" } });
    auto linked = ZipFixture::Build ({ { "Lead.patch", "lead" }, { "link.patch", "/etc/passwd" } });
    // A symbolic link keeps its target as its content. By name link.patch would pass as a patch,
    // so only this mark gives a reason to refuse it.
    ZipFixture::MarkAsLink (linked, 1);
    const juce::String manifestAt = "Invalid patch repository manifest at " + server.Address ("/repo/quorvane.txt");

    struct Case
    {
        std::string manifest;
        juce::MemoryBlock zip;
        juce::String error;
    };
    // Manifests that break the grammar, list no collection or give the repository a name starting
    // with a dot fail as a whole. Later rows fail on one collection: names become folders, so
    // "Rock" and "rock" clash and a slash is refused, and a manifest from the web may not point to
    // file or ftp addresses. Data that is no ZIP at all is reported like an archive without
    // patches.
    const Case cases[] = {
        { "Loud : Repositories { Rock : \"rock.zip\" }", lead, manifestAt },
        { "Loud : Repository { Rock : \"rock.zip\" } trailing", lead, manifestAt },
        { "Loud : Repository { }", lead, manifestAt },
        { "\".Loud\" : Repository { Rock : \"rock.zip\" }", lead, manifestAt },
        { "Loud : Repository { Rock : \"rock.zip\" rock : \"rock.zip\" }", lead, "Invalid collection in Loud" },
        { "Loud : Repository { Rock : { x : \"rock.zip\" } }", lead, "Invalid collection in Loud" },
        { "Loud : Repository { Rock : Zip { x : 1 } }", lead, "Invalid collection in Loud" },
        { "Loud : Repository { \"Ro/ck\" : \"rock.zip\" }", lead, "Invalid collection in Loud" },
        { "Loud : Repository { Rock : \"\" }", lead, "Missing ZIP address for Rock" },
        { "Loud : Repository { Rock : \"file:///tmp/rock.zip\" }", lead, "Invalid ZIP address for Rock" },
        { "Loud : Repository { Rock : \"ftp://example.com/rock.zip\" }", lead, "Invalid ZIP address for Rock" },
        { "Loud : Repository { Rock : \"rock.zip\" }", ZipFixture::Build ({ { "../Lead.patch", "x" } }),
          "Invalid ZIP entry in Rock" },
        { "Loud : Repository { Rock : \"rock.zip\" }", ZipFixture::Build ({ { "/abs.patch", "x" } }),
          "Invalid ZIP entry in Rock" },
        { "Loud : Repository { Rock : \"rock.zip\" }", linked, "Invalid ZIP entry in Rock" },
        { "Loud : Repository { Rock : \"rock.zip\" }", ZipFixture::Build ({ { "readme.txt", "x" } }),
          "No patches in the ZIP for Rock" },
        { "Loud : Repository { Rock : \"rock.zip\" }", juce::MemoryBlock ("not a zip", 9), "No patches in the ZIP for Rock" },
    };
    for (const auto& c : cases)
    {
        ServeRepository (c.manifest, c.zip);
        EXPECT_EQ (Fetch (server.Address ("/repo")).getErrorMessage(), c.error) << c.manifest;
        // Checked in each round, so a leftover folder is reported with the manifest that caused
        // it.
        EXPECT_EQ (StagingFolders(), 0) << c.manifest;
        EXPECT_FALSE (temp.GetChild ("Lead.patch").exists());
    }

    // Empty, blank and containing a quote: all three are turned down with the same prompt rather
    // than a download error.
    for (const char* address : { "", "   ", "a\"b" })
        EXPECT_EQ (Fetch (address).getErrorMessage(), "Enter a patch repository address");
}
