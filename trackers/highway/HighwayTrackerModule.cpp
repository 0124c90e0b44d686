/*
 * Prepares one hop of pitch analysis from the three spectra of a DFTModule, which must have
 * processed the hop first. Process stores the mid spectrum and a gated shape of the short one in
 * rings, measures how steady the shape is, and builds a peak list per resolution. Voices of the
 * incoming frame become note suggestions, and then Search runs on all of this. Resolutions 0, 1
 * and 2 are the short, mid and long windows throughout. Region tables and subharmonic fits are
 * worked out only on first use within a hop.
 */
#include "trackers/highway/HighwayTrackerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "trackers/highway/DFTModule.h"
#include "trackers/highway/TrackerPitch.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
    // Both neighbours of a peak are read, so bins 2 to 511 are touched. At 48000 Hz the peaks span
    // about 35 to 5977 Hz.
    constexpr int32_t firstPeakBin = 3;
    constexpr int32_t lastPeakBin = 510;
    constexpr int32_t confirmedPeakLimit = 50;
    constexpr int32_t shortPeakLimit = 10;
    constexpr float highestPeakHz = 20000.0f;
    constexpr int32_t suggestionAgeLimit = 9;
    constexpr int32_t shapeLag = 4;
    constexpr float retriggerStabilityLimit = 0.95f;
    // Room reserved per hop list, so that hops do not allocate.
    constexpr size_t listRoom = 512;
    constexpr size_t associationRoom = 1024;

    // Whether the level fitted at the strict maximum k is surely below limit (limitPower8 its eighth power), so the
    // fit need not run. The log-domain parabola through a maximum m and drops d0, d1 to its neighbours rises at most
    // max(d0, d1) / 8 above log m, so the fitted level is at most m (m / lower neighbour)^(1/8); the linear fallback
    // rises at most m / 8. A neighbour of 0 or a value that is not finite never passes.
    bool PeakLevelBoundBelow (const float* spectrum, int32_t k, double limit, double limitPower8)
    {
        const double m = spectrum[k];
        // The factor 1.125 covers the linear fallback's rise of m / 8. Written as a negation, the
        // test also sends a NaN on to the fit.
        if (! (1.125 * m < limit))
            return false;
        const double lower = std::min (spectrum[k - 1], spectrum[k + 1]);
        const double m2 = m * m;
        const double m4 = m2 * m2;
        // Comparing eighth powers avoids taking a root: m = 0.5 with a lower neighbour of 0.25
        // gives 0.0039 * 2 = 0.0078, below a limit of 1.
        return m4 * m4 * (m / lower) < limitPower8;
    }
}

HighwayTrackerModule::HighwayTrackerModule (ModuleAPI& moduleApi, DFTModule* source)
    : SkelmorModule (moduleApi), spectrumSource (source), retrigger (moduleApi, source)
{
    output.count = 0;
    // An API may return null here, as StringTrackerAPI does, so DrawHeader checks each texture
    // before drawing.
    headerTextureA = api->CreateTexture (1);
    headerTextureB = api->CreateTexture (1);
    regionPeaks.reserve (binCount);
    // Strict maxima are never adjacent, so the 508 bins searched hold at most 254 peaks and this
    // list does not grow during a hop.
    sortedPeaks.reserve (listRoom);
    for (auto& resolution : resolutions)
    {
        resolution.peaks.reserve (listRoom);
        resolution.fits.reserve (listRoom);
        resolution.associations.reserve (associationRoom);
        resolution.regionStarts.reserve (binCount);
    }
}

HighwayTrackerModule::~HighwayTrackerModule() = default;

void HighwayTrackerModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = static_cast<double> (rate);
    retrigger.sampleRate = sampleRate;
}

void HighwayTrackerModule::ClearState()
{
    output.Reset();
    retrigger.ClearState();
    bestFrame.count = 0;
    kindMeter.store (0.0f, std::memory_order_relaxed);
    stability.store (0.0f, std::memory_order_relaxed);
    std::fill (std::begin (similarityRing), std::end (similarityRing), 0.0f);
    similarityIndex = 0;
    bestScore = 0.0f;
    lastKind = 0;
    std::fill (std::begin (noteLoudness), std::end (noteLoudness), 0.0f);
    for (auto& spectrum : midHistory)
        std::fill (std::begin (spectrum), std::end (spectrum), 0.0f);
    // The head moves before each write, so the first spectrum after a clear lands at index 0.
    midHead = midHistoryLength - 1;
    for (auto& shape : shapeHistory)
        std::fill (std::begin (shape), std::end (shape), 0.0f);
    shapeHead = shapeHistoryLength - 1;
    // The next Process call empties the output's voices once more before anything else uses them.
    resetPending = true;
    suggestionCount = 0;
    hopStability = 0.0f;
    hopLastKind = 0;
}

SkelmorFrame* HighwayTrackerModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const int32_t hop = audio != nullptr ? audio->count : 0;
    hopMilliseconds = sampleRate > 0.0 ? static_cast<float> (hop / sampleRate * 1000.0) : 0.0f;
    output.msPerStep = hopMilliseconds;
    output.flags = 2;
    if (resetPending)
    {
        resetPending = false;
        output.count = 0;
    }

    // Until the source has published its first hop the pointers are null. The incoming frame is
    // then passed through, and the rings and peak lists stay as they were.
    if (spectrumSource == nullptr || spectrumSource->spectra == nullptr || spectrumSource->spectra->longWindow == nullptr
        || spectrumSource->spectra->midWindow == nullptr || spectrumSource->spectra->shortWindow == nullptr
        || sampleRate <= 0.0)
        return frame;

    const auto& spectra = *spectrumSource->spectra;
    binsPerHz = DFTModule::transformLength / sampleRate;
    gateDb = spectrumSource->gateLevelDb;
    resolutions[0].spectrum = spectra.shortWindow;
    resolutions[1].spectrum = spectra.midWindow;
    resolutions[2].spectrum = spectra.longWindow;
    // The spectra have changed, so regions found in the last hop no longer apply; RegionOf finds
    // them again on demand.
    for (auto& resolution : resolutions)
        resolution.regionsFound = false;

    // After this step midHead is the newest spectrum and the place after it the oldest, which
    // MidEnergies relies on.
    midHead = (midHead + 1) % midHistoryLength;
    std::copy (spectra.midWindow, spectra.midWindow + binCount, midHistory[midHead]);

    UpdateShapeAndStability (spectra.shortWindow, gateDb);
    // Must follow UpdateShapeAndStability, so that the retrigger acts on this hop's stability and
    // not the last one's.
    retrigger.retriggerEnabled = stability.load (std::memory_order_relaxed) < retriggerStabilityLimit;

    // The long and mid lists are each confirmed against the next shorter window. The short one has
    // nothing shorter to compare with, so it is only cut to its ten first peaks.
    BuildPeakList (spectra.longWindow, spectra.midWindow, confirmedPeakLimit, true, resolutions[2].peaks);
    BuildPeakList (spectra.midWindow, spectra.shortWindow, confirmedPeakLimit, true, resolutions[1].peaks);
    BuildPeakList (spectra.shortWindow, nullptr, shortPeakLimit, false, resolutions[0].peaks);

    suggestionCount = 0;
    if (frame != nullptr)
        BuildNoteSuggestions (*frame);

    for (auto& resolution : resolutions)
    {
        // One unmatched fit per peak, so FitOf can index it by peak and fill it when first asked.
        // This must come after the lists are built, as it takes their sizes.
        resolution.fits.assign (resolution.peaks.size(), SubharmonicFit {});
        resolution.associations.clear();
    }

    hopStability = NewestStability();
    Search();
    return &output;
}

int32_t HighwayTrackerModule::RegionOf (Resolution& resolution, int32_t bin)
{
    auto& starts = resolution.regionStarts;
    if (! resolution.regionsFound)
    {
        resolution.regionsFound = true;
        starts.clear();
        regionPeaks.clear();
        FindSpectralPeaks (resolution.spectrum, starts, regionPeaks);
    }
    // The binary search needs ascending starts. With starts 0, 10 and 25, bin 12 finds the third
    // start, so the region is 1; a bin before the first start, or an empty table, gives 0.
    const auto after = std::upper_bound (starts.begin(), starts.end(), bin);
    return std::max (0, static_cast<int32_t> (after - starts.begin()) - 1);
}

void HighwayTrackerModule::UpdateShapeAndStability (const float* shortSpectrum, double gate)
{
    shapeHead = (shapeHead + 1) % shapeHistoryLength;
    float* newest = shapeHistory[shapeHead];
    const double gateMagnitude = std::pow (10.0, gate / 20.0);
    // Bins at or below the gate count as 0, so noise under it has no say in the similarity.
    for (int32_t k = 0; k < shapeBins; ++k)
        newest[k] = shortSpectrum[k] > gateMagnitude
                        ? static_cast<float> (NormalisedLevelAboveGate (shortSpectrum[k], gate)) : 0.0f;

    // Adding the length keeps the index from going negative when the head has just wrapped: head 1
    // less a lag of 4 would be -3.
    const float* older = shapeHistory[(shapeHead - shapeLag + shapeHistoryLength) % shapeHistoryLength];
    double cross = 0.0, newEnergy = 0.0, oldEnergy = 0.0;
    for (int32_t k = 0; k < shapeBins; ++k)
    {
        cross += static_cast<double> (newest[k]) * older[k];
        newEnergy += static_cast<double> (newest[k]) * newest[k];
        oldEnergy += static_cast<double> (older[k]) * older[k];
    }
    // The cosine between the two shapes: 1 when they differ only in scale. A silent shape on
    // either side would divide by zero and counts as 0, so the start of a sound reads as unstable.
    const float similarity = newEnergy == 0.0 || oldEnergy == 0.0
                                 ? 0.0f : static_cast<float> (cross / (std::sqrt (newEnergy) * std::sqrt (oldEnergy)));

    similarityIndex = (similarityIndex + 1) % similarityLength;
    similarityRing[similarityIndex] = similarity;
    stability.store (NewestStability(), std::memory_order_relaxed);
}

float HighwayTrackerModule::NewestStability() const
{
    // Takes the smallest of the latest similarities, so one hop of change holds the stability down
    // until it has left the span.
    float smallest = similarityRing[similarityIndex];
    for (int32_t i = 1; i < stabilitySpan; ++i)
        smallest = std::min (smallest, similarityRing[(similarityIndex - i + similarityLength) % similarityLength]);
    return smallest;
}

void HighwayTrackerModule::BuildPeakList (const float* spectrum, const float* reference, int32_t keep, bool confirm,
                                          std::vector<Peak>& list)
{
    const double gateMagnitude = std::pow (10.0, gateDb / 20.0);
    // Half the gate leaves a margin: the shortcut drops only peaks whose highest possible fitted
    // level is well under the gate. A gate of -80 dB is a magnitude of 0.0001, so the limit is
    // 0.00005.
    const double unfittedBelow = 0.5 * gateMagnitude;
    const double unfittedBelowSquare = unfittedBelow * unfittedBelow;
    const double unfittedBelowFourth = unfittedBelowSquare * unfittedBelowSquare;
    const double unfittedBelowPower8 = unfittedBelowFourth * unfittedBelowFourth;
    sortedPeaks.clear();
    for (int32_t k = firstPeakBin; k <= lastPeakBin; ++k)
    {
        // Both comparisons are strict, so two equal neighbouring bins form no peak.
        if (! (spectrum[k] > spectrum[k - 1] && spectrum[k] > spectrum[k + 1]))
            continue;
        if (PeakLevelBoundBelow (spectrum, k, unfittedBelow, unfittedBelowPower8))
            continue;
        Peak peak;
        // The bound above only saves work; this test on the fitted level is the one that decides.
        // The negated form also rejects a NaN.
        if (! InterpolateSpectralPeak (spectrum, k, &peak) || ! (peak.magnitude > gateMagnitude))
            continue;
        // The fit gives a position in bins; at 48000 Hz bin 40 becomes 468.75 Hz.
        peak.frequency = static_cast<float> (peak.frequency * sampleRate / DFTModule::transformLength);
        sortedPeaks.push_back (peak);
    }
    // The limits below take from the front, so this order decides which peaks survive.
    std::sort (sortedPeaks.begin(), sortedPeaks.end(), ComparePeaksByMagnitude);

    list.clear();
    if (! confirm)
    {
        const auto count = std::min (sortedPeaks.size(), static_cast<size_t> (keep));
        list.insert (list.end(), sortedPeaks.begin(), sortedPeaks.begin() + static_cast<std::ptrdiff_t> (count));
        return;
    }
    // The cap applies to the candidates examined, not only to those kept: rejected peaks are not
    // made up for by later ones, and the list can end up shorter than keep.
    const auto walked = std::min (sortedPeaks.size(), static_cast<size_t> (confirmedPeakLimit));
    for (size_t i = 0; i < walked && static_cast<int32_t> (list.size()) < keep; ++i)
    {
        const auto& peak = sortedPeaks[i];
        // Above the highest frequency the reference counts as 0, which fails the next test and
        // drops the peak.
        const float r = peak.frequency > highestPeakHz ? 0.0f : SpectrumAt (reference, peak.frequency * binsPerHz);
        // The reference must agree within a factor of two either way: a peak of 0.4 needs a value
        // between 0.2 and 0.8.
        if (peak.magnitude / 2.0f < r && r < 2.0f * peak.magnitude)
            list.push_back (peak);
    }
}

void HighwayTrackerModule::MidEnergies (float fundamental, double& newest, double& oldest) const
{
    newest = 0.0;
    oldest = 0.0;
    for (int32_t h = 1; h <= SkelmorFrame::harmonicCount; ++h)
    {
        // Rounds each harmonic to its nearest bin: the second harmonic of 110 Hz at 48000 Hz sits
        // at 18.77, so bin 19.
        const double bin = std::floor (h * fundamental * binsPerHz + 0.5);
        // Checked before the conversion to an integer, since a NaN or huge value must not be
        // converted. Harmonics beyond the spectrum add nothing.
        if (! (bin >= 0.0 && bin < binCount))
            continue;
        const auto n = static_cast<int32_t> (bin);
        newest += midHistory[midHead][n];
        oldest += midHistory[(midHead + 1) % midHistoryLength][n];
    }
}

void HighwayTrackerModule::BuildNoteSuggestions (const SkelmorFrame& recogniser)
{
    const int32_t count = std::clamp (recogniser.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count && suggestionCount < maximumVoices; ++i)
    {
        const auto& voice = recogniser.voices[i];
        // Only voices of age 9 or less are suggested; older ones do not use up a place.
        if (voice.age > suggestionAgeLimit)
            continue;
        const float fundamental = TrackerFrequency (voice.NewestPitch());
        double newest = 0.0, oldest = 0.0;
        MidEnergies (fundamental, newest, oldest);
        // The last value is how much the harmonics grew across the mid history, so 0.3 now against
        // 0.1 then gives 3. Where the oldest spectrum is almost empty, as after a clear, it is 1
        // instead of a huge quotient.
        suggestions[suggestionCount++] = { fundamental, 1.0f,
                                           oldest < 1.0e-6 ? 1.0f : static_cast<float> (newest / oldest) };
    }
}

// For each divisor d, treats the peak as harmonic d of a base and keeps the closest any other peak
// comes to one of that base's multiples 1 to 7. For peaks at 220 and 330 Hz, d = 2 gives base 110
// and an exact third multiple, ratio 1, while d = 1 gives 440 against 330, ratio 1.33.
HighwayTrackerModule::SubharmonicFit HighwayTrackerModule::MatchSubharmonics (const std::vector<Peak>& list,
                                                                                size_t index)
{
    const auto& p = list[index];
    SubharmonicFit fit;
    fit.matched = true;
    for (const auto& q : list)
    {
        // The peak itself is recognised by its values, so an exact duplicate of it is skipped as
        // well.
        if (q.frequency == p.frequency && q.magnitude == p.magnitude)
            continue;
        for (int32_t d = 1; d <= divisorCount; ++d)
        {
            const float base = p.frequency / static_cast<float> (d);
            const float n = std::floor (q.frequency / base + 0.5f);
            if (n < 1.0f || n > 7.0f)
                continue;
            const float multiple = n * base;
            // The larger is divided by the smaller, so the ratio is 1 for an exact hit and grows
            // with a miss in either direction.
            const float ratio = multiple > q.frequency ? multiple / q.frequency : q.frequency / multiple;
            fit.ratio[d - 1] = std::min (fit.ratio[d - 1], ratio);
        }
    }
    return fit;
}

const HighwayTrackerModule::SubharmonicFit& HighwayTrackerModule::FitOf (Resolution& resolution, size_t index) const
{
    // The fit is stored in the resolution on first use and reused for the rest of the hop. The
    // returned reference must not be kept past it, because Process refills the list.
    auto& fit = resolution.fits[index];
    if (! fit.matched)
        fit = MatchSubharmonics (resolution.peaks, index);
    return fit;
}

void HighwayTrackerModule::DrawHeader (const std::string&)
{
    if (retrigger.headerTexture != nullptr)
        RetriggerTrackerModule2::DrawGreyHeader (*retrigger.headerTexture);
    if (headerTextureA != nullptr)
    {
        headerTextureA->SetColour (0xff000000);
        headerTextureA->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    }
    if (headerTextureB != nullptr)
        RetriggerTrackerModule2::DrawGreyHeader (*headerTextureB);
}

void HighwayTrackerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= parameterCount)
        return;
    // These two are drawn as buttons and show no value, so their sources are not evaluated.
    if (index == 0 || index == 7)
    {
        texture->DrawGlyphButton (index == 0 ? 32 : 82, false, highlight ? 1 : 0, GetStyle());
        return;
    }
    const float v = EvaluateModulationSource (&sources[index], api->GetSongPosition());
    const char* label = "...";
    switch (index)
    {
        case 1: label = "STABILITY"; break;
        case 2: label = "POLYPHONY"; break;
        case 3: label = "OFFSET"; break;
        case 4: label = "NOISEFLOOR"; break;
        case 5: label = "SUST.THRES"; break;
        case 6: label = "CENT vs DB"; break;
        case 9: label = "OUT GAIN"; break;
        case 15: label = "RETRIG.1"; break;
        case 16: label = "RETRG.2"; break;
        default: break;
    }
    char text[32];
    // Index 4 shows a fifth of its value with six decimals, so 0.5 reads 0.100000; the others show
    // a rounded percentage, so 0.5 reads 50.
    if (index == 4)
        std::snprintf (text, sizeof (text), "%.6f", static_cast<double> (v) * 0.2);
    else
        std::snprintf (text, sizeof (text), "%d", static_cast<int> (std::floor (100.0f * v + 0.5f)));
    texture->DrawParameterKnob (highlight, GetStyle(), label, text, 0, v);
}

PanelSize HighwayTrackerModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.option = 1;
    size.colour = 0xff000000;
    return size;
}
