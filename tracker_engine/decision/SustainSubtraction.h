#pragma once

#include "tracker_engine/decision/KernelHistory.h"
#include "tracker_engine/decision/ModulationKernelBank.h"

#include <array>
#include <complex>
#include <cstdint>

// What still-ringing older sound contributes at a note's partials: the recent input projected onto slow modulation
// shapes around each (detuned) partial, explained by one or two sustain atoms, and taken out of a kernel history.
namespace decision73
{
    // Each atom's envelope as the three older projections see it around each partial of one note at one detuning:
    // they depend on nothing else, so the predictions of a followed note share them.
    struct SustainEnvelopes
    {
        using Envelope = std::array<std::array<std::complex<float>, 4>, 3>;

        int note = -1;
        int centsIndex = -9;
        std::array<std::array<Envelope, ModulationKernelBank::kOffsets>, 6> envelopes {};
    };

    // Zero for a note outside 49..78, a window over 540 taps, or a position earlier than four windows and four
    // samples. centsIndex: -4..4, tens of cents.
    SustainProjection ProjectSustain (const ModulationKernelBank& bank, int note, uint64_t position, int centsIndex,
                                      const InputRing& ring) noexcept;

    // projections: at four positions 256 samples apart, oldest first. The best atom by its correlation with the
    // three older projections, and a second atom at least 16 Hz away when it explains at least 0.07 more of the
    // newest projection; the pair is fitted jointly (least squares over the three older projections, weighed
    // 0.55, 0.78 and 1), and the explained fraction of the best atom alone uses its own single-atom amplitude.
    SustainPrediction PredictSustainedPartials (const ModulationKernelBank& bank, int note,
                                                const std::array<SustainProjection, 4>& projections, int centsIndex,
                                                SustainEnvelopes& envelopes) noexcept;

    // Takes the predicted sustain out of partials 1..6 of each frame of history (positions P - 768 .. P), adding a
    // quarter of each predicted level to levels and the partials an atom explains to flags. Positions under 1536
    // leave everything as it is. Projections, and the predictions made from them, are cached per (position, note,
    // cents index).
    KernelHistory SubtractSustainedPartials (const ModulationKernelBank& bank, int note, uint64_t position,
                                             const InputRing& ring, std::array<SustainCacheEntry, 24>& cache,
                                             SustainEnvelopes& envelopes, KernelHistory history,
                                             std::array<float, 6>& levels, uint32_t& flags, float cents) noexcept;
}
