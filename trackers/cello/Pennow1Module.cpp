/*
 * Configures the base tracker for instrument 30, connects a spectrum module to a note tracker, and
 * stores the lowest note and noise floor as text settings. The constructor sets defaults, builds
 * both modules and only then loads saved state, so saved values win. SaveSettings and LoadState
 * share one scale for the noise floor knob, 0..1 for -90..-70 dB, and must change together.
 */
#include "trackers/cello/Pennow1Module.h"

#include "modules/framework/ModuleParameterText.h"

#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/highway/DFTModule.h"

#include <algorithm>
#include <cmath>
#include <mutex>

Pennow1Module::Pennow1Module (ModuleAPI& moduleApi, bool useWorker, const LoadData& saved,
                              const DedicatedInputSource* renderMode)
    : BaseTrackerModule (moduleApi, useWorker, renderMode)
{
    instrument = 30;
    api->SetInstrument (instrument);

    SetParameter (polyphonyParameter, 1.0f);
    SetParameter (gainParameter, static_cast<float> (std::clamp (static_cast<double> (api->GetInputGain()) / 20.0, 0.0, 1.0)));
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));
    SetParameter (noiseFloorParameter, 0.5f);

    spectrumModule = std::make_unique<DFTModule> (*api);
    // The tracker receives plain pointers to the two note limits and the spectrum module, so these
    // must stay valid for as long as it uses them.
    noteTracker = std::make_shared<FinalTracker3Module> (*api, &lowestNote, &highestNote, spectrumModule.get());
    noteTracker->gateLevel = GetParameterValue (gateParameter, false);
    api->SetParameterState (api->GetHostId(), polyphonyParameter, 3);
    LoadSavedState (saved);
}

Pennow1Module::~Pennow1Module()
{
    const std::scoped_lock lock (configMutex);
    StopWorker();
}

bool Pennow1Module::SaveSettings (ByteBuffer& writer)
{
    const double v = SavedKnobValue (*this, noiseFloorParameter);
    // Rounds to whole decibels: a knob at 0.52 means -79.6 and is written as -80, and the knob
    // value marked as saved is then 0.5.
    const auto floorDb = static_cast<int32_t> (std::floor (20.0 * v - 90.0 + 0.5));
    AppendIntLine (writer, "lowest note : ", lowestNote.load(), true);
    AppendIntLine (writer, "noise floor :", floorDb, true);
    if (floorDb < -50)
        MarkSteppedModuleParameterSaved (*this, noiseFloorParameter,
                                         static_cast<float> (std::clamp ((floorDb + 90.0) / 20.0, 0.0, 1.0)));
    return true;
}

bool Pennow1Module::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;
    if (const int lowest = ReadIntSetting (node, "lowest note", 0); lowest > 0)
        SetLowestNote (std::clamp (lowest, 23, 88));
    // A missing setting reads as 0, which fails this test and leaves the knob as it was.
    if (const int floorDb = ReadIntSetting (node, "noise floor", 0); floorDb < -50)
        SetParameter (noiseFloorParameter, static_cast<float> (std::clamp ((floorDb + 90.0) / 20.0, 0.0, 1.0)));
    return true;
}
