/*
 * Sends each block's notes and audio from one UDP socket to the host chosen on the panel.
 * SelectHost publishes a socket address through a triple buffer, ObserveFrame copies the newest
 * one into sendDestination, and Process sends to that copy. A new host therefore takes effect only
 * after the next ObserveFrame. Without an open socket or a valid destination, Process still passes
 * the frame on.
 */
#include "modules/scripting/NetworkModule.h"

#include "rack_api/ModuleAPI.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

NetworkModule::NetworkModule (ModuleAPI& moduleApi, int32_t receiverPort, int32_t localPort)
    : SkelmorModule (moduleApi), destinationPort (receiverPort)
{
    destinationReelTexture = api->CreateTexture (1);
    outputReelTexture = api->CreateTexture (1);
    addressTexture = api->CreateTexture (1);

    // Close-on-exec keeps a program started by the host from inheriting the socket and holding the
    // port.
    socketHandle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketHandle >= 0)
    {
        // Another sender may hold the port: this one then sends from any port.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl (INADDR_ANY);
        local.sin_port = htons ((uint16_t) localPort);
        (void) ::bind (socketHandle, reinterpret_cast<const sockaddr*> (&local), sizeof (local));
    }
    // selectedHost is still empty, so this call is not skipped as a repeat and publishes the first
    // destination.
    SelectHost (sameComputerHost);
}

NetworkModule::~NetworkModule()
{
    if (socketHandle >= 0)
        ::close (socketHandle);
}

// Asks the system instead of returning the requested number: after a bind to port 0 this is the
// port the system picked.
int32_t NetworkModule::GetLocalPort() const
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);
    if (socketHandle < 0 || ::getsockname (socketHandle, reinterpret_cast<sockaddr*> (&local), &length) != 0
        || local.sin_port == 0)
        return -1;
    return ntohs (local.sin_port);
}

void NetworkModule::SelectHost (const std::string& host)
{
    // The panel calls this on every frame with the mouse outside the address box; an unchanged
    // text publishes nothing.
    if (host == selectedHost)
        return;
    selectedHost = host;
    Destination& destination = selectedDestination.Back();
    // The back slot may still hold an older destination, so it is reset before it is filled.
    destination = Destination {};
    destination.address.sin_family = AF_INET;
    destination.address.sin_port = htons ((uint16_t) destinationPort);
    destination.valid = ::inet_pton (AF_INET, host.c_str(), &destination.address.sin_addr) == 1;
    selectedDestination.Publish();
}

void NetworkModule::ObserveFrame (SkelmorFrame*)
{
    sendDestination = selectedDestination.Read();
}

void NetworkModule::Send (const uint8_t* data, int32_t size)
{
    // A full buffer or an unreachable network loses this packet only.
    (void) ::sendto (socketHandle, data, (size_t) size, MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*> (&sendDestination.address), sizeof (sendDestination.address));
}

SkelmorFrame* NetworkModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (sendDestination.valid && socketHandle >= 0)
    {
        // The writer fills notePacket while the arguments are evaluated. data() is only the
        // array's address, so either order of evaluation sends the filled packet.
        if (frame != nullptr)
            Send (notePacket.data(), QuilletPackets::WriteNotePacket (*frame, NetworkClockMilliseconds(), notePacket));
        if (audio != nullptr)
            if (const int32_t size = QuilletPackets::WriteAudioPacket (*audio, blockCounter, audioPacket); size > 0)
                Send (audioPacket.data(), size);
    }
    // Counts blocks, not packets: it also advances when nothing was sent, so the numbers given to
    // WriteAudioPacket skip those blocks.
    ++blockCounter;
    return frame;
}

NetworkProcessor::NetworkProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t destinationPort,
                                    int32_t localPort)
    : ModuleHostProcessor (motherApi, "Quillet", juce::String(), hostId)
{
    module = new NetworkModule (moduleApi, destinationPort, localPort);
}
