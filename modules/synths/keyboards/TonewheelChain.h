#pragma once

#include <array>
#include <cstdint>

// What the tonewheel organ's signal goes through after the wheels: the scanner vibrato or chorus, the percussion
// added behind it, the expression pedal's level and tone, the preamp drive, a bass trim, the rotary cabinet's horn
// and drum, and a soft limiter on the stereo result.
class TonewheelChain
{
public:
    enum Scanner : int32_t { scannerOff = 0, v1, v2, v3, c1, c2, c3 };
    enum Rotary : int32_t { direct = 0, brake, slow, fast };

    void Create (double sampleRate, const float* sineTable);
    // Filter, delay and rotor state back to the start; the next settings apply at once.
    void Reset();
    void SetSettings (int32_t scanner, int32_t rotary, float expression, float drive);
    // One sample of the drawbar signal x and the percussion signal p.
    void Process (double x, double p, float& left, float& right);

    double HornSpeed() const { return hornSpeed; }
    double DrumSpeed() const { return drumSpeed; }

private:
    static constexpr int32_t lineSize = 1024;
    static constexpr int32_t sections = 8;

    double ReadLine (const std::array<float, lineSize>& line, double delay) const;

    const float* sine = nullptr;
    double sampleRate = 0.0;

    uint32_t scannerIncrement = 0;
    double allpass = 0.0;
    double k14 = 0.0;
    double f110 = 0.0, f830 = 0.0, f5600 = 0.0, f38 = 0.0;
    double crossoverG = 0.0, crossoverH = 0.0;
    double hornUp = 0.0, hornDown = 0.0, drumUp = 0.0, drumDown = 0.0;
    double phaseScale = 0.0;

    uint32_t scannerPhase = 0, hornPhase = 0, drumPhase = 0;
    std::array<double, sections> ladder {};
    double depth = 0.0, mix = 0.0, cabinet = 0.0, hornSpeed = 0.0, drumSpeed = 0.0, expression = 0.0, drive = 0.0;
    double depthTarget = 0.0, mixTarget = 0.0, cabinetTarget = 0.0, hornTarget = 0.0, drumTarget = 0.0,
           expressionTarget = 0.0, driveTarget = 0.0;
    bool jump = true;

    double lowP = 0.0, lowE = 0.0, previousY = 0.0, lowB = 0.0, s1 = 0.0, s2 = 0.0, lowH = 0.0;
    std::array<float, lineSize> hornLine {};
    std::array<float, lineSize> drumLine {};
    int32_t writeIndex = 0;
};
