/*
 * Creates the network tracker on the processor's own module API and installs it as the hosted
 * module.
 */
#include "trackers/modules/QuilletProcessor.h"

QuilletProcessor::QuilletProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t port)
    : ModuleHostProcessor (motherApi, "Tavrel Network", hostId)
{
    module = new QuilletModule (moduleApi, port);
}
