#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace halvek_amp
{
    // One semitone band of the octave bank: three complex one-poles around its centre, and the references (directions
    // only) that choose which of the two square roots of its signal continues its half phase.
    struct OctaveBand
    {
        double radius = 0.0;
        double radiusComplement = 1.0;
        double gain = 0.0;
        std::complex<double> phasor { 1.0, 0.0 };
        std::complex<double> step { 1.0, 0.0 };
        std::array<std::complex<double>, 3> stages {};
        std::complex<double> halfPhase { 1.0, 0.0 };
        std::complex<double> restartPhase { 1.0, 0.0 };
    };

    // Drops a mono signal by one octave: an analytic filter makes it complex, semitone bands from 25 Hz to 14 kHz
    // split it, and each band's signal is replaced by its square root (half the phase, the band's own amplitude).
    // A root's sign is chosen by continuity with the band's previous one; after at least 8 ms of silence, every new
    // onset re-anchors all bands to one common reference 20 ms in, with a 12 ms crossfade, so the bands agree again.
    class OctaveBank
    {
    public:
        static constexpr int32_t maxBands = 128;
        static constexpr int32_t sections = 12;

        explicit OctaveBank (double sampleRate);

        // Back to the state after construction: bands, filter, level follower and restart logic.
        void Clear();
        // The next output sample for the input x (non-finite counts as 0).
        double Next (double x) noexcept;

        int32_t BandCount() const { return bandCount; }
        const OctaveBand& Band (int32_t index) const { return bands[(size_t) index]; }
        int32_t Restarts() const { return restarts; }

    private:
        std::array<OctaveBand, maxBands> bands {};
        int32_t bandCount = 0;
        std::array<std::complex<double>, sections> residues {}, poles {}, states {};
        double direct = 0.0;
        std::complex<double> alignment { 1.0, 0.0 };
        double rate;

        double level = 0.0, levelCoefficient = 0.0;
        bool soundSeen = false, armed = false;
        int32_t silentCount = 0, holdCountdown = 0, restartCountdown = -1, restartReload = 0;
        int32_t fadeLength = 0, fadePosition = 0;
        bool fading = false;
        int32_t restarts = 0;
        int64_t sampleCounter = 0;
    };
}
