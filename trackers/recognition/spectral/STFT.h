#pragma once

#include "dsp/fft/AlignedFloatBuffer.h"
#include "dsp/fft/FFT.h"

#include <cstdint>
#include <memory>

// Short-time spectrum analyser: keeps the newest L input samples, multiplies them by a fixed analysis window and
// returns magnitude spectra of the segment zero-padded to the FFT length N. Windows are not normalised, so the
// magnitudes scale with the window's sum.
//
// Window types: 0 rectangular, 1 Hann rise then flat, 2 Hamming, 3 and 4 Hann, 5 Blackman, 6 Blackman-Harris
// stretched to 1.2 L and cut, 7 Gaussian, 8 Welch, 9 Hann rise with parabolic fall, 10 triangular, 11 Kaiser
// (beta 2 pi), 12 Tukey (alpha 0.5), 13 none (all zero), 14 flat top, 15 exponential, 16 asymmetric Fourier-series
// window, 17 Blackman-Harris. Types above 17 give an all-zero window like type 13.
//
// Construction allocates and plans; pushing and analysing allocate nothing. One object belongs to one thread.
class STFT
{
public:
    // Throws std::invalid_argument unless 2 <= windowLength <= fftSize and fftSize is valid for CreateFFT.
    STFT (uint32_t windowLength, uint32_t fftSize, uint32_t windowType);

    STFT (const STFT&) = delete;
    STFT& operator= (const STFT&) = delete;

    uint32_t windowType() const noexcept { return type; }
    const AlignedFloatBuffer& window() const noexcept { return windowTable; }
    // The newest L input samples, oldest first.
    const AlignedFloatBuffer& history() const noexcept { return samples; }

    // Root mean square of the whole history.
    float InputRMS() const noexcept;

    // Appends samples[i] * gain to the history, dropping the oldest. A block longer than the history leaves only its
    // newest L samples. Non-finite products are stored as 0 so they cannot linger in the history.
    void PushSamples (const float* input, uint32_t count, float gain) noexcept;
    // Empties the history, as after construction.
    void ClearHistory() noexcept;

    // magnitudes[k] for k < count: twice the modulus of DFT bin k of the windowed, zero-padded history (bin 0
    // carries the Nyquist term too). count is limited to N/2.
    void Analyse (float* magnitudes, int32_t count) noexcept;

    // As Analyse, with the windowed segment rotated so that its sample floor(L/2) sits at frame position 0 and its
    // first half wraps to the end of the frame (rectangular windows are not rotated); also writes bin offsets when
    // offsets is not null. For odd L the newest sample is left out.
    void AnalyseZeroPhase (float* magnitudes, float* offsets, int32_t count) noexcept;

private:
    uint32_t type;
    std::unique_ptr<FFT> fft;
    AlignedFloatBuffer windowTable;
    AlignedFloatBuffer frame;
    AlignedFloatBuffer samples;
    // How many of the newest history samples are zero: when all are, every magnitude is 0 and no transform runs.
    uint32_t silentSamples;
    // Whether the transform's input holds zeros past the first L samples; the zero-phase analysis writes there.
    bool paddingZero = true;
};
