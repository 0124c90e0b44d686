#include "bench/support/HopTimer.h"
#include "modules/scripting/WebSocketModule.h"
#include "modules/scripting/WebSocketServer.h"
#include "tests/scripting/WebSocketTestClient.h"

#include <array>
#include <future>
#include <string_view>

// The audio thread's share of the browser link on a sending block: the text of two frames of eight voices built in
// the module's buffer and handed to the I/O loop, with three pages connected. Each hop waits, untimed, until the
// pages have the text, so every hop hands over into a ring the loop has emptied.
static void BuildAndHandOverWithThreePages (benchmark::State& state)
{
    const int32_t port = FreeLoopbackPort();
    WebSocketServer server (port, false, WebSocketServer::SessionToken());
    auto loop = std::async (std::launch::async, [&server] { return server.Run(); });
    WebSocketTestClient a (port), b (port), c (port);

    SkelmorFrame frame;
    frame.count = 8;
    for (int32_t v = 0; v < frame.count; ++v)
        InitVoice (frame.voices[v], 1001 + v, 40 + 5 * v, false, v % 6, 40.1f + 5.0f * (float) v, 60.0f, 0.5f);

    std::array<char, WebSocketModule::maxTextBytes> text {};
    size_t sent = 0;
    // The pages connect on the I/O thread: until they are counted the hand-over does nothing.
    while (a.Messages().empty() || b.Messages().empty() || c.Messages().empty())
    {
        server.SendToAll ("warm-up");
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    sent = a.Messages().size();

    HopTimer timer;
    int32_t counter = 0;
    for (auto _ : state)
    {
        counter += WebSocketModule::sendPeriod;
        timer.Time ([&] {
            const size_t length = WebSocketModule::WriteBrowserText (text.data(), text.size(), counter, 12.5, frame, frame);
            server.SendToAll (std::string_view (text.data(), length));
        });
        state.PauseTiming();
        ++sent;
        a.WaitForMessages (sent);
        b.WaitForMessages (sent);
        c.WaitForMessages (sent);
        state.ResumeTiming();
    }
    timer.Report (state);
    server.Stop();
    loop.wait();
}
BENCHMARK (BuildAndHandOverWithThreePages)->Iterations (2000);
