/*
 * Drives a script module that exchanges texts with a browser page over a WebSocket, from the
 * writing of a single text up to a client on a loopback port. PageModule keeps the block's input
 * in ProcessNotes and sends it beside the output in Process, so within a block ProcessNotes has to
 * come first. LinkModuleAPI supplies the timing record from which the beat is read, and collects
 * log lines and user messages under a lock, because a test may wait for them while another thread
 * reports. The tests go from the text's format, through a live connection, to the cases where no
 * server starts.
 */
#include "rack_api/EngineTimingRecord.h"
#include "modules/scripting/WebSocketModule.h"
#include "tests/scripting/WebSocketTestClient.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
    class LinkModuleAPI final : public CabledModuleAPI
    {
    public:
        LinkModuleAPI() : CabledModuleAPI (5) {}

        void Log (const std::string& text, bool) override
        {
            const std::scoped_lock guard (lock);
            log.push_back (text);
        }
        void ShowMessage (const std::string& text) override
        {
            const std::scoped_lock guard (lock);
            messages.push_back (text);
            shown.notify_all();
        }
        // The module sees the timing record through this address, so a beatClock stored by a test
        // turns up in the texts: 3.25 is sent as "3, 250".
        const int32_t* GetBlockCounterAddress() override { return reinterpret_cast<const int32_t*> (&timing); }

        bool Logged (const std::string& text)
        {
            const std::scoped_lock guard (lock);
            return std::find (log.begin(), log.end(), text) != log.end();
        }
        // Waits for a message to the user.
        bool Shown (const std::string& text)
        {
            std::unique_lock guard (lock);
            // The condition is tested before the first wait, so a message that came before this
            // call counts too. After 60 seconds the answer is false and the test fails instead of
            // hanging.
            return shown.wait_for (guard, std::chrono::seconds (60), [&] {
                return std::find (messages.begin(), messages.end(), text) != messages.end();
            });
        }

        EngineTimingRecord timing;
        std::mutex lock;
        std::condition_variable shown;
        std::vector<std::string> log;
        std::vector<std::string> messages;
    };

    // The smallest script module: the block's input is what the page is told about beside the output.
    class PageModule final : public WebSocketModule
    {
    public:
        PageModule (ModuleAPI& moduleApi, const std::string& script, int32_t port)
            : WebSocketModule (moduleApi, "*.lua", "Select a script", 1, port)
        {
            // The page has to be looked for first: without one, StartServer leaves the module with
            // no server.
            FindPage (script);
            StartServer();
        }
        // Stops the server while input and the rest of this class still exist. A test may have
        // called Shutdown already, so it has to bear a second call.
        ~PageModule() override { Shutdown(); }

        void LoadFile (const std::string&) override {}
        SkelmorFrame* ProcessNotes (SkelmorFrame* in) override
        {
            // Copied, not pointed to, because a later module may change the frame before Process
            // runs. The copy happens on the audio thread and so must not allocate.
            input = *in;
            return in;
        }
        SkelmorFrame* Process (AudioBlock*, SkelmorFrame* frame, bool*) override
        {
            SendBrowserText (input, *frame);
            return frame;
        }

        SkelmorFrame input;
    };

    // The three measured values go in through PushHistory, which keeps each history's head in step
    // with its newest entry.
    SkelmorFrame::Voice MakeVoice (int32_t nid, int32_t age, int32_t string, int32_t key, float pitch, float pressure,
                                   float brightness)
    {
        SkelmorFrame::Voice voice;
        voice.nid = nid;
        voice.age = age;
        voice.string = string;
        voice.key = key;
        PushHistory (voice.pitch, voice.pitchHead, pitch);
        PushHistory (voice.pressure, voice.pressureHead, pressure);
        PushHistory (voice.brightness, voice.brightnessHead, brightness);
        return voice;
    }

    std::string Text (int32_t counter, double position, const SkelmorFrame& in, const SkelmorFrame& out)
    {
        // A returned length of 0 becomes an empty string, which the tests read as "nothing to
        // send".
        std::array<char, WebSocketModule::maxTextBytes> buffer {};
        return std::string (buffer.data(),
                            WebSocketModule::WriteBrowserText (buffer.data(), buffer.size(), counter, position, in, out));
    }

    // The page lies beside the script under the same name with the ending html; that pairing is
    // what makes the module start a server.
    std::string WriteScriptWithPage (TempFolder& folder)
    {
        const auto script = folder.GetFolder().getChildFile ("Link.lua");
        script.replaceWithText ("-- script\n");
        script.withFileExtension ("html").replaceWithText ("<html></html>\n");
        return script.getFullPathName().toStdString();
    }
}

TEST (WebSocketModule, TheTextCarriesPositionAndBothFramesAsDecimals)
{
    SkelmorFrame one;
    one.count = 1;
    one.voices[0] = MakeVoice (1012, 7, 2, 64, 64.12f, 35.6f, 0.42f);
    SkelmorFrame empty;
    SkelmorFrame flat, sharp, soft;
    flat.count = sharp.count = soft.count = 1;
    // Either side of a rounding edge: 63.994 is 0.6 hundredths below key 64 and gives -1, while
    // 63.996 is 0.4 below and gives a plain 0, not "-0".
    flat.voices[0] = MakeVoice (1, 1, -1, 64, 63.994f, 0.2f, 0.0f);
    sharp.voices[0] = MakeVoice (1, 1, -1, 64, 63.996f, 0.2f, 0.0f);
    soft.voices[0] = MakeVoice (9, 3, 5, 40, 40.0f, 1.49f, 1.0f);

    struct Case
    {
        int32_t counter;
        double position;
        const SkelmorFrame* in;
        const SkelmorFrame* out;
        const char* text;
    };
    // First line: counter, whole beats, thousandths. Then, for each frame, its count and one line
    // a voice, ending in pitch above the key in hundredths, pressure, and brightness in
    // hundredths: 64.12, 35.6 and 0.42 give 12, 36, 42. A pressure of 0.2 gives 1, not 0. Beats
    // are cut toward zero and the rest rounded without a carry, so -0.5 is "0, -500" and 7.9996 is
    // "7, 1000".
    for (const Case& c : { Case { 40, 3.25, &one, &one, "40, 3, 250\n1\n1012, 7, 2, 64, 12, 36, 42\n1\n1012, 7, 2, 64, 12, 36, 42\n" },
                           { 10, -0.5, &empty, &empty, "10, 0, -500\n0\n0\n" },
                           { 20, 0.0, &flat, &sharp, "20, 0, 0\n1\n1, 1, -1, 64, -1, 1, 0\n1\n1, 1, -1, 64, 0, 1, 0\n" },
                           { 30, 7.9996, &soft, &empty, "30, 7, 1000\n1\n9, 3, 5, 40, 0, 1, 100\n0\n" } })
        EXPECT_EQ (Text (c.counter, c.position, *c.in, *c.out), c.text);

    // A frame whose notes hold no finite pitch sends nothing rather than a wrong number.
    SkelmorFrame broken = one;
    PushHistory (broken.voices[0].pitch, broken.voices[0].pitchHead, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (Text (50, 0.0, broken, empty), "");

    // Sixteen voices each side of the widest numbers fit the buffer.
    SkelmorFrame full;
    full.count = SkelmorFrame::voiceCapacity;
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus sign is applied.
    for (auto& voice : full.voices)
        voice = MakeVoice (-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 1.0e30f, 1.0e30f, -1.0e30f);
    EXPECT_NE (Text (-2147483647 - 1, -1.0e15, full, full), "");
}

TEST (WebSocketModule, APageBesideTheScriptGetsEveryTenthBlockAndItsTextsWaitForTheScript)
{
    TempFolder folder;
    LinkModuleAPI api;
    const int32_t port = FreeLoopbackPort();
    api.timing.beatClock.store (3.25);
    PageModule module (api, WriteScriptWithPage (folder), port);
    ASSERT_NE (module.GetServer(), nullptr);
    EXPECT_TRUE (api.Logged ("Websocket established at port: " + std::to_string (port)));
    for (int32_t parameter = 1; parameter <= 4; ++parameter)
    {
        EXPECT_FLOAT_EQ (module.GetParameterValue (parameter, false), 0.5f);
        EXPECT_EQ (api.states[(size_t) parameter], 2);
    }

    WebSocketTestClient page (port, "file://");
    ASSERT_TRUE (page.IsOpen());
    page.Send ("transpose=12");
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    // The text arrives on the server's side at its own time, so the test polls. It stays in the
    // queue until taken, as it would for a script.
    while (! module.GetServer()->incoming.Pop (text) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ (text, "transpose=12");

    SkelmorFrame frame;
    frame.count = 1;
    frame.voices[0] = MakeVoice (1012, 7, 2, 64, 64.12f, 35.6f, 0.42f);
    module.ObserveFrame (&frame);
    AudioBlock* noAudio = nullptr;
    {
        // Counts allocations over the blocks alone; the scope ends before the client's strings are
        // gathered.
        AudioThreadAllocations::ScopedAudioThread audio;
        AudioThreadAllocations::Reset();
        // The inner call runs first, so Process finds this block's input stored. Thirty blocks at
        // one text in ten give the counters 10, 20 and 30.
        for (int block = 0; block < 30; ++block)
            module.Process (noAudio, module.ProcessNotes (&frame), nullptr);
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    }
    const auto texts = page.WaitForMessages (3);
    ASSERT_EQ (texts.size(), 3u);
    EXPECT_EQ (texts[0], "10, 3, 250\n1\n1012, 7, 2, 64, 12, 36, 42\n1\n1012, 7, 2, 64, 12, 36, 42\n");
    EXPECT_EQ (texts[1].substr (0, 3), "20,");
    EXPECT_EQ (texts[2].substr (0, 3), "30,");

    module.Shutdown();
    ASSERT_TRUE (page.WaitForClose());
    // 1001 is the WebSocket protocol's "going away" code, so the page can tell an orderly end from
    // a lost connection.
    EXPECT_EQ (page.CloseCode(), 1001);
}

TEST (WebSocketModule, WithoutAPageThereIsNoServerAndATakenPortIsReported)
{
    TempFolder folder;
    LinkModuleAPI api;
    const auto lonely = folder.GetFolder().getChildFile ("Lonely.lua");
    lonely.replaceWithText ("-- script\n");
    PageModule plain (api, lonely.getFullPathName().toStdString(), FreeLoopbackPort());
    EXPECT_EQ (plain.GetServer(), nullptr);
    EXPECT_EQ (plain.GetHtmlPath(), "");

    // Bound to port 0, so the system picks a free one, which getsockname then reads back.
    // Listening on it keeps it taken.
    const int taken = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ASSERT_EQ (::bind (taken, (sockaddr*) &address, sizeof (address)), 0);
    ASSERT_EQ (::listen (taken, 1), 0);
    ::getsockname (taken, (sockaddr*) &address, &length);
    const int32_t port = ntohs (address.sin_port);
    {
        // The inner scope ends the module before the socket closes, so the port is taken for the
        // module's whole life. Waiting for the message first means the outcome is known when the
        // log is searched for the success line.
        PageModule blocked (api, WriteScriptWithPage (folder), port);
        EXPECT_TRUE (api.Shown ("Websocket could not be started."));
        EXPECT_FALSE (api.Logged ("Websocket established at port: " + std::to_string (port)));
    }
    ::close (taken);
}
