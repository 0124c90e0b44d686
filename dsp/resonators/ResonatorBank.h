#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A bank of complex one-pole resonators, three per band (the band centre and a sixteenth of the bandwidth to either
// side), read as one complex value per band through a three-point frequency-domain Hann window. Coefficients and
// states lie in groups of four consecutive bands, each resonator's four real parts followed by its four imaginary
// parts, so that plain loops over a group vectorise.
//
// Construction allocates; tuning, advancing and reading do not.
class ResonatorBank
{
public:
    static constexpr int32_t lanes = 4;

    // bandCount is rounded up to whole groups internally; the extra lanes stay silent.
    explicit ResonatorBank (int32_t bandCount);

    int32_t BandCount() const noexcept { return bands; }
    int32_t ResonatorsPerBand() const noexcept { return resonators; }
    int32_t CentreResonator() const noexcept { return centre; }

    // The owner's table of band lengths in samples (BandCount entries), read by SetBands; null derives every
    // band's length from its spacing to the next band (the last band takes the spacing below it).
    void SetLengths (const double* lengthTable) noexcept { lengths = lengthTable; }

    // Poles and gains for ascending band centres in Hz at the rate; clears every state.
    void SetBands (const double* centres, double rate) noexcept;
    // z <- r e^(jw) z + x for every resonator and sample; nothing until the bank has its three resonators a band.
    void Advance (const float* input, int32_t count) noexcept;
    // Writes min(count, BandCount) complex band values as interleaved real and imaginary parts.
    void ReadBands (float* out, int32_t count) const noexcept;
    // Zeroes the states.
    void Clear() noexcept;

    float Gain (int32_t band) const noexcept { return gains[(size_t) band]; }
    float CoefficientReal (int32_t band, int32_t resonator) const noexcept;
    float CoefficientImaginary (int32_t band, int32_t resonator) const noexcept;
    float StateReal (int32_t band, int32_t resonator) const noexcept;
    float StateImaginary (int32_t band, int32_t resonator) const noexcept;

private:
    static constexpr int32_t maxResonators = 3;

    size_t Index (int32_t band, int32_t resonator, int32_t part) const noexcept
    {
        return ((size_t) ((band / lanes) * maxResonators + resonator) * 2 + (size_t) part) * lanes + (size_t) (band % lanes);
    }

    int32_t bands;
    int32_t groups;
    int32_t resonators = 0;
    int32_t centre = 0;
    const double* lengths = nullptr;
    std::vector<float> coefficients;
    std::vector<float> states;
    std::vector<float> gains;
};
