/*
 * Sizes the transforms for a lowest note and turns each block of samples into a frame of voices.
 * BuildTuning works out the window lengths and limits on its own; AdoptTuning swaps the result in
 * and copies its sizes to the core's fields, which the later stages read. ProcessBlock then runs
 * spectra, tracks and voices in that order, since each stage builds on the one before. While no
 * tuning is held, it returns an empty frame instead.
 */
#include "trackers/wind/Tavrel32Core.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
#include "trackers/recognition/spectral/STFT.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double windLn2 = 0.69314718055995;
    constexpr uint32_t welchWindow = 8;
    constexpr int32_t lowestNoteLimit = 0;
    constexpr int32_t highestNoteLimit = 127;

    // Six periods of f in samples.
    double SixPeriods (double rate, float f)
    {
        // Three periods of half the frequency are six of f: at 48000 Hz and f = 80 Hz, 48000 / 40
        // * 3 = 3600 samples.
        return std::floor (rate / (double) (0.5f * f) * 3.0 + 0.5);
    }

    std::unique_ptr<STFT> WelchStft (double length, int32_t fftSize)
    {
        const auto window = (uint32_t) std::clamp (length, 2.0, (double) fftSize);
        return std::make_unique<STFT> (window, (uint32_t) fftSize, welchWindow);
    }
}

void Tavrel32Core::PitchTrack::PushChange (float change)
{
    // The head moves before the write, so changeHead is the index of the newest value and the
    // oldest is overwritten.
    changeHead = (changeHead + 1) % changeLength;
    profileChange[changeHead] = change;
}

Tavrel32Core::Tavrel32Core (ModuleAPI& api, float lowestFrequencyHz)
    : lowestFrequency (lowestFrequencyHz),
      blockStartTracks (std::make_unique<std::array<PitchTrack, trackCount>>()),
      referenceTracks (std::make_unique<std::array<PitchTrack, trackCount>>())
{
    for (auto& voice : frame.voices)
        voice.string = -1;
    gateThreshold.store (api.GetInputGate());
}

Tavrel32Core::~Tavrel32Core() = default;

float Tavrel32Core::Pitch (double frequency)
{
    // Written as a negated test so that NaN gives 0 too. For 440 Hz the formula below gives log2
    // (64) * 12 - 3 = 69.
    if (! (frequency >= 1.0))
        return 0.0f;
    return (float) (std::log (frequency / 6.875) / windLn2 * 12.0 - 3.0);
}

int32_t Tavrel32Core::RoundedNote (float frequency)
{
    const float pitch = Pitch (frequency);
    return std::isfinite (pitch) ? (int32_t) std::floor (pitch + 0.5f) : 0;
}

float Tavrel32Core::Ratio (float a, float b)
{
    // At least 1 for two positive values in either order. A zero would end up as the divisor, so
    // the loops over tracks, where unused ones hold frequency 0, check the frequency first.
    return std::max (a, b) / std::min (a, b);
}

int32_t Tavrel32Core::WindowLength (int32_t spectrum) const
{
    if (tuning == nullptr)
        return 0;
    const STFT* stfts[] = { tuning->shortStft.get(), tuning->mediumStft.get(), tuning->longStft.get(),
                            tuning->veryLongStft.get() };
    if (spectrum < 0 || spectrum > 3 || stfts[spectrum] == nullptr)
        return 0;
    return (int32_t) stfts[spectrum]->window().count();
}

// Defined here because STFT is only declared in the header, and destroying a unique_ptr needs the
// complete type.
Tavrel32Core::Tuning::Tuning() = default;
Tavrel32Core::Tuning::~Tuning() = default;

std::unique_ptr<Tavrel32Core::Tuning> Tavrel32Core::BuildTuning (int32_t note, double rate)
{
    if (! (rate > 0.0 && std::isfinite (rate)))
        return nullptr;

    auto t = std::make_unique<Tuning>();
    t->note = std::clamp (note, lowestNoteLimit, highestNoteLimit);
    t->rate = rate;
    // The limit lies half a semitone below the note, so the note itself still passes when played a
    // little flat. Note 28 gives about 40.03 Hz.
    t->lowestFrequency = 6.875 * std::pow (2.0, ((double) (float) t->note - 0.5 + 3.0) / 12.0);
    t->analysisFrequency = (float) t->lowestFrequency;
    double periods = SixPeriods (rate, t->analysisFrequency);
    if (periods >= 8192.0)
    {
        // Six periods must fit the largest transform: the analysed fundamental rises in steps of 5 %.
        float raise = 0.0f;
        float raised = t->analysisFrequency;
        // At 96000 Hz, note 28 would need 14389 samples; the steps stop at a factor of 1.8, where
        // six periods of about 72 Hz take 7994.
        do
        {
            raise -= 0.1f;
            raised = (float) ((1.0 - 0.5 * raise) * t->lowestFrequency);
            periods = SixPeriods (rate, raised);
        } while (periods > 8191.0);
        t->frequencyRaise = raise;
        t->analysisFrequency = raised;
    }

    t->fftSize = periods >= 4097.0 ? 8192 : 4096;
    t->upperFundamental = (float) (6.875 * std::pow (2.0, ((double) (float) (t->note + 48) - 0.5 + 3.0) / 12.0));
    t->topFrequency = std::min (60.0 * t->lowestFrequency, 20000.0);
    // Bins up to topFrequency, at most 1023: note 28 at 48000 Hz gives 8192 / 48000 * 2402, so
    // 409.
    t->binCount = std::min ((int32_t) (float) (t->fftSize / rate * t->topFrequency), spectrumBins - 1);

    const double f = t->analysisFrequency;
    // For note 28 at 48000 Hz the four windows are 2398, 1799, 3597 and 7195 samples, in the order
    // built here.
    t->mediumStft = WelchStft (std::floor (rate / (2.0 * f) * 4.0 + 0.5), t->fftSize);
    t->shortStft = WelchStft (std::floor (rate / (4.0 * f) * 6.0 + 0.5), t->fftSize);
    t->longStft = WelchStft (std::floor (rate / f * 3.0 + 0.5), t->fftSize);
    t->veryLongStft = WelchStft (periods, t->fftSize);
    return t;
}

bool Tavrel32Core::AdoptTuning (std::unique_ptr<Tuning>& next)
{
    if (next == nullptr || next->rate != sampleRate)
        return false;

    frequencyRaise = next->frequencyRaise;
    lowestFrequency = next->lowestFrequency;
    analysisFrequency = next->analysisFrequency;
    fftSize = next->fftSize;
    upperFundamental = next->upperFundamental;
    topFrequency = next->topFrequency;
    binCount = next->binCount;
    lobeBinCount = binCount;
    // The old tuning leaves through next, so nothing is freed here. Tracks stay as they are, since
    // they hold frequencies in Hz and not bins.
    std::swap (tuning, next);
    return true;
}

int32_t Tavrel32Core::TunedNote() const
{
    return tuning != nullptr ? tuning->note : 0;
}

void Tavrel32Core::SetLowestNote (int32_t note)
{
    // A suspended host prepares at rate 0: nothing can be sized for it.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
    {
        tuning.reset();
        EmptyFrame();
        return;
    }
    note = std::clamp (note, lowestNoteLimit, highestNoteLimit);
    if (tuning != nullptr && tuning->note == note && tuning->rate == sampleRate)
        return;

    auto next = BuildTuning (note, sampleRate);
    // After the swap next holds the replaced tuning and frees it on return, which is why this
    // belongs between blocks.
    AdoptTuning (next);
}

void Tavrel32Core::ClearState()
{
    EmptyFrame();
    tracks.fill (PitchTrack {});
    blockStartTracks->fill (PitchTrack {});
    referenceTracks->fill (PitchTrack {});
    matched.fill (false);
    blockCounter = 0;
    for (auto* spectrum : { &shortSpectrum, &mediumSpectrum, &longSpectrum, &veryLongSpectrum })
        spectrum->fill (0.0f);
    if (tuning != nullptr)
        for (auto* stft : { tuning->shortStft.get(), tuning->mediumStft.get(), tuning->longStft.get(),
                            tuning->veryLongStft.get() })
            stft->ClearHistory();
}

void Tavrel32Core::EmptyFrame()
{
    frame.count = 0;
    frame.msPerStep = 0.0f;
    trackVoiceIds.fill (0);
    for (auto& track : tracks)
    {
        track.salience = 0.0f;
        std::fill (std::begin (track.harmonicAmplitudes), std::end (track.harmonicAmplitudes), 0.0f);
    }
    gateLevel.store (0.0f);
}

SkelmorFrame* Tavrel32Core::ProcessBlock (MonoBuffer* block)
{
    if (! IsTuned())
    {
        EmptyFrame();
        return &frame;
    }
    // A null block counts as 0 samples: the spectra are computed again from the histories and the
    // tracks are still followed.
    const int32_t count = block != nullptr ? std::clamp (block->count, 0, 256) : 0;
    ComputeSpectra (block != nullptr ? block->samples : nullptr, count);
    FollowTracks();
    WriteVoices();
    frame.msPerStep = (float) (count * 1000.0 / sampleRate);
    return &frame;
}

void Tavrel32Core::ComputeSpectra (const float* samples, int32_t count)
{
    const auto analyse = [samples, count] (STFT& stft, std::array<float, spectrumBins + 1>& spectrum) {
        if (samples != nullptr && count > 0)
            stft.PushSamples (samples, (uint32_t) count, 1.0f);
        stft.Analyse (spectrum.data(), spectrumBins);
        // Dividing by the window length puts the four spectra on one scale, so their magnitudes
        // can be compared although the windows differ.
        const double scale = (double) stft.window().count() * 1.07 * 0.5;
        for (int32_t k = 0; k < spectrumBins; ++k)
            spectrum[(size_t) k] = (float) (spectrum[(size_t) k] / scale);
        spectrum[spectrumBins] = 0.0f;
    };
    analyse (*tuning->shortStft, shortSpectrum);
    analyse (*tuning->mediumStft, mediumSpectrum);
    analyse (*tuning->longStft, longSpectrum);
    analyse (*tuning->veryLongStft, veryLongSpectrum);
}

SkelmorFrame::Voice* Tavrel32Core::FindVoice (int32_t nid)
{
    for (int32_t i = 0; i < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++i)
        if (frame.voices[i].nid == nid)
            return &frame.voices[i];
    return nullptr;
}

void Tavrel32Core::RemoveVoice (int32_t nid)
{
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count; ++i)
        if (frame.voices[i].nid == nid)
        {
            // Closing the gap keeps the voices in order and the used entries at the front; a
            // pointer FindVoice gave earlier may then show another voice.
            std::move (frame.voices + i + 1, frame.voices + count, frame.voices + i);
            frame.voices[count - 1] = SkelmorFrame::Voice {};
            frame.count = count - 1;
            return;
        }
}
