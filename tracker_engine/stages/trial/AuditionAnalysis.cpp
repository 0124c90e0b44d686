/*
 * Turns a sample stream into per-hop energies and power spectra at four window lengths. Samples
 * collect in a ring; each 128th one closes a hop, advances the shared hop slot, and has every
 * spectrum analyse its newest window into that slot. Energies and spectra therefore share one slot
 * numbering, and readers go through SlotAgo to turn an age into a slot.
 */
#include "tracker_engine/stages/trial/AuditionAnalysis.h"

#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

namespace trial
{
    namespace
    {
        // Runs in the initialiser of the first member, so a bad rate throws before any buffer is
        // allocated.
        int32_t CheckedRate (int32_t rate)
        {
            if (rate != 44100 && rate != 48000)
                throw std::invalid_argument ("Expected 44.1 or 48 kHz");
            return rate;
        }

        std::unique_ptr<FFT> CreateAuditionFFT (uint32_t size)
        {
            try
            {
                return CreateFFT (size);
            }
            catch (const std::bad_alloc&)
            {
                throw std::runtime_error ("FFT allocation failed");
            }
        }
    }

    AuditionSpectrum::AuditionSpectrum (int32_t windowLength)
        : length (windowLength),
          window (static_cast<size_t> (windowLength)),
          transformInput (2 * static_cast<size_t> (windowLength), 0.0f),
          real (static_cast<size_t> (windowLength), 0.0f),
          imag (static_cast<size_t> (windowLength), 0.0f),
          power (static_cast<size_t> (kHopSlots) * static_cast<size_t> (windowLength), 0.0f),
          fft (CreateAuditionFFT (2 * static_cast<uint32_t> (windowLength)))
    {
        // The half-sample offset makes the window symmetric, and dividing by length makes its
        // weights sum to 1.
        for (int32_t n = 0; n < length; ++n)
            window[static_cast<size_t> (n)] = static_cast<float> (
                (1.0 - std::cos (2.0 * std::numbers::pi * (n + 0.5) / length)) / length);
    }

    void AuditionSpectrum::Analyse (const float* frame, int32_t slot) noexcept
    {
        // Fills only the first N of 2N inputs; the upper half is the zero padding set in the
        // constructor.
        for (int32_t n = 0; n < length; ++n)
            transformInput[static_cast<size_t> (n)] = frame[n] * window[static_cast<size_t> (n)];
        fft->ForwardPacked (transformInput.data(), real.data(), imag.data());
        // The DC bin of a real signal has no imaginary part, so this keeps anything packed there
        // out of bin 0.
        imag[0] = 0.0f;
        float* out = power.data() + slot * length;
        for (int32_t k = 0; k < length; ++k)
            out[k] = real[static_cast<size_t> (k)] * real[static_cast<size_t> (k)]
                     + imag[static_cast<size_t> (k)] * imag[static_cast<size_t> (k)];
    }

    void AuditionSpectrum::Clear() noexcept
    {
        // Only the power ring outlives a hop; the work buffers are rewritten before each use.
        std::fill (power.begin(), power.end(), 0.0f);
    }

    float AuditionSpectrum::At (int32_t slot, float frequency, int32_t rate) const noexcept
    {
        float t = frequency * static_cast<float> (2 * length) / static_cast<float> (rate);
        // Written as a negation so that NaN also becomes 1. With the upper limit below, i + 1
        // stays inside the slot. For N = 512 at 48000 Hz, 440 Hz gives t = 9.39, which reads 39%
        // of the way from bin 9 to bin 10.
        if (! (t >= 1.0f))
            t = 1.0f;
        t = std::min (t, static_cast<float> (length - 2));
        const auto i = static_cast<int32_t> (t);
        const float* p = Powers (slot);
        return p[i] + (p[i + 1] - p[i]) * (t - static_cast<float> (i));
    }

    // hopsPer20ms is 7 at 44100 Hz (6.89) and 8 at 48000 Hz (7.5 rounds up). The windows run from
    // 512 to 4096 samples, so the longest exactly fills kRingLength.
    AuditionAnalysis::AuditionAnalysis (int32_t sampleRate)
        : rate (CheckedRate (sampleRate)),
          hopsPer20ms (static_cast<int32_t> (std::lround (sampleRate * 0.02 / 128.0))),
          ring (2 * kRingLength, 0.0f)
    {
        spectra.reserve (kResolutions);
        for (int32_t r = 0; r < kResolutions; ++r)
            spectra.emplace_back (512 << r);
    }

    // After this the longest window still contains zeros until 32 hops (4096 samples) have come
    // in.
    void AuditionAnalysis::Reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        std::fill (std::begin (hopEnergy), std::end (hopEnergy), 0.0f);
        energySum = 0.0f;
        writePosition = 0;
        samplesInHop = 0;
        hopSlot = 0;
        for (auto& spectrum : spectra)
            spectrum.Clear();
    }

    void AuditionAnalysis::PushSample (float x) noexcept
    {
        if (! std::isfinite (x))
            x = 0.0f;
        energySum += x * x;
        // Each sample is stored twice, kRingLength apart, so that any window up to that length can
        // be read as one contiguous block.
        ring[static_cast<size_t> (writePosition)] = x;
        ring[static_cast<size_t> (writePosition + kRingLength)] = x;
        writePosition = (writePosition + 1) % kRingLength;
        if (++samplesInHop < 128)
            return;

        samplesInHop = 0;
        // Advances before storing, so hopSlot names the newest complete hop, never the one being
        // filled.
        hopSlot = (hopSlot + 1) % kHopSlots;
        hopEnergy[hopSlot] = energySum * 0.0078125f;
        energySum = 0.0f;
        // writePosition has already moved past the newest sample. At 128, a 512-sample window
        // spans 3712 to 4223, and 4223 is the second copy of index 127.
        for (auto& spectrum : spectra)
            spectrum.Analyse (ring.data() + kRingLength + writePosition - spectrum.Length(), hopSlot);
    }

    // j should stay within 0..31, since 32 comes back round to the newest hop.
    int32_t AuditionAnalysis::SlotAgo (int32_t j) const noexcept
    {
        return stages::Wrap (static_cast<int64_t> (hopSlot) - j, kHopSlots);
    }

    // Slots wrap, so slot 0 averages 0, 31 and 30. A slot more than 29 hops old would mix in the
    // newest hop.
    float AuditionAnalysis::ThreeHopEnergy (int32_t slot) const noexcept
    {
        return (hopEnergy[stages::Wrap (slot, kHopSlots)] + hopEnergy[stages::Wrap (slot - 1, kHopSlots)]
                + hopEnergy[stages::Wrap (slot - 2, kHopSlots)])
               / 3.0f;
    }
}
