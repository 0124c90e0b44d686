#pragma once

#include "tracker_engine/evidence/HarmonicBank.h"
#include "tracker_engine/live/TrackerConstructionHook.h"

#include <cstdint>

namespace agreement57
{
    class BaseAnalysis;

    using live::UpperNoteCallback;

    // Whether a new note n is really the mixture of the note an octave below (still sounding) and a partner note
    // that has just started: the recent signal, with the octave below's periodicity cancelled, is explained by the
    // partner rather than by n, and the harmonic banks do not show n's own harmonics. context is the BaseAnalysis;
    // time must be its sample count; force acts as if the octave below had been seen. Once n is suppressed because of
    // a partner, the suppression is followed and repeated for up to 0.12 s unless n's own harmonics rise.
    bool UpperNoteCheck (void* context, int32_t note, int32_t kind, uint64_t time, bool force) noexcept;

    // How well the octave-cancelled recent signal is predicted from itself one fit length of the partner c (partner
    // share) or of n (note share) earlier, and what n adds to the partner in a joint fit (note gain).
    struct PeriodicityFit
    {
        float partnerShare = 0.0f;
        float noteShare = 0.0f;
        float noteGain = 0.0f;
    };
    PeriodicityFit FitPeriodicity (const BaseAnalysis& analysis, int32_t n, int32_t c) noexcept;

    // True when at least two harmonics of n, away from the partner's harmonics, grew over the last 11 ms once both
    // the octave below's and the partner's periods are cancelled.
    bool ReleaseTest (const BaseAnalysis& analysis, int32_t n, int32_t c) noexcept;

    // The 9-, 12- and 16-ms banks consulted in turn, as the evidence tracker's mode uses them.
    BankResult CheckBankCascade (BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time, int32_t partnerAge,
                                 bool continuing) noexcept;
}
