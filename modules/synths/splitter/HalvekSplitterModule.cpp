/*
 * Turns a guitar block and a frame of tracked voices into synthesised string channels plus a
 * channel of leftover transients. Process makes the input analytic, pairs each voice with a
 * lasting renderer, tunes that renderer's filters, and lets RenderVoice split the harmonics, shape
 * them into bright partial series and add them to the string's channel. Each rendered voice also
 * takes its harmonics out of a shared residual, and what is left after the last one goes to the
 * transient channel. Prepare has to run first, since Process returns nullptr while the input
 * filter does not exist.
 */
#include "modules/synths/splitter/HalvekSplitterModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/PanelSize.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace
{
    // 6.875 · 2^((p + 3) / 12): 440 Hz at 69.
    double SplitterPitchFrequency (double pitch)
    {
        return 6.875 * std::exp (((pitch + 3.0) / 12.0) * 0.69314718055995);
    }

    // The band-passes narrow as a note sustains: a Q of about 24 to 38 at age 1, up to 199.5.
    double SplitterBandQuality (int32_t age, int32_t harmonic)
    {
        return std::min (age + 10.0 + harmonic, 100.0) * 1.99526231497;
    }

    // The library's std::abs goes through hypot, several times slower, for range this signal never needs.
    double Magnitude (const std::complex<double>& z)
    {
        return std::sqrt (z.real() * z.real() + z.imag() * z.imag());
    }

    float& SplitterChannelSample (MultiChannelBuffer& plane, int32_t channel, int32_t i)
    {
        // Even channels are the left half of a pair and odd ones the right: channel 5 is
        // pairs[2].right.
        auto& pair = plane.pairs[channel / 2];
        return (channel % 2 == 0 ? pair.left : pair.right)[i];
    }

    // The trailer of a buffer that the module writes afresh; the samples stay.
    void ResetSplitterTrailer (MultiChannelBuffer& plane, bool monoSource)
    {
        std::fill (std::begin (plane.stringPitch), std::end (plane.stringPitch), 0.0f);
        plane.gain = 1.0f;
        plane.shift = 0.0f;
        std::fill (std::begin (plane.stringGain), std::end (plane.stringGain), 1.0f);
        std::fill (std::begin (plane.stringShift), std::end (plane.stringShift), 0.0f);
        plane.pending = false;
        plane.monoPath = monoSource;
    }
}

const char* const HalvekSplitterModule::harmonicHelpTexts[] = {
    "First harmonic", "Second harmonic", "Third harmonic", "Fourth harmonic", "Fifth harmonic",
    "Sixth harmonic", "Seventh harmonic", "Highs"
};

void HalvekSplitterModule::VoiceRenderer::Release()
{
    if (releaseMark == 0)
        releaseMark = voice.age;
}

HalvekSplitterModule::HalvekSplitterModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void HalvekSplitterModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    inputFilter = std::make_unique<AnalyticSignalFilter> ((double) rate);
    for (auto& string : strings)
        string.filter = std::make_unique<AnalyticSignalFilter> ((double) rate);
    lowPassCoefficient = (float) std::exp (-2.0 * std::numbers::pi * 300.0 / rate);
    smoothingCoefficient = (float) std::exp (-2.0 * std::numbers::pi * 800.0 / rate);
    // Reserved up front, because AddRenderer runs during processing and must not reallocate;
    // Process checks the count against rendererCapacity before each call.
    renderers.reserve (rendererCapacity);
}

SkelmorFrame* HalvekSplitterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || frame == nullptr || audio->count != blockSize || inputFilter == nullptr
        || (audio->layout != AudioBlock::mono && audio->layout != AudioBlock::eightChannels))
        return nullptr;

    const bool eightChannelInput = audio->layout == AudioBlock::eightChannels;
    MultiChannelBuffer* plane = nullptr;
    if (eightChannelInput)
    {
        // The strings' sum stands for the mono guitar; each string also gets an analytic signal of its own.
        plane = audio->EightChannelPlane();
        // The sum has to be taken before SplitStrings, which overwrites the plane's samples with
        // low-passed ones.
        for (int32_t i = 0; i < blockSize; ++i)
        {
            float x = 0.0f;
            for (int32_t s = 0; s < inputStringCount; ++s)
                x += SplitterChannelSample (*plane, s, i);
            analytic[i] = inputFilter->Step (x);
        }
        SplitStrings (*plane);
        ResetSplitterTrailer (*plane, false);
    }
    else
    {
        const float* samples = audio->GetMono()->samples;
        for (int32_t i = 0; i < blockSize; ++i)
            analytic[i] = inputFilter->Step (samples[i]);
        audio->SetChannelCount (MultiChannelBuffer::channelCount);
        plane = audio->EightChannelPlane();
        ResetSplitterTrailer (*plane, true);
    }
    // Voices subtract their harmonics from residual, while analytic stays whole for each voice to
    // filter afresh.
    std::copy (std::begin (analytic), std::end (analytic), std::begin (residual));

    const auto time = (float) PublishedBeatClock (api->GetBlockCounterAddress());
    const float transience = audioSources != nullptr
                                 ? EvaluateModulationSource (&audioSources[transienceParameter], time)
                                 : 0.5f;

    for (auto& renderer : renderers)
        renderer.seen = false;
    const int32_t voiceCount = std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t v = 0; v < voiceCount; ++v)
    {
        const auto& voice = frame->voices[v];
        bool matched = false;
        // Continues a renderer only when the same nid arrives one block older: a stored age of 7
        // matches 8. Any other age starts a new renderer, and the old one, left unseen, goes into
        // release below.
        for (auto& renderer : renderers)
            if (renderer.voice.nid == voice.nid && renderer.voice.age == voice.age - 1)
            {
                renderer.voice = voice;
                renderer.seen = true;
                matched = true;
            }
        // A voice that finds no room now gets its renderer in a later block, once a released one has gone.
        if (! matched && (int32_t) renderers.size() < rendererCapacity)
            AddRenderer (voice);
    }

    for (auto& renderer : renderers)
    {
        if (renderer.releaseMark != 0)
            ++renderer.releaseMark;
        else if (! renderer.seen)
            renderer.releaseMark = 1;
        if (! renderer.seen && ! renderer.finished)
        {
            // A voice that left the frame keeps its last pitch, pressure and brightness.
            auto& voice = renderer.voice;
            PushHistory (voice.pitch, voice.pitchHead, std::clamp (voice.NewestPitch(), 1.0f, 127.0f));
            PushHistory (voice.pressure, voice.pressureHead, std::clamp (voice.NewestPressure(), 1.0f, 1000.0f));
            PushHistory (voice.brightness, voice.brightnessHead, voice.NewestBrightness());
            // The frame no longer advances this copy, and the filter quality and the series' fades
            // are computed from the age.
            ++voice.age;
        }
        TuneRenderer (renderer);
    }

    for (auto& renderer : renderers)
    {
        if (renderer.voice.string >= 0 && renderer.voice.string <= 6)
            RenderVoice (renderer, *plane, time, eightChannelInput);

        // RenderVoice ramps copies of the gains sample by sample. This moves the stored ones by
        // the same amount for the whole block, so the next block starts where this one ended.
        const double blockDecay = std::pow (renderer.decay, blockSize);
        if (renderer.voice.inputPitch <= 0.0f || renderer.Released())
            renderer.inputGain *= blockDecay;
        if (renderer.Released())
        {
            renderer.gain *= blockDecay;
            if (! renderer.finished && renderer.gain < 0.00001)
                renderer.finished = true;
        }
        else
            renderer.gain = std::max (renderer.gain, 1.0);
    }
    std::erase_if (renderers, [] (const VoiceRenderer& r) { return r.finished; });

    // At transience 0.5 the factor is 1 and the residual passes at its own level. The minus sign
    // matches the one Synthesise gives the voices.
    for (int32_t i = 0; i < blockSize; ++i)
        SplitterChannelSample (*plane, transientChannel, i) -= 2.0f * transience * (float) residual[i].real();
    return frame;
}

void HalvekSplitterModule::AddRenderer (const SkelmorFrame::Voice& voice)
{
    VoiceRenderer renderer;
    renderer.voice = voice;
    renderer.seen = true;
    const auto f0 = (float) SplitterPitchFrequency (voice.NewestPitch());
    // At 110 Hz 181 harmonics fit below 20 kHz, before the limit of maxHarmonics. The count is set
    // once, from the starting pitch, and does not follow later bends.
    renderer.harmonicCount = std::min ((int32_t) (20000.0f / f0), maxHarmonics);
    // Two periods of the pitch in samples, over which the release falls to a tenth. At 48 kHz and
    // 110 Hz that is 873 samples, so the gain passes 0.00001, where Process ends the voice, after
    // about 91 ms.
    const auto periods = (float) (2.0 * sampleRate / f0);
    if (periods < 0.0001f)
        renderer.decay = 0.1;
    else
    {
        renderer.decay = std::exp (-std::numbers::ln10 / periods);
        if (! std::isnormal (renderer.decay) || renderer.decay <= 0.0)
            renderer.decay = 0.0001;
    }
    renderers.push_back (renderer);
}

// Runs each block, since both the pitch and the age that narrows the bands move. Each harmonic has
// two sections with equal tuning, one for the real and one for the imaginary part. Once the input
// pitch is lost, the input bank keeps its last tuning.
void HalvekSplitterModule::TuneRenderer (VoiceRenderer& renderer) const
{
    const auto& voice = renderer.voice;
    const auto tuneBank = [&] (BandPassSection (&bank)[maxHarmonics][2], double f0)
    {
        for (int32_t n = 1; n <= maxHarmonics; ++n)
        {
            const double q = SplitterBandQuality (voice.age, n);
            const double f = std::min ({ n * f0, 20000.0, 0.49 * sampleRate });
            for (auto& section : bank[n - 1])
                section.Tune (f, q, sampleRate);
        }
    };
    tuneBank (renderer.pitchBank, (float) SplitterPitchFrequency (voice.NewestPitch()));
    if (voice.inputPitch > 0.0f)
        tuneBank (renderer.inputBank, SplitterPitchFrequency (voice.inputPitch));
}

// Filters each string through two one-pole low-passes in series and writes the result back into
// the plane, so the voices are later added on top of the filtered string.
void HalvekSplitterModule::SplitStrings (MultiChannelBuffer& plane)
{
    for (int32_t s = 0; s < inputStringCount; ++s)
    {
        auto& string = strings[s];
        for (int32_t i = 0; i < blockSize; ++i)
        {
            float& sample = SplitterChannelSample (plane, s, i);
            string.lowPass = (1.0f - lowPassCoefficient) * sample + lowPassCoefficient * string.lowPass;
            string.smoothed = (1.0f - smoothingCoefficient) * string.lowPass + smoothingCoefficient * string.smoothed;
            sample = string.smoothed;
            string.analytic[i] = string.filter->Step (sample);
        }
    }
}

// Fills one value per sample when the source can be evaluated for the note, and otherwise repeats
// a single value over the block. The note time handed over is in samples and is 0 at age 1.
void HalvekSplitterModule::EvaluateKnob (int32_t index, const SkelmorFrame::Voice& voice, float time, float* out) const
{
    if (audioSources == nullptr)
    {
        std::fill (out, out + blockSize, 0.5f);
        return;
    }
    const ModulationSource* source = &audioSources[index];
    if (! EvaluateModulationSourceForNote (source, &voice, out, blockSize, (voice.age - 1) * blockSize,
                                           (float) sampleRate, time))
        std::fill (out, out + blockSize, EvaluateModulationSource (source, time));
}

void HalvekSplitterModule::RenderVoice (VoiceRenderer& renderer, MultiChannelBuffer& plane, float time,
                                        bool eightChannelInput)
{
    const auto& voice = renderer.voice;
    const int32_t string = voice.string;
    plane.stringPitch[string] = voice.NewestPitch();

    float pressure[blockSize];
    float brightness[blockSize];
    EvaluateKnob (pressureParameter, voice, time, pressure);
    EvaluateKnob (brightnessParameter, voice, time, brightness);

    const int32_t count = std::min (renderer.harmonicCount, maxHarmonics);
    if (! renderer.finished)
    {
        const bool ownString = eightChannelInput && string < inputStringCount;
        SeparateHarmonics (renderer, ownString ? strings[string].analytic : analytic, count);
        // Remembers amplitude and phase at the end of each block with a live input, so that
        // ResynthesiseHarmonics can carry on from there once the input pitch drops to 0. After the
        // first resynthesised block the snapshot stays as it is.
        if (voice.inputPitch > 0.0f && renderer.freezeCount == 0)
            for (int32_t n = 0; n < count; ++n)
            {
                const auto last = harmonics[n][blockSize - 1];
                renderer.frozenAmplitudes[n] = (float) Magnitude (last);
                renderer.frozenPhases[n] = std::atan2 (last.imag(), last.real());
            }
        if (voice.inputPitch <= 0.0f)
            ResynthesiseHarmonics (renderer, count);

        float out[blockSize];
        Synthesise (renderer, pressure, brightness, count, out);
        for (int32_t i = 0; i < blockSize; ++i)
            SplitterChannelSample (plane, string, i) += out[i];
    }
    RemoveInputHarmonics (renderer, count);
}

// Peels the harmonics off one after another: each band is subtracted from working before the next
// filter sees it, so what one harmonic has taken is not counted again in its neighbour.
void HalvekSplitterModule::SeparateHarmonics (VoiceRenderer& renderer, const ComplexBlock& input, int32_t count)
{
    for (int32_t i = 0; i < blockSize; ++i)
    {
        // The noise scales with the sample's magnitude, so silence stays silent.
        const auto m = (float) Magnitude (input[i]);
        const auto u = (float) (noise() * 0x1p-31);
        const auto v = (float) (noise() * 0x1p-31);
        working[i] = { input[i].real() + (u - 0.5f) * m * 0.25f, input[i].imag() + (v - 0.5f) * m * 0.25f };
    }
    const auto decay = (float) renderer.decay;
    for (int32_t n = 0; n < count; ++n)
    {
        auto& bank = renderer.pitchBank[n];
        auto lambda = renderer.Released() ? (double) (float) renderer.gain : renderer.gain;
        for (int32_t i = 0; i < blockSize; ++i)
        {
            if (renderer.Released())
                lambda = (float) lambda * decay;
            const std::complex<double> band { bank[0].Step (working[i].real()), bank[1].Step (working[i].imag()) };
            harmonics[n][i] = lambda * band;
            working[i] -= lambda * band;
        }
    }
}

// Replaces the separated harmonics with plain oscillators at multiples of the voice's newest
// pitch, starting from the stored phases so that the waveform does not jump at the takeover.
void HalvekSplitterModule::ResynthesiseHarmonics (VoiceRenderer& renderer, int32_t count)
{
    const auto& voice = renderer.voice;
    if (renderer.freezeCount == 0)
    {
        // Takes the fall in pressure at the takeover and spreads it over a block: from 100 to 90,
        // the per-sample factor multiplies up to 0.9 in blockSize samples. A rise counts as 1, and
        // the floor of 1 avoids a division by zero.
        const float newest = std::max (voice.NewestPressure(), 1.0f);
        const float previous = std::max (HistoryValue (voice.pressure, voice.pressureHead, 1), 1.0f);
        renderer.sustainDecay = std::pow (std::min (newest / previous, 1.0f), 1.0 / blockSize);
    }
    ++renderer.freezeCount;

    const auto f0 = (float) SplitterPitchFrequency (voice.NewestPitch());
    const auto decay = (float) renderer.decay;
    for (int32_t n = 0; n < count; ++n)
    {
        const double omega = 2.0 * std::numbers::pi * (n + 1) * f0 / sampleRate;
        auto lambda = (float) renderer.gain;
        double& phase = renderer.frozenPhases[n];
        for (int32_t i = 0; i < blockSize; ++i)
        {
            if (renderer.Released())
                lambda *= decay;
            phase += omega;
            harmonics[n][i] = std::polar ((double) lambda * renderer.frozenAmplitudes[n], phase);
        }
    }
}

// Brightens each harmonic with a series of its own multiples in closed form: the term below is
// close to the magnitude times the sum of r^k * sin((k + 1) * phi), without a loop over partials.
// At r = 0 the plain harmonic remains; towards 1 the upper partials grow as strong as the lowest.
void HalvekSplitterModule::Synthesise (VoiceRenderer& renderer, const float* pressure, const float* brightness,
                                       int32_t count, float* out)
{
    const auto& voice = renderer.voice;
    const double keyFrequency = SplitterPitchFrequency (voice.key);
    const auto keyPeriod = (float) (sampleRate / keyFrequency);
    const float fade = renderer.freezeCount >= 1 ? (float) std::pow (0.9993, renderer.freezeCount) : 1.0f;

    // The partial series of harmonic n falls to -80 dB at 18 kHz.
    float ceilings[maxHarmonics];
    // The higher harmonics' own series fade as (n²)^(-τ / 10), τ rising by 1 / keyPeriod a sample.
    double fades[maxHarmonics];
    double fadeSteps[maxHarmonics];
    const double firstPeriods = blockSize * (voice.age - 1.0) / keyPeriod;
    for (int32_t n = 1; n <= count; ++n)
    {
        const double partials = 18000.0 / (n * keyFrequency);
        // With 18 partials below 18 kHz r may reach 0.5995, since 0.5995^18 is about 0.0001. With
        // one or fewer, r is held to 0.0001 and the harmonic stays almost bare.
        ceilings[n - 1] = partials > 1.0 ? (float) std::pow (0.0001, 1.0 / std::trunc (partials)) : 0.0001f;
        const double logSquare = std::log ((double) n * n);
        // For harmonic 2 this has fallen to 1/4 after ten key periods; harmonic 1 has a logarithm
        // of 0 and does not fade.
        fades[n - 1] = std::exp (-firstPeriods / 10.0 * logSquare);
        fadeSteps[n - 1] = std::exp (-logSquare / (10.0 * keyPeriod));
    }

    double sustain = renderer.sustainGain;
    for (int32_t i = 0; i < blockSize; ++i)
    {
        // When the pressure was falling at the takeover, the sustain first hurries down to 0.5, in
        // 69 samples from 1, and then follows the measured decay.
        if (sustain > 0.5 && renderer.sustainDecay < 1.0)
            sustain *= 0.99;
        else
            sustain *= renderer.sustainDecay;
        out[i] = 0.0f;
        if (count < 1)
            continue;

        const auto periods = (float) ((i + blockSize * (voice.age - 1.0)) / keyPeriod);
        double magnitudes[maxHarmonics];
        double total = 0.0;
        for (int32_t n = 0; n < count; ++n)
        {
            magnitudes[n] = Magnitude (harmonics[n][i]);
            total += magnitudes[n];
        }
        const auto width = (float) (sustain * brightness[i] * fade);
        // Divides by the root of the brightness, because a larger r also raises the level. The
        // floor of 0.1 takes over at brightness 0.01 and below.
        const double scale = 2.0 * pressure[i] * sustain / std::max (std::sqrt ((double) brightness[i]), 0.1);
        double sum = 0.0;
        for (int32_t n = 0; n < count; ++n)
        {
            const auto& h = harmonics[n][i];
            // The smallest limit wins: the harmonic's ceiling, the brightness-driven width, or a
            // ramp that opens with the note and reaches 1 after ten key periods.
            const double r = std::min ({ (double) std::min ({ ceilings[n], width, periods / 10.0f }), 0.999 });
            const double magnitude = magnitudes[n];
            // Keeping c within 0.99 holds the denominator below at 1 - 0.99² = 0.0199 or more, so
            // the term cannot blow up at a phase peak.
            const double c = std::clamp (0.99 * h.imag() / std::max (magnitude, 0.00001), -2.0, 2.0);
            const auto term = (float) (h.real() / (1.0 - 2.0 * r * c + r * r));
            // The first series carries the summed magnitude of all harmonics, so the level holds
            // while the higher series fade away.
            const double weight = n == 0 ? total / std::max (magnitude, 0.00001) : fades[n];
            fades[n] *= fadeSteps[n];
            sum -= term * weight * scale;
        }
        out[i] = (float) sum;
    }
    renderer.sustainGain = sustain;
}

// Voices run in turn on the same residual, so each one filters what the previous ones left. When
// the input pitch is gone or the voice is released, the subtraction fades out instead of stopping
// at once.
void HalvekSplitterModule::RemoveInputHarmonics (VoiceRenderer& renderer, int32_t count)
{
    const bool fading = renderer.voice.inputPitch <= 0.0f || renderer.Released();
    const auto decay = (float) renderer.decay;
    for (int32_t n = 0; n < count; ++n)
    {
        auto& bank = renderer.inputBank[n];
        auto mu = (float) renderer.inputGain;
        for (int32_t i = 0; i < blockSize; ++i)
        {
            if (fading)
                mu *= decay;
            const std::complex<double> band { bank[0].Step (residual[i].real()), bank[1].Step (residual[i].imag()) };
            residual[i] -= (double) mu * band;
        }
    }
}

void HalvekSplitterModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index < firstHarmonicParameter || index > highsParameter || texture == nullptr)
    {
        VeskModule::DrawParameter (index, texture, highlight);
        return;
    }
    texture->DrawTile (GetStyle(), highlight);
    texture->SetColour (0xff000000);
    // Counts from the first harmonic: index 13 reads 3.
    const std::string label = index == highsParameter ? "H" : std::to_string (index - 10);
    texture->DrawText (label.c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
}

PanelSize HalvekSplitterModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}
