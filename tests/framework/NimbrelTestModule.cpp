// An external module library as a third party would build it against the framework headers.
#include "modules/framework/SkelmorModule.h"

#define NIMBREL_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
    ModuleAPI* creatingApi = nullptr;

    class NimbrelTestModule : public SkelmorModule
    {
    public:
        using SkelmorModule::SkelmorModule;
        // Library code that must still be loaded when the host destroys the module.
        ~NimbrelTestModule() override { api->SetParameterHelpText (0, 99, "module destroyed"); }
        std::string GetDisplayName() const override { return "Nimbrel Test"; }
    };
}

#if defined(NIMBREL_CREATE)
NIMBREL_EXPORT SkelmorModule* CreateNimbrelModule (ModuleAPI* api, const LoadData*)
{
    creatingApi = api;
#if defined(NIMBREL_CREATES_NOTHING)
    return nullptr;
#else
    return new NimbrelTestModule (*api);
#endif
}
#endif

#if defined(NIMBREL_DESTROY)
NIMBREL_EXPORT void DestroyNimbrelModule (SkelmorModule* module)
{
    // A module reports to its own API: the last creating one may belong to a module that is already gone.
    if (module != nullptr)
        module->api->SetParameterHelpText (0, 97, "destroy entry");
    else if (creatingApi != nullptr)
        creatingApi->SetParameterHelpText (0, 97, "destroy entry without module");
    delete module;
}
#endif
