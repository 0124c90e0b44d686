/*
 * Hosts a module that lives in a user's compiled library: it opens the library, has it make one
 * object and passes notes, frames and drawing on to it. Where the library or its maker cannot be
 * loaded, the object stays null, notes pass through unchanged and the panel draws nothing. While
 * drawn, it also watches the source file and asks the rack for a reload when the file gets newer.
 */
#include "modules/scripting/CppModule.h"

#include "common/DataFolder.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/scripting/SourceTime.h"
#include "ui/views/RenderLoop.h"

#include <dlfcn.h>

CppModule::CppModule (ModuleAPI& moduleApi, const std::string& source, const std::string& libraryPath,
                      const LoadData& state)
    : SkelmorModule (moduleApi), sourcePath (source), sourceTime (SourceModificationTime (source))
{
    // Local binding: the library's symbols neither see nor replace the rack's.
    library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return;
    // dlsym finds names only as exported, so the library must give both without C++ name mangling
    // and with the signatures these casts assume.
    const auto create = reinterpret_cast<CreateFunction> (dlsym (library, "CreateGuitarScript"));
    destroyScript = reinterpret_cast<DestroyFunction> (dlsym (library, "DestroyGuitarScript"));
    if (create != nullptr)
        script = create (*api, state);
}

CppModule::~CppModule()
{
    // A processor released without its shutdown still destroys the object before its code goes.
    Shutdown();
    if (library != nullptr)
        dlclose (library);
}

void CppModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

void CppModule::ObserveFrame (SkelmorFrame* output)
{
    if (script != nullptr)
        script->ObserveFrame (output);
}

SkelmorFrame* CppModule::ProcessNotes (SkelmorFrame* in)
{
    return script != nullptr ? script->ProcessNotes (in) : in;
}

void CppModule::DrawHeader (const std::string& newTitle)
{
    if (script != nullptr)
        script->DrawHeader (newTitle);
}

void CppModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    // Draws are numbered from 0: the first look falls on draw 60, the next on draw 121. It comes
    // before the test for a script, so a module that failed to load can still reload once its
    // source is saved.
    const int32_t before = drawCount++;
    if (before >= lastCheck + sourceCheckInterval)
    {
        lastCheck = drawCount;
        if (const int64_t time = SourceModificationTime (sourcePath); time > sourceTime)
        {
            // Remembered along with the request, so that one save asks for one reload.
            sourceTime = time;
            api->PostInterfaceCommand (api->GetHostId(), InterfaceCommandKind::reloadModule, {});
        }
    }
    if (script == nullptr)
        return;
    PushClip (loop, area);
    script->DrawPanel (area, mouse, keys, loop);
    LiftClip (loop, area);
}

void CppModule::Shutdown()
{
    if (destroyScript != nullptr && script != nullptr)
        destroyScript (script);
    // Cleared so that the destructor's call after an earlier shutdown does nothing.
    script = nullptr;
}

PanelSize CppModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 9.0f;
    size.colour = 0xff000000;
    return size;
}

CppProcessor::CppProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                            const std::string& sourcePath, const std::string& libraryPath)
    // Named by its source within "Developer", so that a saved patch, and its reload, compile the source again.
    : ModuleHostProcessor (motherApi,
                           juce::File (juce::String::fromUTF8 (sourcePath.c_str()))
                               .getRelativePathFrom (juce::File (juce::String::fromUTF8 (ResolveDataFolder ("Developer").c_str()))),
                           hostId)
{
    module = new CppModule (moduleApi, sourcePath, libraryPath, state);
}
