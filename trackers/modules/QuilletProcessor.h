#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "trackers/modules/QuilletModule.h"

// The rack node "Tavrel Network": the network tracker, listening on its UDP port from the moment it is built. It
// keeps no saved state.
class QuilletProcessor final : public ModuleHostProcessor
{
public:
    QuilletProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t port = QuilletModule::defaultPort);
};
