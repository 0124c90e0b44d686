/*
 * Runs a tracker module on a recording in whole hops, with the API's knob sources standing in for
 * the interface. The samples go into the block as they are; no gain or DC blocker is applied here.
 */
#include "tools/track_offline/Tavrel4TrackerRun.h"

#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/modules/Tavrel4Module.h"

#include <algorithm>
#include <memory>

std::vector<TrackedNote> RunTavrel4Tracker (const std::vector<float>& samples, int32_t sampleRate, int model)
{
    constexpr size_t hopLength = 128;
    OfflineKnobModuleAPI api;
    OfflineInputSource input;
    auto module = std::make_unique<Tavrel4Module> (api, input, LoadData {});
    // The model is chosen through the knob's source, so it has to be stored before ReadKnobs. Only
    // 2 selects the second model; any other number gives the first.
    StoreModulationValue (api.GetParameterSources (0)[Tavrel4Module::modelParameter], model == 2 ? 1.0f : 0.0f);
    module->Configure (sampleRate);
    // Checked after Configure and before any hop, so a rate without engines gives an empty list.
    if (! module->HasEngines())
        return {};
    module->ReadKnobs (true);

    TrackedNoteCollector collector;
    AudioBlock hop (AudioBlock::none, (int32_t) hopLength);
    hop.SetChannelCount (1);
    for (size_t first = 0; first + hopLength <= samples.size(); first += hopLength)
    {
        std::copy_n (samples.begin() + (std::ptrdiff_t) first, hopLength, hop.monoPlane->samples);
        collector.AddFrame (*module->AnalyseHop128 (hop), static_cast<double> (first + hopLength) / sampleRate);
    }
    return collector.Notes();
}
