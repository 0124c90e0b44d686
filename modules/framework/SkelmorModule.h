#pragma once

#include "rack_api/PanelSize.h"
#include "modules/framework/VeskModule.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class ByteBuffer;
class FileTree;
class SkelmorQueue;
class SlotMachineSelector;
class DarkSlotMachineSelector;
struct LoadData;
struct MonoBuffer;
struct Style;

// Where the default panel's header ends and its body starts, in fractions of the panel's height: the body overlaps
// the header by a hundredth.
inline constexpr float defaultPanelHeaderHeight = 0.22f;
inline constexpr float defaultPanelBodyTop = 0.21f;

// The base of every engine module of the rack: panel textures and the default face, state, resources, the
// optional worker loop over an owned queue, and neutral answers to every query.
class SkelmorModule : public VeskModule
{
public:
    static constexpr int32_t parameterTextureCount = 24;

    // The list-choice reels of module panels, drawn by the views (ui/views/SlotMachineSelector.h).
    using SlotMachineSelector = ::SlotMachineSelector;
    using DarkSlotMachineSelector = ::DarkSlotMachineSelector;

    explicit SkelmorModule (ModuleAPI& moduleApi);
    ~SkelmorModule() override;

    // 0 outside parameters 0..19.
    float GetParameterValue (int32_t index, bool audioSide) override;
    // Drawing thread: shows a value the module's sound holds (a program's value it mirrors) on knob index, which no
    // user set: a knob that holds it is no change of the rack, and a patch keeps it only once something else moves it.
    void SetKnobFromSound (int32_t index, float value);
    // A non-empty title replaces the stored one; the header and body textures are drawn again.
    void DrawHeader (const std::string& newTitle) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // Empty: the host processor then shows its own name.
    virtual std::string GetDisplayName() const { return {}; }
    virtual void Shutdown();
    // Writes the module's settings lines into the state text.
    virtual bool SaveSettings (ByteBuffer& writer);
    virtual bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources);
    virtual bool LoadState (const LoadData& state);
    virtual bool LoadBinaryState (const void* data, int32_t size);
    // What a processor was built with: the state text when the module reads it, else the binary state. True when
    // either was read.
    bool LoadSavedState (const LoadData& saved);
    // While LoadSavedState reads a binary state: the saved paths the patch may name (null: any).
    const LoadData* binaryStateSource = nullptr;

    // One knob as the module factory sets it up; a NaN value or a negative state leaves that part alone.
    struct FactoryKnob
    {
        int32_t index;
        float value;
        int32_t state = -1;
        const char* helpText = nullptr;
    };
    // The set-up the module factory gives the kinds it builds itself, once the module's own fields exist: each
    // knob's value (stored in the field its source kind uses, not clamped), state and help text in the order given;
    // the values then become the knobs' defaults, and the saved state is restored.
    void RunFactorySetup (std::initializer_list<FactoryKnob> knobs, const LoadData& saved);
    // A status text.
    virtual std::string LoadResource (const std::string& resource);
    // On the worker thread: true to write the processed block back.
    virtual bool ProcessThreadBlock (int32_t channel, MonoBuffer& block);
    // The worker loop of a threaded host processor: moves 128-sample blocks per channel from the queue's input
    // ring through ProcessThreadBlock into its output ring while running holds.
    virtual bool RunThread (const std::atomic<bool>& running);
    virtual SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra);
    // True makes the host processor draw nothing of the module.
    virtual bool IsHidden (const Sprite& area, const MouseState& mouse, const KeyState& keys);
    virtual void DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    // The default face: header band and body.
    virtual void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    virtual bool DrawExtra (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    virtual Style* GetStyle();
    virtual PanelSize GetPanelSize (int32_t slot, int32_t columns);
    virtual bool HasPluginView (bool asked) { return ! asked; }

    Texture* parameterTextures[parameterTextureCount] {};
    Texture* headerTexture = nullptr;
    Texture* bodyTexture = nullptr;
    // The knobs that only move the module's view (a scroll that follows the notes): a patch keeps them, but moving
    // them is no change of the rack that asks to be saved.
    std::bitset<knobCount> viewKnobs;
    // The value each knob was last given from the module's own sound (SetKnobFromSound); none for a knob never
    // given one.
    std::array<std::optional<float>, knobCount> knobsFromSound {};
    std::unique_ptr<SkelmorQueue> queue;
    // Passes of the worker loop over every channel, counted once their output is in the queue.
    std::atomic<int64_t> threadCycles { 0 };
    std::atomic<bool> stopped { false };
    // Channels of the last block's audio (written by the audio thread, read by the face); -1 for a block that
    // came without a note frame.
    std::atomic<int32_t> channelCount { 1 };
    // The channel count the header was last drawn for.
    int32_t shownChannelCount = 1;
    std::string title;
};
