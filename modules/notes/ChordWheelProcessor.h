#pragma once

#include "modules/framework/JUCEVSTHostProcessor.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// "Chord Wheel": a key on the circle of fifths and a major or minor mode, shown, set, saved and restored like the
// parameters of a hosted plug-in. The notes pass through it unchanged.
class ChordWheelProcessor final : public JUCEVSTHostProcessor
{
public:
    static constexpr int parameterCount = 2;

    std::string GetName() override { return "Chord Wheel"; }
    std::string GetManufacturer() override { return "Quorvane"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return {}; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return parameterCount; }
    std::string GetParameterName (int parameter) override;
    double GetParameter (int parameter) override;
    void SetParameter (int parameter, double value) override;
    void GetParameterRange (int parameter, double& minimum, double& maximum, double& step, bool& discrete) override;
    bool GetParameterChoices (int parameter, std::vector<ParameterChoice>& choices) override;
    int GetNumInputs() override { return 0; }
    int GetNumOutputs() override { return 0; }
    // Only a state of both parameters (two 32-bit floats) is taken.
    void SetState (const void* data, int size) override;
    void GetState (juce::MemoryBlock& block) override;
    // The key and mode as the lines "root" (0 C .. 11 F on the circle of fifths) and "mode" (0 major, 1 minor).
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    // Either line may be missing; a number out of range is clamped.
    bool LoadState (const LoadData& state) override;
    SkelmorFrame* ProcessBlock (AudioBlock&, SkelmorFrame* frame, bool*) override { return frame; }
    int GetLayoutColumns (int pageSize) override { return pageSize; }
    void FillPluginDescription (juce::PluginDescription& description) override;

    // The index on the circle of fifths (0 C .. 11 F) and the mode (0 major, 1 minor).
    int32_t Root() const { return root.load (std::memory_order_relaxed); }
    int32_t Mode() const { return mode.load (std::memory_order_relaxed); }

private:
    std::atomic<int32_t> root { 0 };
    std::atomic<int32_t> mode { 0 };
};
