/*
 * Slides a mono history of 4096 samples forward by one hop per call, then windows its newest
 * samples at three lengths and transforms each. The magnitudes land in buffers inside the
 * analysis, and the spectra hold plain pointers to them, so they are reset whenever the analysis
 * is cleared or exchanged. Prepare or Adopt must have supplied an analysis before Process does any
 * work. The mid spectrum also yields the peak level for the panels.
 */
#include "trackers/highway/DFTModule.h"

#include "dsp/fft/VectorRoutines.h"
#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
    // I0 by its power series, summed until a term no longer adds more than a millionth.
    double BesselI0 (double z)
    {
        const double quarterSquare = 0.25 * z * z;
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k < 1000; ++k)
        {
            // Each term comes from the one before, so no factorials are needed: for z = 4 the
            // terms run 1, 4, 4, 1.78.
            term *= quarterSquare / (static_cast<double> (k) * k);
            if (! (term > 1.0e-6 * sum))
                break;
            sum += term;
        }
        return sum;
    }
}

DFTModule::WindowedTransform::WindowedTransform (int32_t windowLength)
    : fft (CreateFFT (transformLength)), length (windowLength), window (KaiserWindow (windowLength))
{
}

DFTModule::Analysis::Analysis()
{
    // The table must be filled first, because the transforms take their lengths from it.
    for (int32_t k = 0; k < windowLengthCount; ++k)
        windowLengths[k] = WindowLength (k);
    for (int32_t i = 0; i < chosenCount; ++i)
        transforms[i] = std::make_unique<WindowedTransform> (windowLengths[chosen[i]]);
}

DFTModule::DFTModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi), spectra (std::make_unique<Spectra>())
{
    output.count = 0;
    for (auto& voice : output.voices)
    {
        voice.age = 0;
        voice.string = -1;
    }
}

DFTModule::~DFTModule() = default;

int32_t DFTModule::WindowLength (int32_t k)
{
    // For example k = 2 gives 4096 / 1.19^8 = 1018.6, so 1019, and k = 10 gives the full 4096.
    return static_cast<int32_t> (std::lround (transformLength / std::pow (1.19, 10 - k)));
}

std::vector<double> DFTModule::KaiserWindow (int32_t length)
{
    const int32_t n = std::max (length, 1);
    std::vector<double> window (static_cast<size_t> (n), 1.0);
    // A single point would divide by n - 1 = 0 below.
    if (n == 1)
        return window;
    const double norm = BesselI0 (kaiserBeta);
    for (int32_t j = 0; j < n; ++j)
    {
        // x runs from -1 to 1 across the window. The max keeps a rounding error at the ends from
        // reaching the square root as a negative number.
        const double x = 2.0 * j / (n - 1) - 1.0;
        window[static_cast<size_t> (j)] = BesselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - x * x))) / norm;
    }
    return window;
}

void DFTModule::Analysis::Clear()
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    // Matches the zeroed history, so windows are skipped until sound arrives.
    silentSamples = transformLength;
    for (int32_t t = 0; t < chosenCount; ++t)
    {
        if (! publishedZero[t])
            std::fill (std::begin (published[t]), std::end (published[t]), 0.0f);
        publishedZero[t] = true;
    }
}

void DFTModule::Prepare (bool, int32_t rate, int32_t)
{
    if (analysis != nullptr)
    {
        analysis->Clear();
        sampleRate = static_cast<double> (rate);
        *spectra = {};
        return;
    }
    auto fresh = std::make_unique<Analysis>();
    Adopt (fresh, rate);
}

void DFTModule::Adopt (std::unique_ptr<Analysis>& fresh, int32_t rate)
{
    sampleRate = static_cast<double> (rate);
    // The caller now holds the old analysis and may free it, so the pointers into its buffers must
    // go as well.
    analysis.swap (fresh);
    *spectra = {};
}

SkelmorFrame* DFTModule::Process (AudioBlock* audio, SkelmorFrame*, bool*)
{
    if (analysis == nullptr || audio == nullptr)
        return &output;

    const int32_t count = std::clamp (audio->count, 0, hopLength);
    // A block shorter than a hop leaves zeros at the end, and the history still moves by a whole
    // hop.
    std::fill (std::begin (mono), std::end (mono), 0.0f);
    if (count > 0)
        MixToMono (*audio, mono);

    auto& history = analysis->history;
    std::copy (history + hopLength, history + transformLength, history);
    int32_t silent = analysis->silentSamples + hopLength;
    for (int32_t i = 0; i < hopLength; ++i)
    {
        // A value that is not finite would otherwise spoil the long window for the 16 hops it
        // stays in the history.
        const float sample = std::isfinite (mono[i]) ? mono[i] : 0.0f;
        history[transformLength - hopLength + i] = sample;
        if (sample != 0.0f)
            silent = hopLength - 1 - i;
    }
    analysis->silentSamples = std::min (silent, transformLength);

    for (int32_t t = 0; t < chosenCount; ++t)
    {
        auto& transform = *analysis->transforms[t];
        float* published = analysis->published[t];
        const int32_t n = std::min (transform.length, transformLength);
        // A window lying wholly in the zeros needs no transform: the 1019-sample one is skipped
        // after four silent hops. Its buffer is zeroed once and then left alone.
        if (transform.fft == nullptr || n < 1 || n <= analysis->silentSamples)
        {
            if (! analysis->publishedZero[t])
                std::fill (published, published + transformLength, 0.0f);
            analysis->publishedZero[t] = true;
            continue;
        }
        analysis->publishedZero[t] = false;

        const float* newest = history + transformLength - n;
        VectorRoutines::MultiplyInDouble (newest, transform.window.data(), transform.fft->Input(),
                                          static_cast<size_t> (n));

        transform.fft->InputMagnitudes (transform.magnitudes, binCount);
        // Longer windows sum more samples, so dividing by the length keeps the levels of the three
        // spectra comparable.
        const float scale = 1.0f / static_cast<float> (transform.length);
        for (int32_t k = 0; k < binCount; ++k)
            published[k] = transform.magnitudes[k] * scale;
        std::fill (published + binCount, published + transformLength, 0.0f);
    }

    spectra->shortWindow = analysis->published[0];
    spectra->midWindow = analysis->published[1];
    spectra->longWindow = analysis->published[2];
    UpdatePeakLevel();
    return &output;
}

void DFTModule::UpdatePeakLevel()
{
    // At 48000 Hz this is bin 6. A rate of 0 gives infinity, which fails the range test and leaves
    // the level at -100.
    const double firstBin = std::round (70.0 * transformLength / sampleRate);
    float level = -100.0f;
    if (firstBin >= 0.0 && firstBin <= 511.0)
    {
        const float* mid = spectra->midWindow;
        const float largest = *std::max_element (mid + static_cast<int32_t> (firstBin), mid + 512);
        if (largest > 0.0f)
            level = std::max (20.0f * std::log10 (largest), -100.0f);
    }
    peakLevelDb.store (level, std::memory_order_relaxed);
}

PanelSize DFTModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.option = 1;
    size.colour = 0xff000000;
    return size;
}
