#include "modules/scripting/WebSocketServer.h"
#include "tests/scripting/WebSocketTestClient.h"

#include <gtest/gtest.h>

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
              server (port, false, [this] (const std::string& line) {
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
    WebSocketServer server (ntohs (address.sin_port), false, [&log] (const std::string& line) { log.push_back (line); });
    EXPECT_FALSE (server.HasEndpoint());
    EXPECT_FALSE (log.empty());
    EXPECT_FALSE (server.Run());
    server.Stop();
    server.SendToAll ("nothing");
    ::close (taken);
}
