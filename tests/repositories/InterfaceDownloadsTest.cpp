/*
 * Drives download commands against a loopback server and checks what reaches the data folder, the
 * owner's message list and the server's request log. Download runs a command on the test thread,
 * so files and messages can be checked as soon as it returns. Repository downloads run in the
 * background instead, and their test pumps messages until they finish. The fixture does not clear
 * the data folder, so the tests that write to it use subfolders of their own.
 */
#include "common/DataFolder.h"
#include "interface/DownloadCommand.h"

#include "tests/repositories/LoopbackHttpServer.h"
#include "tests/repositories/ZipFixture.h"
#include "tests/support/MessagePump.h"
#include "common/Utf8Text.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

namespace
{
    // The size goes along with the pointer because ZIP data contains zero bytes, at which a plain
    // C string would end.
    std::string ToString (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    class InterfaceDownloadsTest : public ::testing::Test
    {
    protected:
        // Runs a download command's work on the calling thread; answers its status text.
        juce::String Download (const std::string& path, const std::string& folder, bool overwrite = false)
        {
            TavrelInterface::DownloadCommand command (server.Address (path).toStdString(), folder, overwrite);
            command.owner = owner.get();
            command.timeoutMs = 2000;
            command.run();
            juce::String status;
            // IsFinished also fills in the status, so it has to come before the return. An empty
            // status does not prove success: failed transfers give one too and are told apart by
            // the message list.
            EXPECT_TRUE (command.IsFinished (status));
            return status;
        }

        // Compares the whole text of an entry, so a message with anything added to it does not
        // count.
        bool Logged (const juce::String& text) const
        {
            for (const auto& entry : owner->GetMessageList())
                if (entry.text == text)
                    return true;
            return false;
        }

        // Declared before the owner and so destroyed after it: the server still answers while the
        // owner shuts down.
        LoopbackHttpServer server;
        std::unique_ptr<TavrelInterface> owner
            = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0,
                                                 "test", SkelmorRackBuilder {});
        juce::File data { TextFromUtf8 (ResolveDataFolder ("")) };
    };
}

TEST_F (InterfaceDownloadsTest, TargetsStayInsideTheDataFolder)
{
    // Only the last part of the URL's path names the file: "x/" and "?v=2" are dropped, and the
    // folder's trailing slash makes no difference.
    EXPECT_EQ (TavrelInterface::DownloadCommand::TargetFor ("https://a.example/x/kit.zip?v=2", "Kits/"),
               data.getChildFile ("Kits/kit.zip"));
    EXPECT_EQ (TavrelInterface::DownloadCommand::TargetFor ("https://a.example/kit.zip", ""), data.getChildFile ("kit.zip"));
    // An empty File means refusal. The first four folders lead out of the data folder
    // ("Kits/../../outside" climbs one level more than it descends); the last three URLs leave "",
    // ".." or "." as the file name.
    for (const auto& [url, folder] : std::initializer_list<std::pair<const char*, const char*>> {
             { "https://a.example/kit.zip", "../outside" },
             { "https://a.example/kit.zip", "Kits/../../outside" },
             { "https://a.example/kit.zip", "/tmp" },
             { "https://a.example/kit.zip", "~/x" },
             { "https://a.example/", "Kits" },
             { "https://a.example/..", "Kits" },
             { "https://a.example/.?x=1", "Kits" } })
        EXPECT_EQ (TavrelInterface::DownloadCommand::TargetFor (url, folder), juce::File()) << url << " " << folder;

    EXPECT_EQ (Download ("/kit.zip", "../outside"), "Prevented from downloading: " + server.Address ("/kit.zip"));
    // The refusal has to come before any contact with the server, not after a fetch.
    EXPECT_TRUE (server.Requests().empty());
}

TEST_F (InterfaceDownloadsTest, FailedAnswersLeaveNothingBehind)
{
    // Four bytes are sent where 100 are declared, and then the connection closes.
    LoopbackHttpServer::Response truncated { 200, "half" };
    truncated.declaredLength = 100;
    server.Serve ("/broken.dat", { 500, "<html>error page</html>" });
    server.Serve ("/short.dat", truncated);

    // Nothing is served at this path, so the server answers 404. That status appears in the
    // message, while a 500 and a short body share the wording without a number.
    EXPECT_EQ (Download ("/missing.dat", "Files"), "");
    EXPECT_TRUE (Logged ("Error downloading (404): " + server.Address ("/missing.dat")));
    EXPECT_EQ (Download ("/broken.dat", "Files"), "");
    EXPECT_TRUE (Logged ("Error downloading: " + server.Address ("/broken.dat")));
    EXPECT_EQ (Download ("/short.dat", "Files"), "");
    EXPECT_TRUE (Logged ("Error downloading: " + server.Address ("/short.dat")));
    // Directories are counted as well, so neither a partial file nor a saved error page may
    // remain.
    EXPECT_EQ (data.getChildFile ("Files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (InterfaceDownloadsTest, AZipIsUnpackedAndNotFetchedAgainWhileUnchanged)
{
    LoopbackHttpServer::Response zip { 200, ToString (ZipFixture::Build ({ { "Kit/a.wav", "a" }, { "b.wav", "b" } })) };
    zip.headers = { { "Last-Modified", "Wed, 01 Dec 2026 10:00:00 GMT" } };
    server.Serve ("/kit.zip", zip);

    EXPECT_EQ (Download ("/kit.zip", "Kits"), "");
    const auto folder = data.getChildFile ("Kits");
    EXPECT_EQ (folder.getChildFile ("Kit/a.wav").loadFileAsString(), "a");
    EXPECT_EQ (folder.getChildFile ("b.wav").loadFileAsString(), "b");
    EXPECT_FALSE (folder.getChildFile ("kit.zip").exists());
    // The header's text is kept exactly as received, to be compared with the server's on the next
    // download.
    EXPECT_EQ (folder.getChildFile ("version.txt").loadFileAsString(), "Wed, 01 Dec 2026 10:00:00 GMT");

    // Marks the unpacked file: a second unpacking would turn it back into "b". The overwrite flag
    // passed next must not force one while Last-Modified is the same.
    folder.getChildFile ("b.wav").replaceWithText ("changed");
    EXPECT_EQ (Download ("/kit.zip", "Kits", true), "");
    EXPECT_TRUE (Logged ("File already downloaded: kit.zip"));
    EXPECT_EQ (folder.getChildFile ("b.wav").loadFileAsString(), "changed");
}

TEST_F (InterfaceDownloadsTest, AHostileZipWritesNothingOutsideAndIsRetried)
{
    // From the Hostile folder, "../../" leads to the parent of the data folder. The good entry
    // comes first, to show that it is not kept when a later one is refused.
    LoopbackHttpServer::Response zip { 200, ToString (ZipFixture::Build ({ { "a.wav", "a" }, { "../../escaped.wav", "x" } })) };
    // With this header sent, a missing version.txt can only come from the failed unpacking.
    zip.headers = { { "Last-Modified", "yesterday" } };
    server.Serve ("/evil.zip", zip);

    Download ("/evil.zip", "Hostile");
    const auto folder = data.getChildFile ("Hostile");
    EXPECT_FALSE (data.getChildFile ("escaped.wav").exists());
    EXPECT_FALSE (data.getParentDirectory().getChildFile ("escaped.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("a.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("evil.zip").exists());
    // A stamp left here would make the next attempt count as already downloaded, although nothing
    // was unpacked.
    EXPECT_FALSE (folder.getChildFile ("version.txt").exists());
}

TEST_F (InterfaceDownloadsTest, OtherFilesAreKeptAsTheyCame)
{
    server.Serve ("/model.nam", { 200, "weights" });
    EXPECT_EQ (Download ("/model.nam", "Models"), "");
    const auto folder = data.getChildFile ("Models");
    EXPECT_EQ (folder.getChildFile ("model.nam").loadFileAsString(), "weights");
    EXPECT_FALSE (folder.getChildFile ("version.txt").exists());
    // Exactly one file also rules out a leftover temporary one.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // An existing file is fetched again only when asked to.
    server.Serve ("/model.nam", { 200, "new weights" });
    // The request count shows that the server was not even asked, which the file's content alone
    // could not.
    const auto requests = server.Requests().size();
    Download ("/model.nam", "Models");
    EXPECT_EQ (server.Requests().size(), requests);
    Download ("/model.nam", "Models", true);
    EXPECT_EQ (folder.getChildFile ("model.nam").loadFileAsString(), "new weights");
}

TEST_F (InterfaceDownloadsTest, RepositoryDownloadsAreOnePerAddress)
{
    // Surrounding spaces and the trailing slash are dropped, and the address of the manifest
    // itself stands for its folder, so both calls mean the same repository.
    const auto first = owner->StartRepositoryDownload ("  " + server.Address ("/repo/").toStdString());
    EXPECT_EQ (first->address, server.Address ("/repo").toStdString());
    const auto again = owner->StartRepositoryDownload (server.Address ("/repo/quorvane.txt").toStdString());
    // The first download may already have ended before the second call, and then a new object is
    // allowed.
    EXPECT_TRUE (again == first || first->finished.load());
    ASSERT_TRUE (PumpMessagesUntil ([&] { return first->finished.load() && again->finished.load(); }, 20000));
    EXPECT_EQ (first->error, "Could not download " + server.Address ("/repo/quorvane.txt") + " (HTTP 404)");
    EXPECT_TRUE (first->info.name.empty());

    // A finished download is not handed out again, so a failed one can be retried.
    const auto retry = owner->StartRepositoryDownload (server.Address ("/repo").toStdString());
    EXPECT_NE (retry, first);
    // The retry may still be running, so the list is read under its lock. One entry means that
    // finished downloads were dropped from it.
    const juce::ScopedLock lock (owner->repositoryDownloadLock);
    EXPECT_EQ (owner->repositoryDownloads.size(), 1u);
}
