#pragma once

#include "tracker_engine/decision/DecisionTrack.h"
#include "tracker_engine/decision/DetunePhaseTable.h"

#include <array>
#include <complex>

// What a track's note brought in at its analysis start, measured on three snapshots one span apart: per partial how
// coherently the part its sources do not explain turns, the note's detuning, and per detuning hypothesis a fit of
// the old components and a new decaying partial. Later hops are matched against that fit.
namespace decision73
{
    // snapshots: oldest first, one span apart, the last at the analysis start. note: 49 to 78.
    OnsetProfile BuildOnsetProfile (const DetunePhaseTable& phases, int note,
                                    const std::array<EvidenceSnapshot, 3>& snapshots) noexcept;

    // The detuning in cents (-36 to +36) whose per-span phase advance the phasors follow best, refined between
    // the neighbouring whole cents; 9 when no detuning scores at all.
    float EstimateCentsFromPhasors (const DetunePhaseTable& phases, int note,
                                    const std::array<std::complex<float>, 6>& phasors) noexcept;

    // The profile's new partials (hypothesis 0) predicted at three snapshots, oldest first, against what the
    // snapshots hold beyond the old components.
    HopMatch MeasureHopMatch (const DetunePhaseTable& phases, const OnsetProfile& profile,
                              const std::array<EvidenceSnapshot, 3>& snapshots) noexcept;
}
