#pragma once

#include "rack_api/ModuleAPI.h"

// Whether the user opened the rack to the network: the preference "networking" reads exactly "enabled". Any other value
// keeps every listener on this computer.
inline bool NetworkingEnabled (ModuleAPI& api)
{
    return api.GetSetting ("networking") == "enabled";
}
