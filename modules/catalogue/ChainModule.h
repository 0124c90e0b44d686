#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;
struct RackLayoutNode;

// The header of every rack chain: it switches the whole chain on and off and carries the chain's colour.
class ChainModule final : public SkelmorModule
{
public:
    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t inputParameter = 8;
    static constexpr int32_t maxMembers = 6;

    ChainModule (ModuleAPI& moduleApi, const LoadData& state);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* heavy) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The hue the next header built in this process takes: the counter steps by -10/57 and wraps into -0.5..0.5.
    static float TakeNextHue();

    SkelmorFrame frame;
    Texture* pickerTexture = nullptr;
    // Per listed member: its slot's panel has no width, so it is not shown.
    bool memberHidden[maxMembers] {};
    // Written by the audio thread, read by the face.
    std::atomic<bool> heavyLoad { false };
    bool heavyLoadShown = false;
    int32_t memberCount = maxMembers;
    Texture* memberTextures[maxMembers] {};
    // What each member label was last drawn with.
    std::string memberNames[maxMembers];
    bool memberOff[maxMembers] {};
    double sampleRate = 0.0;
    // Red in the low byte, alpha in the top byte. Set by the face, read wherever the rack asks for the panel.
    std::atomic<uint32_t> colour { 0 };
    bool pickerOpen = false;
    // The chain's node in the rack layout; null until the header has been drawn.
    const RackLayoutNode* chainNode = nullptr;
    // Index of the first listed member among the chain node's children: 2 for the master chain.
    int32_t firstMember = 1;
    // The chain node's index among the rack's top-level nodes; -1 while it is not one of them.
    int32_t chainIndex = -1;
    // Colour picker hue, -0.5 to 0.5, and the marker inside the inner disc, each 0 to 1.
    float hue = 0.0f;
    float pickerY = 0.75f;
    float pickerX = 0.75f;

private:
    bool IsOn();
    // Finds this header's chain node and first member; true for the master chain.
    bool FindChain();
    void UpdateMemberLabel (int32_t member);
    void PlaceMembers (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    // Opens the module browser for the member place, or starts the plug-in scan the first time.
    void ChoosePlace (int32_t place, RenderLoop& loop);
    void PlaceColourPicker (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void DrawPicker();
};

// The rack node "Chain"; bit 0 of its capabilities marks a chain header for the player's layout compiler.
class ChainProcessor final : public ModuleHostProcessor
{
public:
    ChainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    ProcessorCapabilities GetCapabilities() override;

    ChainModule& GetChainModule() const { return *static_cast<ChainModule*> (module); }
};
