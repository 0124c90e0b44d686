#pragma once

#include "modules/framework/AudioBlock.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "rack_api/SkelmorFrame.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/highway/DFTModule.h"
#include "trackers/highway/HighwayTrackerModule.h"
#include "trackers/recognition/processors/GuitarMonoRecognitionProcessor.h"
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include <cstdint>
#include <memory>

// The "Expressive" tracking model of the "Tavrel 3" tracker outside the rack: per 256-sample hop the spectrum
// module, the polyphonic recogniser, the monophonic one for the low-note hint, and the highway tracker over the
// recogniser's voices, in the order and with the scaling the tracker module uses.
class ExpressiveTracker
{
public:
    static constexpr int32_t hopLength = 256;
    // The tracker's default noise floor knob (1.0) gives the spectrum module's gate.
    static constexpr double defaultGateDb = -70.0;

    // Null for an unsupported sample rate.
    static std::unique_ptr<ExpressiveTracker> Create (int32_t sampleRate);

    explicit ExpressiveTracker (int32_t sampleRate);

    // One hop of input at 0 dB gain; the frame the tracker hands out, or null when the recogniser had none.
    const SkelmorFrame* ProcessHop (const float* samples);

    DFTModule& Spectrum() { return dft; }
    HighwayTrackerModule& Highway() { return highway; }

private:
    OfflineModuleAPI api;
    GuitarRecognitionProcessor7 primary;
    GuitarMonoRecognitionProcessor secondary;
    DFTModule dft { api };
    HighwayTrackerModule highway { api, &dft };
    SkelmorFrame trackedFrame;
    SkelmorFrame lowNoteFrame;
    SkelmorFrame outputFrame;
    AudioBlock block { AudioBlock::mono, hopLength };
    AudioBlock auxiliary { AudioBlock::none, hopLength };
    float input[hopLength] {};
    TrackerInputDcBlocker dcBlocker;
};
