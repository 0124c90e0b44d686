#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <atomic>
#include <cstdint>
#include <string>

class ModuleEngine;
struct LoadData;

// The "Patch Settings" rack module, the header strip of every patch: the tempo (kept in the engine), the rack's rows
// setting (kept in the interface's current patch record), the transport's play switch and patch stepping by cable.
// Its state text holds the tempo, the rows setting and those cables.
class PatchSettingsModule final : public SkelmorModule
{
public:
    static constexpr int32_t tempoParameter = 0;
    static constexpr int32_t patchUpParameter = 1;
    static constexpr int32_t patchDownParameter = 2;
    static constexpr int32_t playParameter = 10;
    static constexpr int32_t maximumTempo = 300;

    // The rows setting of the current patch: "Zoom", "1 Row", "2 Rows", "3 Rows".
    // "Zoom", "1 Row", "2 Rows", "3 Rows", and while the patch sets more rows than that (the example patches set
    // 4), their number as a fifth item, so that the reel shows the rows the rack shows.
    class RowsSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        explicit RowsSelector (PatchSettingsModule& owner) : DarkSlotMachineSelector (3), module (owner) {}
        int32_t Count() override { return MoreRows() > 0 ? 5 : 4; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
        // Lays the reel out again when the fifth item comes, goes or changes its number.
        float HitTest (const Sprite& area, const MouseState& mouse) override;

    private:
        // The patch's rows above 3, else 0.
        int32_t MoreRows() const;

        PatchSettingsModule& module;
        int32_t drawnMoreRows = 0;
    };

    // The tempo reel, 0 to 300 beats per minute; a click on it asks for the full list instead.
    class BPMSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        explicit BPMSelector (PatchSettingsModule& owner) : DarkSlotMachineSelector (3), module (owner) {}
        int32_t Count() override { return maximumTempo + 1; }
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return tempo; }

        int32_t tempo = 0;

    private:
        PatchSettingsModule& module;
    };

    PatchSettingsModule (ModuleAPI& moduleApi, ModuleEngine& engine, const LoadData& state);

    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The tempo the engine's transport last published.
    int32_t GetPublishedTempo() const;
    // Sets the tempo value and asks the engine's transport for it; clamped to 0..300.
    void SetTempo (int32_t bpm);
    // The CPU meter's needle for the smoothed load, from the one it shows: it keeps to steps of a twentieth and moves
    // only once the load has left the step it shows by three quarters of a step, so that a steady load's jitter (and
    // a load decaying towards nothing) leaves the picture as it is and the window rests.
    static float CpuMeterLevel (float shown, float load);
    static constexpr float cpuMeterStep = 1.0f / 20.0f;

    ModuleEngine* engine;
    RowsSelector rowsSelector { *this };
    BPMSelector tempoSelector { *this };

    Texture* backgroundTexture = nullptr;
    Texture* rowsTexture = nullptr;
    Texture* beatTexture = nullptr;
    Texture* cpuTexture = nullptr;
    Texture* preferencesTexture = nullptr;
    Texture* newTexture = nullptr;
    Texture* saveTexture = nullptr;
    Texture* shareTexture = nullptr;
    Texture* labelTexture = nullptr;
    Texture* frameRateTexture = nullptr;
    Texture* upTexture = nullptr;
    Texture* downTexture = nullptr;
    Texture* introductionTexture = nullptr;

    // Set by a click on the tempo reel: the panel opens the full tempo list.
    std::atomic<bool> openTempoList { false };
    float previousPatchUp = 0.0f;
    float previousPatchDown = 0.0f;
    // What the label and the frame-rate display last showed, and the scan state the panel saw last.
    std::string label;
    std::string labelDrawn;
    std::string frameRateText;
    std::string scanText = "Scanning for plugins...";
    bool scanning = false;
    int32_t pluginCount = 0;
    float cpuLevel = 0.0f;
    float cpuMeterLevel = 0.0f;
    // Copies of the transport's playing flag and beat position, taken after each block.
    std::atomic<bool> playing { false };
    std::atomic<double> beatPosition { 4.0 };
    // Whether the Play button is drawn pressed, as the transport plays; drawing thread.
    bool playShown = false;

private:
    bool IsCabled (const ModulationSource* table, int32_t index) const;
    // Posts a patch step on a rising edge of a cabled parameter.
    void StepOnRisingEdge (int32_t index, float& previous, int32_t step);
    void DrawLabel (const Style& style);
    // Queues the element's texture over the rectangle, sized to it, in the loop's current colour.
    void Queue (RenderLoop& loop, const Sprite& panel, Texture* texture, const Sprite& place, float meter);
    // A button or label under the pointer, lit by the views' one hover light.
    void QueueButton (RenderLoop& loop, const Sprite& panel, Texture* texture, const Sprite& place, bool lit);
};

// The rack node "Patch Settings".
class PatchSettingsProcessor final : public ModuleHostProcessor
{
public:
    PatchSettingsProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);

    PatchSettingsModule& GetSettingsModule() const { return *static_cast<PatchSettingsModule*> (module); }
};
