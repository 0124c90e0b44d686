#pragma once

#include "modules/framework/SkelmorModule.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/modules/QuilletReceiver.h"
#include "trackers/modules/QuilletReception.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace juce { class DatagramSocket; }

// The network tracker ("Tavrel Network"): plays the notes and audio that another instance's network sender
// tracked, as if tracked here. It analyses nothing. Its reception thread reads the UDP socket; each engine block
// decodes what the thread handed over since the block before. The panel shows the notes, this computer's IPv4
// address (for the sender), the last sender's address and the transport latency. The "network sender" setting, an
// IPv4 address, keeps only that computer's datagrams.
class QuilletModule : public SkelmorModule
{
public:
    static constexpr int32_t defaultPort = 2118;
    static constexpr const char* senderSetting = "network sender";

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
    const QuilletReception& GetReception() const { return reception; }
    // Audio thread: the datagrams the last block decoded.
    int32_t GetBlockDatagrams() const { return blockDatagrams; }

    Texture* connectionTexture = nullptr;
    Texture* frameTexture = nullptr;
    Texture* latencyTexture = nullptr;
    Texture* addressTexture = nullptr;
    Texture* senderTexture = nullptr;

private:
    void CloseSocket();

    const int32_t port;
    std::unique_ptr<juce::DatagramSocket> socket;
    // The socket while it is bound and read.
    std::atomic<juce::DatagramSocket*> listening { nullptr };
    // Rebinding (render thread) and closing (message thread).
    std::mutex socketMutex;

    QuilletReception reception;
    QuilletReceiver receiver;
    int32_t blockDatagrams = 0;

    SharedOutputNoteSummary noteSummary;
    std::atomic<int32_t> displayedLatency { 0 };
    bool framePending = true;
    uint32_t shownSender = 0;
    float meterLines[4 * OutputNoteSummary::maxNotes] {};
    float meterShapes[8 * OutputNoteSummary::maxNotes] {};
};
