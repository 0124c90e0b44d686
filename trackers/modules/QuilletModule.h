#pragma once

#include "modules/framework/SkelmorModule.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/modules/QuilletReceiver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace juce { class DatagramSocket; }

// The network tracker ("Tavrel Network"): plays the notes and audio that another instance's network sender
// tracked, as if tracked here. It analyses nothing and runs no thread: each engine block drains its UDP socket
// without blocking, on the audio thread. The panel shows the notes, this computer's IPv4 address (for the sender)
// and the transport latency.
class QuilletModule : public SkelmorModule
{
public:
    static constexpr int32_t defaultPort = 2118;

    // Binds every IPv4 interface's port (0 lets the system choose one); a failed bind shows "NOT CONNECTED!".
    explicit QuilletModule (ModuleAPI& moduleApi, int32_t port = defaultPort);
    ~QuilletModule() override;

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Shutdown() override;

    void DrawHeader (const std::string& newTitle) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Binds the socket again after a failed bind (the click on "NOT CONNECTED!"); true when it listens.
    bool Connect();
    bool IsConnected() const { return listening.load() != nullptr; }
    // The port it listens on, -1 when not bound.
    int32_t GetBoundPort() const;
    OutputNoteSummary GetNoteSummary() const { return noteSummary.Load(); }
    int32_t GetDisplayedLatency() const { return displayedLatency.load (std::memory_order_relaxed); }

    Texture* connectionTexture = nullptr;
    Texture* frameTexture = nullptr;
    Texture* latencyTexture = nullptr;
    Texture* addressTexture = nullptr;

private:
    void DrainSocket();
    void CloseSocket();

    const int32_t port;
    std::unique_ptr<juce::DatagramSocket> socket;
    // The socket while it is bound; the audio thread reads only through it, and Shutdown waits out a read in
    // progress (readers) before closing.
    std::atomic<juce::DatagramSocket*> listening { nullptr };
    std::atomic<int32_t> readers { 0 };
    // Rebinding (render thread) and closing (message thread).
    std::mutex socketMutex;

    QuilletReceiver receiver;
    std::array<uint8_t, QuilletReceiver::maxDatagramBytes> datagram {};

    SharedOutputNoteSummary noteSummary;
    std::atomic<int32_t> displayedLatency { 0 };
    bool framePending = true;
    float meterLines[4 * OutputNoteSummary::maxNotes] {};
    float meterShapes[8 * OutputNoteSummary::maxNotes] {};
};
