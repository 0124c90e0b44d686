#include "modules/scripting/RemoteModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

RemoteModule::RemoteModule (ModuleAPI& moduleApi, int32_t listen, int32_t answer)
    : SkelmorModule (moduleApi), juce::Thread ("remoteclient"), listenPort (listen), answerPort (answer),
      networkUse (moduleApi.GetSetting ("networking") == "enabled")
{
    boxTexture = api->CreateTexture (1);
    for (int32_t parameter = 0; parameter < knobCount; ++parameter)
        api->SetParameterState (0, parameter, 6);
    startThread (juce::Thread::Priority::high);
}

RemoteModule::~RemoteModule()
{
    signalThreadShouldExit();
    notify();
    stopThread (1000);
}

void RemoteModule::run()
{
    juce::DatagramSocket socket (false);
    const bool bound = socket.bindToPort (listenPort, networkUse ? juce::String() : juce::String ("127.0.0.1"));
    listening.store (bound);
    if (! bound)
        api->Log ("Remote: port " + std::to_string (listenPort) + " is held by another program; no remote interface",
                  true);
    setUp.store (true);
    if (! bound)
        return;
    RemoteLink::MouseFields sent;
    RemoteLink::Decoded decoded;
    int32_t lastFrame = 0;
    std::array<uint8_t, RemoteLink::maxDatagramBytes> datagram {};
    while (! threadShouldExit())
    {
        if (panelDrawn.load())
            if (const RemoteLink::MouseFields mouse = mouseFields.Read(); mouse != sent)
            {
                const auto message = RemoteLink::EncodeMouse (mouse);
                socket.write ("127.0.0.1", answerPort, message.data(), (int) message.size());
                sent = mouse;
            }
        if (socket.waitUntilReady (true, 0) != 1)
        {
            wait (10);
            continue;
        }
        juce::String sender;
        int senderPort = 0;
        const int size = socket.read (datagram.data(), (int) datagram.size(), false, sender, senderPort);
        // Bound to every address, the link still takes its interface only from this computer unless asked.
        if (size <= 0 || (! networkUse && sender != "127.0.0.1"))
            continue;
        RemoteLink::Decode (std::span (datagram.data(), (size_t) size), lastFrame, decoded);
        for (RemoteLink::SpriteItem& item : decoded.sprites)
            remoteSprites.Push (std::move (item));
        if (decoded.texture)
            textureMessages.Push (std::move (*decoded.texture));
    }
}

SkelmorFrame* RemoteModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio != nullptr)
        audio->Silence();
    return frame;
}

void RemoteModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (boxTexture == nullptr)
        return;
    boxTexture->Clear();
    boxTexture->DrawRectangleIn (0x80ffffff, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

void RemoteModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    DrawParameterKnob (index, texture, highlight, "", false);
}

PanelSize RemoteModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

Texture* RemoteModule::GetRemoteTexture (int32_t id) const
{
    const auto found = remoteTextures.find (id);
    return found != remoteTextures.end() ? found->second.get() : nullptr;
}

void RemoteModule::TakeRemoteInterface (const Sprite& area, RenderLoop& loop)
{
    for (RemoteLink::TextureMessage message; textureMessages.Pop (message);)
    {
        auto found = remoteTextures.find (message.id);
        if (found == remoteTextures.end())
        {
            if (remoteTextures.size() >= maxRemoteTextures)
                continue;
            found = remoteTextures.emplace (message.id, std::make_unique<SecretTexture>()).first;
        }
        for (int plane = 0; plane < 2; ++plane)
        {
            CommandBuffer& buffer = *found->second->EditPlane (plane);
            buffer.Clear();
            const auto& bytes = message.layers[(size_t) plane].bytes;
            AppendBytes (buffer, bytes.data(), (int32_t) bytes.size());
            // What the records hold is not known here: taken as text that varies along both axes.
            buffer.hasText = bytes.empty() ? 0 : 1;
            buffer.uniformAxes = 0;
        }
        found->second->SetPlaneChanged (0, true);
    }

    for (RemoteLink::SpriteItem item; remoteSprites.Pop (item);)
        frames.Take (item);
    frames.Settle();

    PushClip (loop, area);
    frames.DrawShown ([this, &loop] (const RemoteLink::SpriteItem& item) {
        Texture* texture = GetRemoteTexture (item.id);
        QueueTextured (loop, { item.x, item.y, item.w, item.h }, texture != nullptr ? texture : boxTexture);
    });
    LiftClip (loop, area);
}

void RemoteModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    mouseFields.Back() = RemoteLink::FieldsOf (mouse);
    mouseFields.Publish();
    panelDrawn.store (true);
    TakeRemoteInterface (area, loop);
}

RemoteProcessor::RemoteProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t listenPort, int32_t answerPort)
    : ModuleHostProcessor (motherApi, "Remote", hostId)
{
    module = new RemoteModule (moduleApi, listenPort, answerPort);
}
