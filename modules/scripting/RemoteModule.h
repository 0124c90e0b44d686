#pragma once

#include "common/SpscRing.h"
#include "common/TripleBuffer.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/scripting/RemoteLink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class SecretTexture;

// "Remote": a panel that another program on this computer draws and steers. That program sends frame numbers, sprite
// lists and textures as UDP datagrams to the listening port; the module answers with its mouse on the answer port of
// this computer. The thread "remoteclient" does the networking, bound to loopback unless the user turned network use
// on; the panel builds the textures and draws the shown frame, clipped to the panel. Notes pass; the audio is silent.
class RemoteModule final : public SkelmorModule, private juce::Thread
{
public:
    static constexpr int32_t defaultListenPort = 2118;
    static constexpr int32_t defaultAnswerPort = 2117;
    static constexpr size_t ringCapacity = 10000;
    static constexpr size_t maxRemoteTextures = 256;

    RemoteModule (ModuleAPI& moduleApi, int32_t listenPort = defaultListenPort, int32_t answerPort = defaultAnswerPort);
    ~RemoteModule() override;

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Whether the link holds its port (false once binding failed).
    bool IsListening() const { return listening.load(); }
    // Whether the link has finished setting up its socket, bound or not.
    bool IsSetUp() const { return setUp.load(); }
    Texture* GetRemoteTexture (int32_t id) const;
    Texture* GetBoxTexture() const { return boxTexture; }
    uint32_t GetShownFrame() const { return frames.ShownFrame(); }

private:
    void run() override;
    void TakeRemoteInterface (const Sprite& area, RenderLoop& loop);

    const int32_t listenPort;
    const int32_t answerPort;
    const bool networkUse;
    std::atomic<bool> listening { false };
    std::atomic<bool> setUp { false };

    // Link thread to panel.
    SpscRing<RemoteLink::SpriteItem> remoteSprites { ringCapacity };
    SpscRing<RemoteLink::TextureMessage> textureMessages { ringCapacity };
    // Panel to link thread.
    TripleBuffer<RemoteLink::MouseFields> mouseFields;
    std::atomic<bool> panelDrawn { false };

    // Panel.
    std::map<int32_t, std::unique_ptr<SecretTexture>> remoteTextures;
    RemoteLink::FrameShower frames;
    Texture* boxTexture = nullptr;
};

class RemoteProcessor final : public ModuleHostProcessor
{
public:
    RemoteProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t listenPort = RemoteModule::defaultListenPort,
                     int32_t answerPort = RemoteModule::defaultAnswerPort);
    RemoteModule& GetRemote() const { return *static_cast<RemoteModule*> (module); }
};
