#pragma once

#include "common/TripleBuffer.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TextTreeNode;
struct LoadData;

// "Modulators": four modulation sources for the knobs of the whole rack. Modulator k is the module's own parameter
// k; a cable from its output socket to another module's knob makes that knob follow it. Each modulator has four
// input parameters (4 + 4k + i) that stand in for its shape values y0..y3 once a cable feeds them. The module makes no
// sound and passes the notes on; the face shows each modulator's value for the strongest note.
class ModulatorsModule final : public SkelmorModule
{
public:
    static constexpr int32_t modulatorCount = 4;
    static constexpr int32_t handleCount = 4;
    static constexpr int32_t historyLength = 64;
    static constexpr int32_t labelCount = 11;

    // The kind list of one modulator's face row.
    class Selector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        Selector (ModulatorsModule& owner, int32_t modulator);

        void DrawBackground (Texture* texture, const Style* style) override;
        void DrawItem (int32_t item, Texture* texture, const Style* style, double offset) override;
        int32_t Count() override { return 12; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        ModulatorsModule& module;
        const int32_t index;
    };

    ModulatorsModule (ModuleAPI& moduleApi, const LoadData& state);

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    bool ParameterChanged (int32_t index) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 3.0f, 0, 0xff000000 }; }

    // Rewrites modulator k as a fresh modulator of the kind with the kind's defaults; its inputs become unset, which
    // drops the cables into them.
    void ChangeKind (int32_t modulator, int32_t kind);

    ModulationSource& Modulator (int32_t k) { return sources[k]; }
    ModulationSource& Input (int32_t k, int32_t i) { return sources[InputParameter (k, i)]; }
    static constexpr int32_t InputParameter (int32_t k, int32_t i) { return 4 + 4 * k + i; }

    const std::vector<float>& NoiseTable() const { return noiseTable; }

    // What the face shows of the audio side: the strongest voice of the last observed block and its age in ms.
    struct Observation
    {
        SkelmorFrame::Voice voice;
        float noteAge = 0.0f;
    };
    // Render thread: the newest observation.
    const Observation& ReadObservation() { return observed.Read(); }

    std::array<Selector, modulatorCount> selectors;

private:
    struct Handle
    {
        int32_t label = -1;
        float cx = 0.0f;
        // The value the handle shows (its height in the row, 0 bottom .. 1 top).
        float y = 0.0f;
    };

    void LinkInputs();
    void LayOutHandles (int32_t k, const float live[handleCount], Handle handles[handleCount]) const;
    void EditHandle (int32_t k, int32_t handle, float px, float py);
    void DrawKindName (int32_t k);
    bool ReadModulatorCable (const TextTreeNode& node, int32_t k, int32_t i);
    void WriteModulatorInput (ByteBuffer& writer, int32_t k, int32_t i, float value);
    float ValueForNote (int32_t k, const SkelmorFrame::Voice& voice, int32_t offset, float time);

    double sampleRate = 48000.0;
    int32_t draggedHandle = -1;
    // The eleven handle labels, then the row panel.
    Texture* labelTextures[labelCount + 1] {};
    float history[modulatorCount][historyLength] {};
    float panelGrey = 0.4f;
    std::vector<float> noiseTable;
    ModulationSource cachedModulators[modulatorCount];
    Texture* kindTextures[modulatorCount] {};
    TripleBuffer<Observation> observed;
};

// The name a kind is saved under ("Off" for every kind that has none).
std::string ModulatorKindName (int32_t kind);

// The kind's source as a modulator gets it when chosen or loaded.
ModulationSource ModulatorDefaults (int32_t kind, const float* noiseTable);

// Sets the kind and, for point 1, 2 or 3 (any other counts as 1), that breakpoint, clamped as the kind allows.
void SetModulatorPoint (ModulationSource& source, int32_t kind, int32_t point, float x, float y);

class ModulatorsProcessor final : public ModuleHostProcessor
{
public:
    ModulatorsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ModulatorsModule& GetModulators() const { return *static_cast<ModulatorsModule*> (module); }
};
