#include "modules/scripting/WebSocketServer.h"
#include "tests/scripting/RawWebSocketClient.h"
#include "tests/scripting/WebSocketTestClient.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // A server on a free port, its loop on a thread of its own, its log kept.
    struct RunningServer
    {
        RunningServer()
            : port (FreeLoopbackPort()),
              server (port, false, WebSocketServer::SessionToken(), [this] (const std::string& line) {
                  const std::scoped_lock guard (logLock);
                  log.push_back (line);
                  logged.notify_all();
              })
        {
            result = std::async (std::launch::async, [this] { return server.Run(); });
        }

        ~RunningServer()
        {
            server.Stop();
        }

        // Waits until n texts are queued, then takes them all.
        std::vector<std::string> Take (size_t n)
        {
            std::vector<std::string> texts;
            std::string text;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (texts.size() < n && std::chrono::steady_clock::now() < until)
            {
                if (server.incoming.Pop (text))
                    texts.push_back (text);
                else
                    std::this_thread::yield();
            }
            while (server.incoming.Pop (text))
                texts.push_back (text);
            return texts;
        }

        // Waits until the loop has opened n connections in all. The loop logs an opening once it has taken the
        // connection in, so a text sent after that reaches all n.
        bool Opened (size_t n)
        {
            std::unique_lock guard (logLock);
            return logged.wait_for (guard, std::chrono::seconds (60), [&] {
                return (size_t) std::count_if (log.begin(), log.end(), [] (const std::string& line) {
                           return line.rfind ("on_open called", 0) == 0;
                       }) >= n;
            });
        }

        bool Finished (std::chrono::seconds within = std::chrono::seconds (60))
        {
            return result.wait_for (within) == std::future_status::ready;
        }

        int32_t port;
        std::mutex logLock;
        std::condition_variable logged;
        std::vector<std::string> log;
        WebSocketServer server;
        std::future<bool> result;
    };
}

TEST (WebSocketServer, QueuesEveryTextButTheExactStopWordAndKeepsServingOpenConnections)
{
    RunningServer running;
    WebSocketTestClient first (running.port);
    ASSERT_TRUE (first.IsOpen());
    first.Send ("a=0.5");
    first.Send ("");
    first.Send ("stop-listening ");
    first.Send ("Stop-listening");
    first.Send ("stop-listening");
    first.Send ("last");
    EXPECT_EQ (running.Take (5), (std::vector<std::string> { "a=0.5", "", "stop-listening ", "Stop-listening", "last" }));

    // No new connection is admitted, the open one still receives.
    WebSocketTestClient late (running.port);
    EXPECT_FALSE (late.IsOpen());
    ASSERT_TRUE (running.Opened (1));
    running.server.SendToAll ("notes");
    EXPECT_EQ (first.WaitForMessages (1), (std::vector<std::string> { "notes" }));
    EXPECT_FALSE (running.Finished (std::chrono::seconds (0)));

    // With the last connection gone the loop has nothing left and ends normally.
    first.Close();
    ASSERT_TRUE (running.Finished());
    EXPECT_TRUE (running.result.get());
}

TEST (WebSocketServer, ASecondStopWordEndsTheLoopAsAFailure)
{
    RunningServer running;
    WebSocketTestClient client (running.port);
    ASSERT_TRUE (client.IsOpen());
    client.Send ("stop-listening");
    client.Send ("stop-listening");
    ASSERT_TRUE (running.Finished());
    EXPECT_FALSE (running.result.get());
}

TEST (WebSocketServer, ThreeClientsGetOneCopyEachAndStopClosesThemAsGoingAway)
{
    RunningServer running;
    WebSocketTestClient a (running.port), b (running.port, "null"), c (running.port, "", "::1");
    ASSERT_TRUE (a.IsOpen());
    ASSERT_TRUE (b.IsOpen());
    const bool ipv6 = c.IsOpen();
    std::vector<WebSocketTestClient*> clients { &a, &b };
    if (ipv6)
        clients.push_back (&c);
    ASSERT_TRUE (running.Opened (clients.size()));
    running.server.SendToAll ("40, 3, 250\n0\n0\n");
    running.server.SendToAll ("second");
    running.server.SendToAll ("third");
    for (auto* client : clients)
        EXPECT_EQ (client->WaitForMessages (3), (std::vector<std::string> { "40, 3, 250\n0\n0\n", "second", "third" }));

    running.server.Stop();
    running.server.Stop();
    for (auto* client : clients)
    {
        ASSERT_TRUE (client->WaitForClose());
        EXPECT_EQ (client->CloseCode(), 1001);
        EXPECT_EQ (client->CloseReason(), "");
    }
    ASSERT_TRUE (running.Finished());
    EXPECT_TRUE (running.result.get());
}

TEST (WebSocketServer, TenThousandUnreadTextsLeaveTheNewest9999)
{
    RunningServer running;
    WebSocketTestClient client (running.port);
    ASSERT_TRUE (client.IsOpen());
    for (int i = 1; i <= 10000; ++i)
        client.Send (std::to_string (i));
    // Texts of one connection are handled in order: once a second stop word has ended the loop, all 10,000 were
    // queued.
    client.Send ("stop-listening");
    client.Send ("stop-listening");
    ASSERT_TRUE (running.Finished());

    std::vector<std::string> texts;
    std::string text;
    while (running.server.incoming.Pop (text))
        texts.push_back (text);
    ASSERT_EQ (texts.size(), 9999u);
    EXPECT_EQ (texts.front(), "2");
    EXPECT_EQ (texts.back(), "10000");
}

TEST (WebSocketServer, RefusesForeignPagesAndOversizedFrames)
{
    RunningServer running;
    WebSocketTestClient foreign (running.port, "https://example.com");
    EXPECT_FALSE (foreign.IsOpen());

    WebSocketTestClient local (running.port, "http://localhost:3000");
    ASSERT_TRUE (local.IsOpen());
    local.Send (std::string (1 << 20, 'x'));
    ASSERT_TRUE (local.WaitForClose());
    EXPECT_EQ (local.CloseCode(), 1009);
    std::string text;
    EXPECT_FALSE (running.server.incoming.Pop (text));
}

// A page opened from a file says "null" like any other page on this computer; without the session's token in its
// address a client is refused whatever its origin, with it a page of this computer gets in.
TEST (WebSocketServer, OnlyClientsCarryingTheTokenGetIn)
{
    RunningServer running;
    const std::string token = WebSocketServer::SessionToken();
    ASSERT_EQ (token.size(), 32u);
    for (const char* origin : { "null", "file://", "http://localhost:3000" })
        for (const std::string& resource : { std::string ("/"), std::string ("/?token="), "/?token=" + token.substr (1),
                                             "/?token=" + token + "0", "/" + token, "/?tok=" + token })
        {
            RawWebSocketClient client (running.port, resource, origin);
            EXPECT_GE (client.Status(), 400) << origin << " " << resource;
        }
    RawWebSocketClient page (running.port, "/?a=1&token=" + token, "null");
    ASSERT_EQ (page.Status(), 101);
    ASSERT_TRUE (running.Opened (1));
    page.SendText ("a=0.5");
    EXPECT_EQ (running.Take (1), (std::vector<std::string> { "a=0.5" }));
    running.server.SendToAll ("notes");
    EXPECT_EQ (page.ReadText(), "notes");
    // The token does not let a foreign page in.
    RawWebSocketClient foreign (running.port, "/?token=" + token, "https://example.com");
    EXPECT_GE (foreign.Status(), 400);
}

TEST (WebSocketServer, TheTokenIsAQueryParameterOfItsOwn)
{
    struct Case
    {
        const char* resource;
        bool carries;
    };
    for (const Case& c : { Case { "/?token=abc", true }, { "/page?x=1&token=abc&y=2", true }, { "/?token=abc#frag", true },
                           { "/?token=abcd", false }, { "/?token=ab", false }, { "/?xtoken=abc", false },
                           { "/token=abc", false }, { "/?token=ABC", false }, { "", false }, { "/?token=", false } })
        EXPECT_EQ (WebSocketServer::CarriesToken (c.resource, "abc"), c.carries) << c.resource;
    EXPECT_FALSE (WebSocketServer::CarriesToken ("/?token=", ""));
}

namespace
{
    // Resident memory of this process, in bytes.
    size_t ResidentBytes()
    {
        long pages = 0, resident = 0;
        if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (statm);
        }
        return (size_t) resident * (size_t) sysconf (_SC_PAGESIZE);
    }
}

// A local flood of the longest texts while the script does not read: the waiting texts keep to their bytes, the oldest
// are dropped and counted, and the newest are there to be read.
TEST (WebSocketServer, AFloodKeepsToTheQueuesBytes)
{
    constexpr int count = 2000;
    RunningServer running;
    RawWebSocketClient client (running.port, WebSocketTestClient::PageResource());
    ASSERT_EQ (client.Status(), 101);
    const size_t before = ResidentBytes();
    for (int i = 0; i < count; ++i)
    {
        std::string text = std::to_string (i) + " ";
        text.resize (WebSocketServer::maxMessageBytes, 'x');
        ASSERT_TRUE (client.SendText (text));
    }
    // Texts of one connection are handled in order: once a second stop word has ended the loop, all were queued.
    client.SendText ("stop-listening");
    client.SendText ("stop-listening");
    ASSERT_TRUE (running.Finished());
#if ! defined(QUORVANE_ADDRESS_SANITIZER) && ! defined(QUORVANE_THREAD_SANITIZER)
    // The sanitizers keep freed memory aside; the 125 MiB sent would otherwise all be held.
    EXPECT_LT (ResidentBytes(), before + 48 * 1024 * 1024) << "before " << before;
#else
    (void) before;
#endif
    std::vector<std::string> texts;
    std::string text;
    while (running.server.incoming.Pop (text))
        texts.push_back (text);
    ASSERT_FALSE (texts.empty());
    EXPECT_LE (texts.size() * WebSocketServer::maxMessageBytes, WebSocketServer::incomingBytes);
    EXPECT_EQ (texts.back().substr (0, 5), std::to_string (count - 1) + " ");
    EXPECT_EQ (running.server.incoming.Dropped() + texts.size(), (size_t) count);
}

// The audio thread's stop (its script failed): the loop closes every connection as going away and ends.
TEST (WebSocketServer, AStopFromTheAudioThreadClosesTheLink)
{
    RunningServer running;
    WebSocketTestClient page (running.port);
    ASSERT_TRUE (page.IsOpen());
    running.server.StopSoon();
    ASSERT_TRUE (page.WaitForClose());
    EXPECT_EQ (page.CloseCode(), 1001);
    ASSERT_TRUE (running.Finished());
    EXPECT_TRUE (running.result.get());
    WebSocketTestClient late (running.port);
    EXPECT_FALSE (late.IsOpen());
}

TEST (WebSocketServer, LocalOrigins)
{
    struct Case
    {
        const char* origin;
        bool local;
    };
    for (const Case& c : { Case { "", true }, { "null", true }, { "file://", true }, { "FILE:///home/a.html", true },
                           { "http://localhost", true }, { "https://localhost:8443", true }, { "http://127.0.0.1:80", true },
                           { "http://[::1]:8080", true }, { "HTTP://LocalHost", true }, { "http://localhost.evil.com", false },
                           { "http://localhost:", false }, { "http://localhost:80/x", false },
                           { "http://127.0.0.1.nip.io", false }, { "https://example.com", false }, { "Null", false },
                           { "http://[::1", false }, { "ws://localhost", false }, { "http://localhost:123456", false } })
        EXPECT_EQ (WebSocketServer::IsLocalOrigin (c.origin), c.local) << c.origin;
}

TEST (WebSocketServer, ATakenPortLeavesAServerThatCannotRun)
{
    const int taken = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ASSERT_EQ (::bind (taken, (sockaddr*) &address, sizeof (address)), 0);
    ASSERT_EQ (::listen (taken, 1), 0);
    ::getsockname (taken, (sockaddr*) &address, &length);

    std::vector<std::string> log;
    WebSocketServer server (ntohs (address.sin_port), false, WebSocketServer::SessionToken(),
                            [&log] (const std::string& line) { log.push_back (line); });
    EXPECT_FALSE (server.HasEndpoint());
    EXPECT_FALSE (log.empty());
    EXPECT_FALSE (server.Run());
    server.Stop();
    server.SendToAll ("nothing");
    ::close (taken);
}
