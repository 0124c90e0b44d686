/*
 * Both audio paths read the strings' channels from stringChannels at the moment of the call, so a
 * changed assignment applies from the next block or dedicated batch without further steps.
 */
#include "trackers/hex/HexTrackerModule.h"

#include "trackers/hex/HexInputRouting.h"

void HexTrackerModule::ProcessOutputAudio (AudioBlock& block)
{
    HexInputRouting::RouteStrings (block, unrouted, HexInputRouting::ChannelList (stringChannels), outputFrame);
}

bool HexTrackerModule::QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                                            SkelmorQueue& target)
{
    return HexInputRouting::QueueStrings (inputs, inputCount, sampleCount, target,
                                          HexInputRouting::ChannelList (stringChannels), dedicatedOverflows);
}
