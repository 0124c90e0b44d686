#pragma once

#include "common/TripleBuffer.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "trackers/modules/QuilletPackets.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

struct KeyEvent;

// The "Quillet" rack module: sends every block's notes and audio as UDP datagrams to another instance, on this
// computer or on the cabled local network, and passes both on untouched. The audio thread never waits and never
// resolves a name: the drawing side turns the chosen dotted address into a socket address and hands it over without
// a lock, and the audio thread sends without blocking, so a full socket buffer drops the packet.
class NetworkModule final : public SkelmorModule
{
public:
    static constexpr int32_t defaultDestinationPort = 2118;
    // Where receivers send their replies; nothing is read from it.
    static constexpr int32_t defaultLocalPort = 2117;
    static constexpr const char* sameComputerHost = "127.0.0.1";
    // A private address in the usual home network's range, until the user types the receiver's.
    static constexpr const char* defaultLanAddress = "192.168.1.2";
    static constexpr int32_t maxAddressLength = 15;

    // What to send; notes and audio are always both sent.
    class OutputSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        OutputSelector() : SlotMachineSelector (1) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { index.store (item); }
        int32_t Current() override { return index.load(); }

    private:
        std::atomic<int32_t> index { 0 };
    };

    // Where to send: this computer, the address typed for the local network, or a server that does not exist yet
    // (which keeps the address chosen before).
    class DestinationSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit DestinationSelector (NetworkModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return index.load(); }

    private:
        NetworkModule& module;
        std::atomic<int32_t> index { 0 };
    };

    // The receiver's port, and the local port the socket binds (0 lets the system choose one).
    explicit NetworkModule (ModuleAPI& moduleApi, int32_t destinationPort = defaultDestinationPort,
                            int32_t localPort = defaultLocalPort);
    ~NetworkModule() override;

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void ObserveFrame (SkelmorFrame* output) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Drawing side. Packets go to the host once the audio side has observed a block; a text that is not a dotted
    // IPv4 address sends nothing.
    void SelectHost (const std::string& host);
    const std::string& GetSelectedHost() const { return selectedHost; }
    const std::string& GetLanAddress() const { return lanAddress; }
    // One key of the address box: a digit, or a dot that does not follow a dot, while the address is shorter than 15
    // characters; Delete or Backspace removes the last character. True when the address changed.
    bool EditLanAddress (const KeyEvent& key);
    // The socket's local port, -1 without a bound socket.
    int32_t GetLocalPort() const;

    OutputSelector outputSelector;
    DestinationSelector destinationSelector { *this };
    Texture* destinationReelTexture = nullptr;
    Texture* outputReelTexture = nullptr;
    Texture* addressTexture = nullptr;

private:
    struct Destination
    {
        bool valid = false;
        sockaddr_in address {};
    };

    void Send (const uint8_t* data, int32_t size);
    void DrawAddressBox();

    const int32_t destinationPort;
    int socketHandle = -1;
    // Drawing side.
    std::string selectedHost;
    std::string lanAddress = defaultLanAddress;
    TripleBuffer<Destination> selectedDestination;
    // Audio side.
    Destination sendDestination;
    uint32_t blockCounter = 0;
    std::array<uint8_t, QuilletPackets::maxNoteBytes> notePacket {};
    std::array<uint8_t, QuilletPackets::maxAudioBytes> audioPacket {};
};

// The rack node "Quillet". It keeps no saved state.
class NetworkProcessor final : public ModuleHostProcessor
{
public:
    NetworkProcessor (ModuleAPI& motherApi, PluginHostID hostId,
                      int32_t destinationPort = NetworkModule::defaultDestinationPort,
                      int32_t localPort = NetworkModule::defaultLocalPort);
};
