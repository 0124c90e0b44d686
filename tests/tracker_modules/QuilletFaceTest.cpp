/*
 * Drives a real processor over local UDP and saves pictures of its face, first with three received
 * notes and then with its port taken by another socket. The first part must process blocks until
 * the notes have arrived before it draws; the second must free the port before it clicks.
 */
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/tracker_modules/HeldUdpPort.h"
#include "tests/tracker_modules/QuilletDatagrams.h"
#include "tests/widgets/WidgetFixture.h"
#include "trackers/modules/QuilletProcessor.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace
{
    constexpr int host = 6;
}

// Three received notes on the string meters, this computer's address and the latency, then the face of a taken port.
TEST (QuilletFace, ShowsReceivedNotesAddressAndLatencyOrNotConnected)
{
    FaceModuleAPI api (host, 100);
    // Port 0 lets the system choose a free port, which GetBoundPort then tells the sender.
    QuilletProcessor processor (api, host, 0);
    auto& module = *static_cast<QuilletModule*> (processor.GetModule());
    ASSERT_TRUE (module.IsConnected());

    juce::DatagramSocket sender;
    // The send time is set 12 ms back on the same clock, so the face has a latency to show.
    const auto notes = NoteDatagram ({ { 1, 1, 5, 45.0f, 400.0f, 0.5f }, { 2, 1, 3, 52.3f, 150.0f, 0.5f },
                                       { 3, 1, 1, 64.0f, 60.0f, 0.5f } },
                                     NetworkClockMilliseconds() - 12);
    sender.write ("127.0.0.1", module.GetBoundPort(), notes.data(), (int) notes.size());
    AudioBlock block (AudioBlock::none, 128);
    SkelmorFrame incoming;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    // Delivery takes an unknown time, so blocks run until all three notes are in. On a timeout the
    // loop just ends and the assertion below fails.
    while (module.Process (&block, &incoming, nullptr)->count < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (module.GetNoteSummary().count, 3);

    {
        FaceSnapshot face (processor, 240, 400);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save ("quillet-face-notes").existsAsFile());
    }

    // Another tracker on a taken port says so; once the port is free, a click on the label binds it.
    HeldUdpPort held;
    // Port 0 here would mean that nothing is held, and the second tracker would simply bind a free
    // port.
    ASSERT_GT (held.port, 0);
    QuilletProcessor second (api, host, held.port);
    auto& unbound = *static_cast<QuilletModule*> (second.GetModule());
    ASSERT_FALSE (unbound.IsConnected());
    FaceSnapshot face (second, 240, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("quillet-face-not-connected").existsAsFile());
    held.Release();
    ASSERT_TRUE (face.Play ({ Gesture::Press (120, 262), Gesture::Click (120, 262) }));
    EXPECT_TRUE (unbound.IsConnected());
    EXPECT_EQ (unbound.GetBoundPort(), held.port);
}
