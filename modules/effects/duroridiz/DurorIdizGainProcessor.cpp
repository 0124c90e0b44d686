/*
 * Runs a mono chain of filters, gate, limiter and soft clip over samples in place. Eight
 * parameters hold the settings; ProcessSamples checks them once per call and recomputes gains and
 * filters where a value has moved. The public sampleRate must be set before prepareToPlay, which
 * sizes the look-ahead ring and derives the envelope steps, and samples pass unchanged until a
 * preparation has succeeded. Presets and the XML state write the same parameters, so they are
 * heard from the next processed block.
 */
#include "modules/effects/duroridiz/DurorIdizGainProcessor.h"

#include "rack_api/SkelmorFrame.h"

#include <cmath>

namespace DurorIdiz
{
    namespace
    {
        // A row is applied by setCurrentProgram: gain goes to the limiter parameter and overdrive
        // to the gain parameter. low, mid and high are note numbers; the other values are in dB.
        struct Preset
        {
            const char* name;
            float gain, low, amount, mid, high, overdrive;
        };

        constexpr Preset presets[8] = {
            { "Old Fashioned", 24, 46, 6, 92, 104, 0 },  { "Almost clean", 20, 45, 0, 80, 136, 12 },
            { "Fusion Lead 1", 30, 70, 15, 74, 99, 30 }, { "Fusion Lead 2", 30, 70, 0, 80, 103, 30 },
            { "Rhythm", 15, 40, -10, 81, 120, 0 },       { "Spanky Drive", 21, 41, 11, 107, 108, 20 },
            { "Thick Drive", 10, 22, 20, 78, 129, 40 },  { "Clean Comp", 20, 40, 0, 80, 136, 0 },
        };

        // Amplitude factor for a level in dB: 20 gives 10, 0 gives 1, -20 gives 0.1.
        float Decibels (double db) { return (float) std::pow (10.0, db / 20.0); }
    }

    GainProcessor::GainProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::mono(), true))
    {
        const auto addFloat = [this] (int32_t index, const char* id, const char* name, float low, float high, float value) {
            auto parameter = std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { id, 0 }, name, juce::NormalisableRange<float> (low, high, 0.01f), value);
            // The pointer is kept before release hands ownership to the AudioProcessor, which
            // deletes its parameters itself. The array therefore does not own them, and its
            // entries last as long as this object.
            parameters[(size_t) index] = parameter.get();
            addParameter (parameter.release());
        };
        const auto addInt = [this] (int32_t index, const char* id, const char* name, int low, int high, int value) {
            auto parameter = std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 0 }, name, low, high, value);
            parameters[(size_t) index] = parameter.get();
            addParameter (parameter.release());
        };
        // The calls follow the enum order, so a parameter's host index equals its enum value.
        // Shown names differ from the enum: limiter appears as "Gain", gain as "Overdrive".
        addFloat (limiter, "limiter", "Gain", 0.0f, 30.0f, 10.0f);
        addFloat (noisegate, "noisegate", "Noisegate", -120.0f, 0.0f, -60.0f);
        addInt (bassCut, "bassCut", "Low", 14, 70, 14);
        addFloat (midGain, "midGain", "Amount", -20.0f, 20.0f, 0.0f);
        addInt (midFreq, "midFreq", "Mid", 40, 128, 64);
        addInt (driveTone, "driveTone", "High", 69, 136, 136);
        addFloat (gain, "gain", "Overdrive", 0.0f, 40.0f, 0.0f);
        addFloat (level, "level", "Master", -30.0f, 0.0f, -10.0f);
    }

    float GainProcessor::Value (int32_t index) const
    {
        const auto& parameter = *parameters[(size_t) index];
        // The parameter stores 0 to 1; bassCut at 0.5 becomes 14 + 0.5 × 56 = 42.
        return parameter.convertFrom0to1 (parameter.getValue());
    }

    juce::AudioProcessorEditor* GainProcessor::createEditor()
    {
        return new juce::GenericAudioProcessorEditor (*this);
    }

    bool GainProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
    {
        return layout.getMainInputChannelSet() == layout.getMainOutputChannelSet()
               && layout.getMainInputChannelSet().size() >= 1;
    }

    void GainProcessor::prepareToPlay (double, int)
    {
        // A rate above 192000 refuses a processor that has not been prepared before; one that has
        // is prepared again at the new rate.
        if (sampleRate <= 192000)
            prepared = true;
        else if (! prepared)
            return;
        UpdateFilters();
        const auto rate = (double) sampleRate;
        // Fixed at 10 Hz: designed here, since designing allocates.
        detector.coefficients = juce::dsp::IIR::Coefficients<double>::makeLowPass (rate, 10.0);
        detector.reset();
        // Share of the remaining distance an envelope moves per sample. At 48000 Hz the gate gets
        // about 0.00065, release 0.013 and attack 0.116. The form w / (rate + w) stays below 1 for
        // a positive rate, so an envelope cannot overshoot its target.
        gateCoefficient = (float) (31.400001049041748 / (rate + 31.400001049041748));
        releaseCoefficient = (float) (628.000020980835 / (rate + 628.000020980835));
        attackCoefficient = (float) (6280.00020980835 / (rate + 6280.00020980835));
        // One millisecond in samples: 44100 Hz gives 44, 48000 Hz gives 48. The lower bound of 1
        // matters because writeIndex is taken modulo this length.
        lookAheadLength = std::clamp ((int32_t) std::lround (rate / 1000.0), 1, ringCapacity);
        writeIndex = 0;
        std::fill (ring.begin(), ring.begin() + lookAheadLength, 0.0f);
    }

    void GainProcessor::UpdateFilters()
    {
        const auto rate = (double) sampleRate;
        // The rounded notes are remembered so that RefreshDerived redesigns the filters when a
        // note changes, not on every call. The 800 Hz dip has no knob, but its coefficients depend
        // on the rate, so it is designed here too.
        lastBassCut = (int) std::lround (Value (bassCut));
        lastMidFreq = (int) std::lround (Value (midFreq));
        lastDriveTone = (int) std::lround (Value (driveTone));
        bass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, PitchToFrequency ((float) lastBassCut)));
        tone.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, PitchToFrequency ((float) lastDriveTone)));
        mid.setCoefficients (juce::IIRCoefficients::makeBandPass (rate, PitchToFrequency ((float) lastMidFreq), (double) 0.707f));
        dip.setCoefficients (juce::IIRCoefficients::makeBandPass (rate, 800.0, (double) 0.707f));
    }

    void GainProcessor::RefreshDerived()
    {
        // The first call computes everything, since the last values start at 0 and a setting that
        // really is 0 would look unchanged: a noise gate at 0 dB would keep threshold 0 instead of
        // 1. A later preparation needs no such pass, because these gains do not depend on the
        // rate.
        const bool all = ! derivedOnce;
        derivedOnce = true;
        if (all || (int) std::lround (Value (bassCut)) != lastBassCut || (int) std::lround (Value (midFreq)) != lastMidFreq
            || (int) std::lround (Value (driveTone)) != lastDriveTone)
            UpdateFilters();
        if (const double v = Value (midGain); all || v != lastMidGain)
        {
            lastMidGain = v;
            // The band-pass is added on top of the signal, so the factor is the wanted gain minus
            // 1: 6 dB gives about 0.995, which roughly doubles the centre of the band, and 0 dB
            // adds nothing.
            midAmount = Decibels (v) - 1.0f;
        }
        if (const double v = Value (noisegate); all || v != lastNoisegate)
        {
            lastNoisegate = v;
            gateThreshold = Decibels (v);
        }
        if (const double v = Value (level); all || v != lastLevel)
        {
            lastLevel = v;
            outputGain = Decibels (v);
        }
        const double drive = Value (gain), input = Value (limiter);
        if (all || drive != lastDrive || input != lastLimiter)
        {
            lastDrive = drive;
            lastLimiter = input;
            // Overdrive 0, 20 and 40 dB give drive gains 0.1, 1 and 10. The make-up runs from 1 /
            // 0.325 = 3.08 at 0 dB down to 1 at 20 dB, and is applied just below that point.
            driveGain = Decibels (drive - 20.0);
            driveMakeUp = 1.0f / ((1.0f - driveGain) * -0.75f + 1.0f);
            inputGain = Decibels (input);
        }
    }

    void GainProcessor::ProcessSamples (float* samples, int32_t count) noexcept
    {
        if (! prepared || lookAheadLength < 1)
            return;
        RefreshDerived();
        const bool driven = lastDrive >= (double) 0.1f;
        for (int32_t n = 0; n < count; ++n)
        {
            const float x = samples[n];
            const float d = dip.processSingleSampleRaw (x);
            // The band-pass has unity gain at its centre, so 1 - 0.68377 = 0.316 of an 800 Hz tone
            // remains, about -10 dB.
            const auto x1 = (float) ((double) x - 0.68377 * (double) d);
            const float y = bass.processSingleSampleRaw (x1);

            // The gate listens before the mid bell and input gain, so neither shifts its
            // threshold. It opens with a step 25 times larger than the one it closes with, capped
            // at 1.
            if (std::abs (y) > gateThreshold)
                gateEnvelope = std::min (1.0f, gateEnvelope + (1.0f - gateEnvelope) * gateCoefficient * 25.0f);
            else
                gateEnvelope -= gateEnvelope * gateCoefficient;

            const float m = mid.processSingleSampleRaw (y);
            const float z = (y + midAmount * m) * inputGain;

            // Feeding at least 1 lets the detector rest at 1, so quiet input is not turned up. A
            // steady level of 4 settles at k = 4 and g1 = 0.25.
            const auto k = (float) detector.processSample ((double) std::max (1.0f, std::abs (z)));
            const float g1 = k > 1.0f ? 1.0f / k : 1.0f;
            // Catches peaks the slow detector misses, once they exceed 2 after g1. With k still 1
            // and |z| = 8, h is 4 and g2 heads for 0.25. Since h is at least 1 and the envelope
            // starts at 1.5, the division below does not meet 0.
            const float h = std::max (1.0f, 0.5f * std::abs (z * g1));
            limiterEnvelope += (h - limiterEnvelope) * (h > limiterEnvelope ? attackCoefficient : releaseCoefficient);
            const float g2 = (1.0f / limiterEnvelope) * g1;

            // The gain is computed now and applied to the sample 1 ms older.
            const float delayed = ring[(size_t) writeIndex];
            // The slot is overwritten after it has been read: until now it held the sample from
            // lookAheadLength steps ago.
            ring[(size_t) writeIndex] = z;
            writeIndex = (writeIndex + 1) % lookAheadLength;
            const float w = gateEnvelope * (g2 * delayed);

            float v = w;
            if (driven)
            {
                // The clamp is needed because the cubic bends back beyond ±1. Small input is
                // raised by 1.5, and u = 1 gives 0.66667 × 1.5 = 1.
                const float u = std::max (-1.0f, std::min (1.0f, driveGain * w));
                float s = (1.0f + u * -0.33333f * u) * (1.5f * u);
                if (driveGain < 1.0f)
                    s *= driveMakeUp;
                // w already carries the gate, so the driven path applies it twice: for a small
                // signal, an envelope of 0.5 scales by 0.25.
                v = s * gateEnvelope;
            }
            samples[n] = tone.processSingleSampleRaw (v) * outputGain;
        }
    }

    void GainProcessor::SetFromPlainValue (int32_t index, float value)
    {
        auto& parameter = *parameters[(size_t) index];
        // Conversion brings the value into the parameter's range and onto its steps. The
        // comparison spares the host a notification when nothing changes.
        const float normalised = parameter.convertTo0to1 (value);
        if (parameter.getValue() != normalised)
            parameter.setValueNotifyingHost (normalised);
    }

    void GainProcessor::setCurrentProgram (int index)
    {
        currentProgram = index;
        if (index < 0 || index >= 8)
            return;
        const auto& p = presets[index];
        // The presets hold no gate or master value, so both return to their constructor defaults
        // instead of keeping what was set before.
        SetFromPlainValue (noisegate, -60.0f);
        SetFromPlainValue (level, -10.0f);
        SetFromPlainValue (limiter, p.gain);
        SetFromPlainValue (bassCut, p.low);
        SetFromPlainValue (midGain, p.amount);
        SetFromPlainValue (midFreq, p.mid);
        SetFromPlainValue (driveTone, p.high);
        SetFromPlainValue (gain, p.overdrive);
    }

    const juce::String GainProcessor::getProgramName (int index)
    {
        return index >= 0 && index < 8 ? juce::String (presets[index].name) : juce::String();
    }

    void GainProcessor::getStateInformation (juce::MemoryBlock& destination)
    {
        juce::XmlElement xml ("Duroridiz");
        xml.setAttribute ("bassCutInt", (int) std::lround (Value (bassCut)));
        xml.setAttribute ("midGain", (double) Value (midGain));
        xml.setAttribute ("noisegate", (double) Value (noisegate));
        xml.setAttribute ("gain", (double) Value (gain));
        xml.setAttribute ("driveToneInt", (int) std::lround (Value (driveTone)));
        xml.setAttribute ("limiter", (double) Value (limiter));
        xml.setAttribute ("level", (double) Value (level));
        xml.setAttribute ("midFreq", (int) std::lround (Value (midFreq)));
        copyXmlToBinary (xml, destination);
    }

    void GainProcessor::setStateInformation (const void* data, int size)
    {
        const auto xml = getXmlFromBinary (data, size);
        // Data that is not the binary XML form, or has another tag, leaves the parameters as they
        // are.
        if (xml == nullptr || ! xml->hasTagName ("Duroridiz"))
            return;
        // A missing attribute reads as 1 and is then brought into the parameter's range, so an
        // absent bassCutInt ends at 14.
        SetFromPlainValue (noisegate, (float) xml->getDoubleAttribute ("noisegate", 1.0));
        SetFromPlainValue (bassCut, (float) xml->getIntAttribute ("bassCutInt", 1));
        SetFromPlainValue (midGain, (float) xml->getDoubleAttribute ("midGain", 1.0));
        SetFromPlainValue (gain, (float) xml->getDoubleAttribute ("gain", 1.0));
        SetFromPlainValue (driveTone, (float) xml->getIntAttribute ("driveToneInt", 1));
        SetFromPlainValue (limiter, (float) xml->getDoubleAttribute ("limiter", 1.0));
        SetFromPlainValue (level, (float) xml->getDoubleAttribute ("level", 1.0));
        SetFromPlainValue (midFreq, xml->hasAttribute ("midFreq") ? (float) xml->getStringAttribute ("midFreq").getIntValue()
                                                                  : 1.0f);
    }
}
