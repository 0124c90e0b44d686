/*
 * Tests the network tracker module end to end: real datagrams go over the local interface to its
 * port, a reception thread hands them over, and Process decodes them into audio and voices. The
 * fixture plays the host's part with a recording API, a recording render loop and one shared block
 * and frame. Because arrival is asynchronous, tests run blocks until an expected state appears
 * instead of counting on the first one. The later tests set the audio, reception, sending and
 * drawing threads against each other.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tests/tracker_modules/HeldUdpPort.h"
#include "tests/tracker_modules/QuilletDatagrams.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"
#include "trackers/modules/QuilletModule.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
    // Knob textures that also keep the label boxes drawn into them.
    class LabelTexture : public KnobTexture
    {
    public:
        // Stored in the same list as the other recorded calls, so Find ("DrawLabel") works just as
        // it does for "DrawText".
        void DrawLabel (const char* text) override { calls.push_back ({ "DrawLabel", {}, text }); }
    };

    class QuilletTestAPI : public TavrelTestAPI
    {
    public:
        // Every texture made through this API is a LabelTexture, which is what makes the static
        // casts in the fixture valid. Holding them by pointer keeps their addresses fixed while
        // the vector grows.
        Texture* CreateTexture (int) override
        {
            labels.push_back (std::make_unique<LabelTexture>());
            return labels.back().get();
        }
        // As the interface does: clamped to 0..1 into the knob's source.
        ModulationSource* SetParameterValue (int, int parameter, float value) override
        {
            StoreModulationValue (sources[parameter], std::clamp (value, 0.0f, 1.0f));
            return &sources[parameter];
        }
        // Any other key reads as empty, and so does the sender until a test sets it.
        std::string GetSetting (const std::string& key) override { return key == QuilletModule::senderSetting ? sender : ""; }
        std::vector<std::unique_ptr<LabelTexture>> labels;
        std::string sender;
    };

    struct Fixture : ::testing::Test
    {
        // The module uses the fixture's api and loop, so it must not outlive them; a local in the
        // test body is destroyed first.
        std::unique_ptr<QuilletModule> Make (int32_t port = 0)
        {
            auto made = std::make_unique<QuilletModule> (api, port);
            made->renderLoop = &loop;
            return made;
        }

        // A failed ASSERT in here returns from Send only. The calling test carries on with the
        // failure recorded.
        void Send (const QuilletModule& module, const std::vector<uint8_t>& datagram)
        {
            ASSERT_TRUE (module.IsConnected());
            ASSERT_EQ (sender.write ("127.0.0.1", module.GetBoundPort(), datagram.data(), (int) datagram.size()),
                       (int) datagram.size());
        }

        // A stereo block of the host's input at 0.7.
        static void HostInput (AudioBlock& block)
        {
            // A constant 0.7 can be told from both silence and the network samples, so a test can
            // see whether Process replaced the block. Asking for the stereo plane each time also
            // undoes a mono layout left by an earlier block.
            StereoBuffer* plane = block.GetStereo();
            std::fill (std::begin (plane->left), std::end (plane->left), 0.7f);
            std::fill (std::begin (plane->right), std::end (plane->right), 0.7f);
        }

        // Runs blocks of host input until the check holds after one, for at most half a minute of waiting.
        template <typename Check>
        bool RunUntil (QuilletModule& module, Check check)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (std::chrono::steady_clock::now() < end)
            {
                // The block is refilled before every pass because Process overwrites it. The check
                // sees each block once, so it can also remember something that holds for a single
                // block.
                HostInput (block);
                SkelmorFrame* out = module.Process (&block, &incoming, nullptr);
                if (check (*out))
                    return true;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return false;
        }

        void Render (QuilletModule& module, float x, float y, bool click)
        {
            // Layer 0 is emptied first so that Queued reports the sprites of this one drawing.
            // Tests pass -1 for both coordinates to keep the mouse off the panel.
            loop.layers[0].clear();
            MouseState mouse;
            mouse.x = x;
            mouse.y = y;
            mouse.clicked = click ? 1 : 0;
            module.Render (panel, mouse, loop);
        }

        static std::string LastText (Texture* texture)
        {
            // An empty string means that no text was drawn; otherwise the latest text counts,
            // since the texture keeps its earlier calls too.
            const auto texts = static_cast<LabelTexture*> (texture)->Find ("DrawText");
            return texts.empty() ? std::string() : texts.back()->text;
        }

        bool Queued (const Texture* texture) const
        {
            return std::any_of (loop.layers[0].begin(), loop.layers[0].end(),
                                [texture] (const auto& sprite) { return sprite.texture == texture; });
        }

        static bool ShowsLabel (Texture* texture, const std::string& text)
        {
            const auto* recorded = static_cast<LabelTexture*> (texture);
            return ! recorded->Find ("DrawLabel").empty() && recorded->Find ("DrawLabel").back()->text == text;
        }

        QuilletTestAPI api;
        ViewRecordingComponent loop;
        juce::DatagramSocket sender;
        AudioBlock block { AudioBlock::none, 128 };
        SkelmorFrame incoming;
        const Sprite panel { 0.0f, 0.0f, 200.0f, 400.0f };
    };
}

TEST_F (Fixture, ConstructionSetsTheInstrumentAndKnobDefaults)
{
    // The expected values fit (gain + 20) / 40: a gain of 30 gives 1.25, which the test API clamps
    // to 1, and -5 gives 15 / 40 = 0.375.
    api.inputGain = 30.0f;
    api.inputGate = 0.25f;
    auto module = Make();
    EXPECT_EQ (api.instrument, 100);
    EXPECT_EQ (api.GetParameterValue (0, 1, false), 1.0f);
    EXPECT_EQ (api.GetParameterValue (0, 2, false), 1.0f);
    EXPECT_EQ (api.GetParameterValue (0, 6, false), 0.25f);
    EXPECT_EQ (module->GetPanelSize (0, 1).width, 2.0f);
    EXPECT_EQ (module->GetPanelSize (0, 1).colour, 0xff000000u);

    api.inputGain = -5.0f;
    // A second module is needed because the knob defaults are set during construction.
    auto second = Make();
    EXPECT_EQ (api.GetParameterValue (0, 2, false), 15.0f / 40.0f);
}

TEST_F (Fixture, NotesAndAudioFromTheNetworkReplaceWhatTheHostPlays)
{
    auto module = Make();
    ASSERT_TRUE (module->IsConnected());
    // The step time must be carried over into the outgoing frame while voice 9 must not, so both
    // are given recognisable values.
    incoming.msPerStep = 2.5f;
    incoming.count = 1;
    incoming.voices[0].nid = 9;

    // Before any audio arrives the host's input is silenced, and the incoming voices are not passed on.
    HostInput (block);
    SkelmorFrame* out = module->Process (&block, &incoming, nullptr);
    EXPECT_EQ (out->count, 0);
    EXPECT_EQ (out->msPerStep, 2.5f);
    EXPECT_EQ (block.layout, AudioBlock::stereo);
    EXPECT_EQ (block.stereoPlane->left[10], 0.0f);

    // The ramp makes sample 10 equal to 1000, which decodes to 1000 / 32000 = 0.03125. One channel
    // must also turn the stereo host block into a mono one.
    Send (*module, AudioDatagram (1, [] (int, int i) { return (int16_t) (100 * i); }));
    Send (*module, NoteDatagram ({ { 77, 1, 2, 52.0f, 3.0f, 0.5f } }, NetworkClockMilliseconds()));
    bool played = false;
    ASSERT_TRUE (RunUntil (*module, [&] (const SkelmorFrame& frame) {
        // The audio fills one block only, and the note may show up in a different one, so played
        // remembers that the audio was heard.
        played = played || (block.layout == AudioBlock::mono && block.monoPlane->samples[10] == 1000.0f / 32000.0f);
        return frame.count == 1 && played;
    }));
    EXPECT_EQ (module->GetNoteSummary().count, 1);
    EXPECT_EQ (module->GetNoteSummary().pitch[0], 52.0f);
    EXPECT_LT (module->GetDisplayedLatency(), 1000);

    // Once the waiting block has played, the audio falls silent again.
    HostInput (block);
    module->Process (&block, &incoming, nullptr);
    // The silence keeps the mono layout of the audio received last, whereas before any audio
    // arrived it was stereo.
    EXPECT_EQ (block.layout, AudioBlock::mono);
    EXPECT_EQ (block.monoPlane->samples[10], 0.0f);
}

TEST_F (Fixture, ATakenPortShowsNotConnectedUntilAClickBindsIt)
{
    HeldUdpPort held;
    // With port 0 the module would bind a free port of its own and the test would prove nothing.
    ASSERT_GT (held.port, 0);
    auto module = Make (held.port);
    EXPECT_FALSE (module->IsConnected());
    EXPECT_EQ (module->GetBoundPort(), -1);
    EXPECT_TRUE (ShowsLabel (module->connectionTexture, "NOT CONNECTED!"));

    // Nothing is read while unbound.
    HostInput (block);
    EXPECT_EQ (module->Process (&block, &incoming, nullptr)->count, 0);

    auto labelQueued = [&] {
        for (const auto& sprite : loop.layers[0])
            if (sprite.texture == module->connectionTexture)
                return true;
        return false;
    };
    // The click lands on the label while the port is still held, so the attempt to bind fails and
    // the label stays.
    Render (*module, 100.0f, 260.0f, true);
    EXPECT_TRUE (labelQueued());
    EXPECT_FALSE (module->IsConnected());

    held.Release();
    // The miss is tried first and after the release: binding would now succeed, so staying
    // unconnected shows that only a click on the label counts.
    Render (*module, 100.0f, 200.0f, true);
    EXPECT_FALSE (module->IsConnected()) << "a click outside the label";
    Render (*module, 100.0f, 260.0f, true);
    EXPECT_TRUE (module->IsConnected());
    EXPECT_EQ (module->GetBoundPort(), held.port);
    EXPECT_TRUE (module->connectionTexture->IsEmpty());
    Render (*module, 100.0f, 300.0f, false);
    EXPECT_FALSE (labelQueued());
}

TEST_F (Fixture, AClickOnTheTitleOpensTheTrackerSelector)
{
    auto module = Make();
    // The title's lower edge lies between 43 and 45 on the 400 high panel. The list of opened
    // views is cleared each round because it accumulates.
    for (const auto& [y, opens] : { std::pair { 5.0f, true }, std::pair { 43.0f, true }, std::pair { 45.0f, false } })
    {
        loop.opened.clear();
        Render (*module, 100.0f, y, true);
        EXPECT_EQ (loop.opened.size(), opens ? 1u : 0u) << y;
    }
}

TEST_F (Fixture, TheLatencyTextShowsTheLargestRecentLatency)
{
    auto module = Make();
    // A datagram without notes still carries a send time. Set 40 ms back, it gives a latency of at
    // least 40, and delivery can only add to that.
    Send (*module, NoteDatagram ({}, NetworkClockMilliseconds() - 40));
    ASSERT_TRUE (RunUntil (*module, [&] (const SkelmorFrame&) { return module->GetDisplayedLatency() >= 40; }));
    // No block runs between this read and the drawing, so the text must show this very number.
    const int32_t latency = module->GetDisplayedLatency();
    Render (*module, -1.0f, -1.0f, false);
    const auto texts = static_cast<LabelTexture*> (module->latencyTexture)->Find ("DrawText");
    ASSERT_FALSE (texts.empty());
    EXPECT_EQ (texts.back()->text, "+ " + std::to_string (latency) + " ms");
    const auto colours = static_cast<LabelTexture*> (module->latencyTexture)->Find ("SetColour");
    ASSERT_FALSE (colours.empty());
    // Recorded arguments are doubles, which hold any 32-bit colour exactly.
    EXPECT_EQ (colours.back()->numbers[0], (double) 0xffb3b3b3u);
}

TEST_F (Fixture, AfterShutdownTheBlockAndFramePassThroughAndNothingIsRead)
{
    auto module = Make();
    module->Shutdown();
    EXPECT_FALSE (module->IsConnected());
    EXPECT_FALSE (module->Connect());
    HostInput (block);
    // The very pointer passed in comes back, not a copy, and the host's 0.7 stays in the block.
    EXPECT_EQ (module->Process (&block, &incoming, nullptr), &incoming);
    EXPECT_EQ (block.stereoPlane->left[3], 0.7f);
}

TEST_F (Fixture, ProcessAllocatesNothingWithDatagramsWaiting)
{
    auto module = Make();
    HostInput (block);
    // One block runs beforehand, so anything set up on first use stays out of the count.
    module->Process (&block, &incoming, nullptr);
    // The four stereo blocks and a note datagram all arrive before the block runs.
    for (int16_t n = 1; n <= 4; ++n)
        Send (*module, AudioDatagram (2, [n] (int, int) { return n; }));
    Send (*module, NoteDatagram ({ { 5, 1, 0, 60.0f, 2.0f, 0.5f } }));
    // Gives the reception thread time to queue all five datagrams, so that the measured blocks
    // have real decoding to do.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    AudioThreadAllocations::Reset();
    {
        // The scope marks this thread as the audio thread for the four calls only; sending and the
        // assertions lie outside it.
        AudioThreadAllocations::ScopedAudioThread audio;
        for (int n = 0; n < 4; ++n)
            module->Process (&block, &incoming, nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

// The audio thread drains while the face draws, rebinding is tried and the message thread shuts the module down.
TEST_F (Fixture, DrainingRenderingAndShutdownMeetSafely)
{
    auto module = Make();
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        // The thread has its own block and frame, so the module is the only thing it shares with
        // the test's thread.
        AudioBlock own (AudioBlock::none, 128);
        SkelmorFrame in;
        while (running.load())
            module->Process (&own, &in, nullptr);
    });
    // The test body has no ASSERT of its own before the join: returning early would destroy a
    // running std::thread, which ends the program. The ones inside Send only leave Send.
    for (int n = 0; n < 50; ++n)
    {
        Send (*module, NoteDatagram ({ { 5, n == 0 ? 1 : n + 1, 0, 60.0f, 2.0f, 0.5f } }));
        Send (*module, AudioDatagram (2, [] (int, int i) { return (int16_t) i; }));
        Render (*module, 100.0f, 260.0f, true);
    }
    // Shutdown comes before the stop flag so that it overlaps running blocks, and Process keeps
    // being called on a module already shut down.
    module->Shutdown();
    running.store (false);
    audio.join();
    EXPECT_FALSE (module->IsConnected());
}

// Another thread floods the port as fast as it can while the blocks run: no block decodes more than the hand-over
// holds, whatever arrives, and the reception thread drops what does not fit.
TEST_F (Fixture, AFloodNeverLengthensABlockBeyondTheHandOver)
{
    auto module = Make();
    ASSERT_TRUE (module->IsConnected());
    const int32_t port = module->GetBoundPort();
    struct Flood
    {
        // An ASSERT below may leave the test early, so the destructor stops and joins the sender
        // on that path as well.
        ~Flood()
        {
            on.store (false);
            if (thread.joinable())
                thread.join();
        }
        std::atomic<bool> on { true };
        std::atomic<int64_t> sent { 0 };
        std::thread thread;
    } flood;
    flood.thread = std::thread ([&flood, port] {
        juce::DatagramSocket out;
        const auto audio = AudioDatagram (2, [] (int, int i) { return (int16_t) i; });
        const auto notes = NoteDatagram ({ { 5, 1, 0, 60.0f, 2.0f, 0.5f } });
        // The limit ends the thread even if nobody clears the flag. One datagram in four carries
        // notes, the others stereo audio.
        for (int n = 0; n < 1000000 && flood.on.load(); ++n)
        {
            const auto& datagram = n % 4 == 0 ? notes : audio;
            if (out.write ("127.0.0.1", port, datagram.data(), (int) datagram.size()) > 0)
                flood.sent.fetch_add (1);
        }
    });

    // Each block runs once the reception thread has found the hand-over full, the worst a block can meet.
    int32_t most = 0;
    int64_t decoded = 0;
    int64_t dropped = 0;
    for (int n = 0; n < 20; ++n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        // A rise in the dropped count is the sign that a datagram found no free slot. Blocks run
        // on this thread only, so nothing empties the hand-over during the wait.
        while (module->GetReception().GetDroppedCount() == dropped && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT (module->GetReception().GetDroppedCount(), dropped) << "the flood never filled the hand-over";
        dropped = module->GetReception().GetDroppedCount();
        HostInput (block);
        module->Process (&block, &incoming, nullptr);
        most = std::max (most, module->GetBlockDatagrams());
        decoded += module->GetBlockDatagrams();
    }
    flood.on.store (false);
    // The sender must have finished before the totals are compared, since it counts a datagram
    // only after writing it.
    flood.thread.join();
    // Equality checks both sides: no block decoded more than the slots hold, and at least one met
    // them all full.
    EXPECT_EQ (most, QuilletReception::slots);
    // An upper bound is all that can be asked, because UDP may lose datagrams and some may still
    // be waiting unread.
    EXPECT_LE (decoded + module->GetReception().GetDroppedCount(), flood.sent.load());
    module->Shutdown();
}

// The "network sender" setting keeps one computer's datagrams; the face shows who sent the last one kept.
TEST_F (Fixture, TheSenderFilterKeepsOneAddressAndTheFaceShowsTheLastSender)
{
    // The setting must be in place before Make, as the filter is checked straight after
    // construction. It packs the address with the first byte highest: 0x7f is 127 and the final 02
    // is 2.
    api.sender = "127.0.0.2";
    auto module = Make();
    ASSERT_TRUE (module->IsConnected());
    EXPECT_EQ (module->GetReception().GetSenderFilter(), 0x7f000002u);
    Render (*module, -1.0f, -1.0f, false);
    EXPECT_FALSE (Queued (module->senderTexture)) << "nothing received yet";

    Send (*module, NoteDatagram ({ { 8, 1, 0, 60.0f, 2.0f, 0.5f } }));
    juce::DatagramSocket other;
    // Binding to the second loopback address makes it the source address of what this socket
    // sends. Port 0 takes any free port.
    ASSERT_TRUE (other.bindToPort (0, "127.0.0.2"));
    // Waiting for the filtered count shows that the datagram did arrive and was refused, so a last
    // sender of 0 cannot just mean that it was late.
    ASSERT_TRUE (RunUntil (*module, [&] (const SkelmorFrame&) { return module->GetReception().GetFilteredCount() == 1; }));
    EXPECT_EQ (module->GetReception().GetLastSender(), 0u);

    const auto notes = NoteDatagram ({ { 9, 1, 0, 62.0f, 2.0f, 0.5f } });
    ASSERT_EQ (other.write ("127.0.0.1", module->GetBoundPort(), notes.data(), (int) notes.size()), (int) notes.size());
    // Voice 9 is the accepted note; the refused datagram carried 8, so the two cannot be confused.
    ASSERT_TRUE (RunUntil (*module, [] (const SkelmorFrame& frame) { return frame.count == 1 && frame.voices[0].nid == 9; }));
    EXPECT_EQ (module->GetReception().GetLastSender(), 0x7f000002u);
    Render (*module, -1.0f, -1.0f, false);
    EXPECT_TRUE (Queued (module->senderTexture));
    EXPECT_EQ (LastText (module->senderTexture), "from 127.0.0.2");

    // Without the setting every sender is heard.
    api.sender.clear();
    // The first module still holds its own port, and port 0 gives this one another.
    auto open = Make();
    Send (*open, NoteDatagram ({ { 4, 1, 0, 60.0f, 2.0f, 0.5f } }));
    ASSERT_TRUE (RunUntil (*open, [] (const SkelmorFrame& frame) { return frame.count == 1; }));
    Render (*open, -1.0f, -1.0f, false);
    EXPECT_EQ (LastText (open->senderTexture), "from 127.0.0.1");
}
