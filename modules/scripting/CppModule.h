#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <string>

// A module compiled from a user's C++ source: the library's "CreateGuitarScript" makes the object that processes the
// notes and draws the panel, which is clipped to the panel's rectangle; its "DestroyGuitarScript" destroys it once
// the processor has left the rack. Saving the source makes the rack reload the patch, which compiles it again.
class CppModule final : public SkelmorModule
{
public:
    using CreateFunction = VeskModule* (*) (ModuleAPI&, const LoadData&);
    using DestroyFunction = void (*) (VeskModule*);
    // Panel draws between two looks at the source's time.
    static constexpr int32_t sourceCheckInterval = 60;

    CppModule (ModuleAPI& moduleApi, const std::string& sourcePath, const std::string& libraryPath, const LoadData& state);
    ~CppModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void DrawHeader (const std::string& title) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawParameter (int32_t, Texture*, bool) override {}
    void Shutdown() override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    bool HasScript() const { return script != nullptr; }
    bool HasLibrary() const { return library != nullptr; }

private:
    VeskModule* script = nullptr;
    void* library = nullptr;
    DestroyFunction destroyScript = nullptr;
    int32_t sampleRate = 0;
    const std::string sourcePath;
    int64_t sourceTime = 0;
    int32_t drawCount = 0;
    int32_t lastCheck = 0;
};

// The rack node of a user C++ module.
class CppProcessor final : public ModuleHostProcessor
{
public:
    CppProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, const std::string& sourcePath,
                  const std::string& libraryPath);
    CppModule& GetCpp() const { return *static_cast<CppModule*> (module); }
};
