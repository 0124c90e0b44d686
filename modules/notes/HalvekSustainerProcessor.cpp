/*
 * Sets up the sustainer's rack node: it has the module built, writes default values, states and
 * help texts for the parameters, stores them as defaults and only then loads the saved state.
 */
#include "modules/notes/HalvekSustainerProcessor.h"

#include "modules/effects/sustainer/SustainerDefaults.h"
#include "modules/framework/SkelmorModule.h"
#include "state/LoadData.h"

#include <algorithm>

HalvekSustainerProcessor::HalvekSustainerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                                                    int32_t mode, ModuleBuilder build)
    : ModuleHostProcessor (motherApi, "Halvek Sustainer", hostId)
{
    // The builder may return null; the parameters are still set up, as they go through moduleApi,
    // and the later uses of module check for it.
    module = build (moduleApi, mode);
    const auto& defaults = SustainerDefaults();
    // Index 5 is left out here and in the help texts below.
    for (const int32_t index : { 0, 1, 2, 3, 4, 6 })
    {
        moduleApi.SetParameterValue (0, index, std::clamp (defaults[(size_t) index], 0.0f, 1.0f));
        moduleApi.SetParameterState (0, index, 3);
    }
    // These overrides must follow the loop, which would undo them, and precede
    // StoreParameterDefaults, so that they count as the defaults of modes 1 and 2.
    if (mode == 1 || mode == 2)
    {
        moduleApi.SetParameterValue (0, 0, 0.0f);
        moduleApi.SetParameterValue (0, 1, 0.0f);
        moduleApi.SetParameterState (0, 0, 4);
    }
    const int host = moduleApi.GetHostId();
    moduleApi.SetParameterHelpText (host, 0, "Sustainer switch. Wire this to a controller.");
    moduleApi.SetParameterHelpText (host, 1, "Decay of sustaining notes");
    moduleApi.SetParameterHelpText (host, 2, "Time needed to capture a sustaining note");
    moduleApi.SetParameterHelpText (host, 3, "Time to release notes from sustain");
    moduleApi.SetParameterHelpText (host, 4, "Notes sustain over this threshold");
    moduleApi.SetParameterHelpText (host, 6, "Freeze note and block incomming notes while sustaining.");
    // Storing before the load keeps a saved setting from becoming the default.
    moduleApi.StoreParameterDefaults (host);
    if (module != nullptr)
        module->LoadSavedState (state);
}

ProcessorCapabilities HalvekSustainerProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities;
    capabilities.noteClass = 1;
    capabilities.stringFlag = 1;
    // Without a module, audioClass keeps the value it was constructed with.
    if (module != nullptr)
        capabilities.audioClass = module->IsBeforeInstrument() ? 2 : 0;
    return capabilities;
}
