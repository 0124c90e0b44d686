#pragma once

#include "modules/framework/Effect.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/NimbrelLibrary.h"

#include <memory>
#include <string>
#include <vector>

class SkelmorModule;
struct LoadData;

// A rack node that hosts a module: its own module API, the module, and the external library it may come from.
// It has no parameters or programs of its own.
class ScriptedProcessor : public Effect
{
public:
    // The two C entry points of an external module library.
    using CreateEntry = SkelmorModule* (*) (ModuleAPI*, const LoadData*);
    using DestroyEntry = void (*) (SkelmorModule*);

    ScriptedProcessor (ModuleAPI& motherApi, const juce::String& processorName, const juce::String& processorDescription,
                       PluginHostID hostId);
    ~ScriptedProcessor() override;

    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return {}; }
    std::string GetCurrentProgramName() override { return currentProgramName; }
    void SetCurrentProgram (int program) override { currentProgramName = GetProgramName (program); }
    int GetNumParameters() override { return static_cast<int> (parameterNames.size()); }
    void GetParameterLayout (int columns, std::vector<int>& layout) override;
    std::string GetParameterName (int parameter) override;
    double GetParameter (int) override { return 0.0; }
    void SetParameter (int, double) override {}
    // The parameter values as floats, then the current program name up to a NUL.
    void SetState (const void* data, int size) override;
    void GetState (juce::MemoryBlock& block) override;
    bool GetColour (int, float& r, float& g, float& b) override;
    int GetLayoutColumns (int) override { return 6; }
    void FillPluginDescription (juce::PluginDescription& out) override;
    virtual bool HasPluginView (bool asked) { return ! asked; }

    SkelmorModule* GetModule() const { return module; }
    ModuleAPI& GetModuleAPI() { return moduleApi; }

protected:
    std::unique_ptr<ModuleAPI> ownApi;
    ModuleAPI& moduleApi;
    CreateEntry createEntry = nullptr;
    DestroyEntry destroyEntry = nullptr;
    // Owned; the concrete processor (or the external library) sets it after construction.
    SkelmorModule* module = nullptr;
    juce::String libraryPath;
    std::unique_ptr<NimbrelLibrary> library;
    std::vector<std::string> parameterNames;
    std::string currentProgramName;
};
