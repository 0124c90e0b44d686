/*
 * Owns the UDP socket of the network tracker and runs its engine block. The constructor copies the
 * host's settings into parameters and tries to bind; Process silences the host's audio, lets the
 * reception hand its datagrams to the receiver, and returns the receiver's frame in place of the
 * host's. Results for the panel leave through atomics, while binding and closing share one mutex.
 */
#include "trackers/modules/QuilletModule.h"

#include "common/Ipv4Address.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"

#include <juce_core/juce_core.h>

QuilletModule::QuilletModule (ModuleAPI& moduleApi, int32_t listenPort)
    : SkelmorModule (moduleApi), port (listenPort), socket (std::make_unique<juce::DatagramSocket> (false))
{
    connectionTexture = api->CreateTexture (1);
    frameTexture = api->CreateTexture (1);
    latencyTexture = api->CreateTexture (1);
    addressTexture = api->CreateTexture (1);
    senderTexture = api->CreateTexture (1);
    reception.SetSenderFilter (ParseIpv4 (api->GetSetting (senderSetting)));

    api->SetInstrument (100);
    SetParameterValue (1, 1.0f);
    // Maps a gain of -20..20 onto the parameter's 0..1: 0 becomes 0.5 and 5 becomes 0.625.
    SetParameterValue (2, (std::clamp (api->GetInputGain(), -20.0f, 20.0f) + 20.0f) / 40.0f);
    SetParameterValue (6, api->GetInputGate());

    if (! Connect() && connectionTexture != nullptr)
        connectionTexture->DrawLabel ("NOT CONNECTED!");
}

QuilletModule::~QuilletModule()
{
    CloseSocket();
}

bool QuilletModule::Connect()
{
    const std::lock_guard<std::mutex> lock (socketMutex);
    // An already bound socket counts as success, so repeated calls don't start the reception
    // twice.
    if (listening.load() != nullptr)
        return true;
    if (stopped.load() || ! socket->bindToPort (port))
        return false;
    listening.store (socket.get());
    reception.Start (*socket);
    return true;
}

int32_t QuilletModule::GetBoundPort() const
{
    const auto* bound = listening.load();
    return bound != nullptr ? bound->getBoundPort() : -1;
}

void QuilletModule::CloseSocket()
{
    const std::lock_guard<std::mutex> lock (socketMutex);
    listening.store (nullptr);
    reception.Stop();
    socket->shutdown();
}

void QuilletModule::Shutdown()
{
    CloseSocket();
    stopped.exchange (true);
}

SkelmorFrame* QuilletModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // After Shutdown the host's audio and frame pass through untouched.
    if (stopped.load())
        return frame;

    // What the host plays here is never passed on: the audio comes from the network.
    if (audio != nullptr)
        audio->Silence();
    SkelmorFrame& output = receiver.Frame();
    if (frame != nullptr)
        output.msPerStep = frame->msPerStep;

    // The datagrams are decoded before PlayAudio, so audio that has just arrived can already sound
    // in this block.
    blockDatagrams = reception.HandTo (receiver);
    if (audio != nullptr)
        receiver.PlayAudio (*audio);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &output);
    noteSummary.Store (summary);
    displayedLatency.store (receiver.DisplayedLatency(), std::memory_order_relaxed);

    receiver.EndBlock();
    return &output;
}
