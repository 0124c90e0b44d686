#pragma once

#include "dsp/fft/FFT.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The guitar tracker's spectrum source: every 256-sample hop, three Kaiser-windowed magnitude spectra of the newest
// input (1019, 2043 and 4096 samples, each zero-padded to 4096 points), which the companion trackers read. It plays
// no notes: its own frame stays empty.
class DFTModule : public SkelmorModule
{
public:
    static constexpr int32_t hopLength = 256;
    static constexpr int32_t transformLength = 4096;
    static constexpr int32_t binCount = 2048;
    static constexpr int32_t windowLengthCount = 11;
    static constexpr int32_t chosenCount = 3;
    static constexpr double kaiserBeta = 4.0;

    // One chosen window length and its transform. The windowed samples go straight into the transform's own input
    // buffer, whose zero padding is never overwritten.
    struct WindowedTransform
    {
        explicit WindowedTransform (int32_t windowLength);

        std::unique_ptr<FFT> fft;
        int32_t length = 0;
        std::vector<double> window;
        float magnitudes[binCount] {};
    };

    // Everything a hop works in, built by Prepare so that no hop allocates.
    struct Analysis
    {
        Analysis();
        // Back to a history of zeros and empty spectra, keeping the transforms.
        void Clear();

        float history[transformLength] {};
        // How many of the newest history samples are zero: a window inside them has an all-zero spectrum.
        int32_t silentSamples = transformLength;
        int32_t windowLengths[windowLengthCount] {};
        static constexpr int32_t chosen[chosenCount] { 2, 6, 10 };
        // In the order of the chosen lengths: short, mid, long.
        std::unique_ptr<WindowedTransform> transforms[chosenCount];
        float published[chosenCount][transformLength] {};
        bool publishedZero[chosenCount] { true, true, true };
    };

    // Each points at 4096 floats: magnitudes in 0..2047, zeros above. Null until the first hop.
    struct Spectra
    {
        const float* longWindow = nullptr;
        const float* midWindow = nullptr;
        const float* shortWindow = nullptr;
    };

    explicit DFTModule (ModuleAPI& moduleApi);
    ~DFTModule() override;

    // Window length k of the table: 4096 / 1.19^(10 - k), rounded.
    static int32_t WindowLength (int32_t k);
    // Kaiser window with beta 4 (one point of 1 for a length below 1).
    static std::vector<double> KaiserWindow (int32_t length);

    // Starts over at the rate with a history of zeros. The analysis does not depend on the rate: only the first call
    // allocates and plans transforms.
    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    // Prepare without allocating: takes the fresh analysis built elsewhere and hands back the one it held (null
    // before the first), for its builder to free.
    void Adopt (std::unique_ptr<Analysis>& fresh, int32_t rate);
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string&) override {}
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    SkelmorFrame output;
    std::unique_ptr<Analysis> analysis;
    std::unique_ptr<Spectra> spectra;
    // Written by the owner once per hop after its own recognition: the single low note's age and pitch, 0 for none.
    int32_t monoHintAge = 0;
    float monoHintPitch = 0.0f;
    // Read by panels on other threads.
    std::atomic<float> peakLevelDb { -90.0f };
    // Written by the owner before each hop.
    double gateLevelDb = -80.0;
    double sampleRate = 0.0;

private:
    void UpdatePeakLevel();

    float mono[hopLength] {};
};
