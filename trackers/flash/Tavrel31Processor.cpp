/*
 * Builds the rack entry around a Tavrel31Module. The base's module and this class's tracker point
 * to the same object, and tracker keeps the full type for GetTracker. The help texts use the
 * module's own parameter constants, so both stay in step.
 */
#include "trackers/flash/Tavrel31Processor.h"

#include "trackers/flash/Tavrel31Module.h"

Tavrel31Processor::Tavrel31Processor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Tavrel 3.1", hostId)
{
    tracker = new Tavrel31Module (moduleApi);
    module = tracker;
    moduleApi.SetInstrument (10);
    moduleApi.SetParameterHelpText (hostId, Tavrel31Module::gainParameter,
                                    "Before boosting the input gain, make sure your audio interface gain is set for a "
                                    "clean and dynamic input.");
    moduleApi.SetParameterHelpText (hostId, Tavrel31Module::gateParameter,
                                    "Notes will trigger when the indicator is above the gate. Set low for low latency "
                                    "and high responsiveness");
}
