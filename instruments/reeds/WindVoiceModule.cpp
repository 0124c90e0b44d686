/*
 * Plays a wind instrument block by block: it evaluates the knobs, picks the notes that pass the
 * pitch gate, hands them to the section with the pick input and publishes a packed panel word.
 * Prepare must accept a sample rate first. In Process the section renders the lead voice, its
 * brightness is measured while it is alone in the output, and then the other voices are added and
 * limited. The high-pass state, the two mean squares and the panel word last from block to block.
 */
#include "instruments/reeds/WindVoiceModule.h"

#include "instruments/brass/MonoOutput.h"
#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace reeds
{
    WindVoiceModule::WindVoiceModule (ModuleAPI& moduleApi, int32_t instrumentCount, const Knob* knobs,
                                      std::initializer_list<int32_t> helpOrder, float low, float high,
                                      std::unique_ptr<WindSection> voices)
        : ReedPanel (moduleApi, instrumentCount), section (std::move (voices)), gateLow (low), gateHigh (high)
    {
        InitialiseKnobs (knobs, knobCount, helpOrder);
    }

    void WindVoiceModule::Prepare (bool, int32_t sampleRate, int32_t)
    {
        rate = sampleRate >= 22050 && sampleRate <= 192000 ? sampleRate : 0;
        // Stays false for a refused rate, so Process cannot drive a section that was not prepared
        // for the current rate.
        prepared = false;
        if (rate != 0)
        {
            const double fs = rate;
            smoothingLength = 0.03 * fs;
            // Second-order Butterworth high-pass by the bilinear transform, the tangent placing
            // the corner exactly at 1600 Hz. At 48000 Hz, K is about 0.105 and n about 0.862. The
            // three hb terms sum to zero, so a constant input settles to zero output.
            const double K = std::tan (M_PI * 1600.0 / fs);
            const double n = 1.0 / (1.0 + 1.41421356237 * K + K * K);
            hb0 = n;
            hb1 = -2.0 * n;
            hb2 = n;
            ha1 = 2.0 * (K * K - 1.0) * n;
            ha2 = (1.0 - 1.41421356237 * K + K * K) * n;
            hs1 = hs2 = msFull = msHigh = 0.0;
            section->Prepare (fs);
            prepared = true;
        }
        running = false;
        panelState.store (initialPanelState);
    }

    void WindVoiceModule::MeasureBrightness (const float* out, int32_t n, bool leadChanged)
    {
        if (n <= 0)
            return;
        // A new lead voice is measured afresh. The two states are what the filter would hold after
        // a long run at out[0], so the first y is 0 and the jump between voices does not count as
        // high content.
        if (leadChanged)
        {
            hs1 = -hb0 * out[0];
            hs2 = hb2 * out[0];
            msFull = msHigh = 0.0;
        }
        double full = 0.0, high = 0.0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double x = out[i];
            const double y = hb0 * x + hs1;
            hs1 = hb1 * x - ha1 * y + hs2;
            hs2 = hb2 * x - ha2 * y;
            full += x * x;
            high += y * y;
        }
        // Near silence or a non-finite sum clears the state; a NaN left in hs1 or hs2 would feed
        // back into the following blocks.
        if (full > 1e-12 * n && std::isfinite (high))
        {
            // Weighting by block length keeps the smoothing near 30 ms at different block sizes:
            // at 48000 Hz smoothingLength is 1440, so 480 samples move the means by 480 / 1920 =
            // 0.25 of the difference.
            const double w = n / (smoothingLength + n);
            msFull += w * (full / n - msFull);
            msHigh += w * (high / n - msHigh);
        }
        else
            hs1 = hs2 = msFull = msHigh = 0.0;
    }

    SkelmorFrame* WindVoiceModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
    {
        if (audio == nullptr || audioSources == nullptr)
            return frame;
        const int32_t count = std::clamp (audio->count, 0, (int32_t) pickInput.size());
        if (! prepared)
        {
            brass::SilentMono (*audio);
            return frame;
        }

        const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
        const SkelmorFrame::Voice* knobNote = KnobNote (frame, frameCount);
        const int32_t position = KnobRow (EvaluateKnob (instrument, knobNote, rate), audioSources[instrument]);
        const int32_t preferred = RowInstrument (position);
        const bool poly = EvaluateKnob (polyphony, knobNote, rate) >= 0.5f;

        // The notes to play, newest first; a note already playing may bend past the range it started in.
        const auto inRangeOrPlaying = [this] (const SkelmorFrame::Voice& v) {
            const float pitch = v.NewestPitch();
            // The id is widened exactly as for c.noteId below, or a note already playing would not
            // be recognised.
            return (pitch >= gateLow && pitch < gateHigh) || section->Plays ((uint64_t) (int64_t) v.nid, v.age);
        };
        const int32_t listedCount = ListNotes (frame, frameCount, poly ? 8 : 1, inRangeOrPlaying, listed.data());

        const float enabled = EvaluateKnob (enable, listedCount > 0 ? listed[0] : nullptr, rate);
        if (enabled < 0.5f)
        {
            // Off the audio path's expensive work: the voices stop where they are, their constants stay.
            if (running)
                section->Reset();
            running = false;
            return frame;
        }
        running = true;

        const bool trimByBrightness = audioSources[embouchure].kind == ModulationSource::Scalar;
        // Runs from the oldest note to the newest, so the newest note's knobs are evaluated last;
        // controls keeps the order of listed.
        for (int32_t n = listedCount - 1; n >= 0; --n)
        {
            const auto& v = *listed[(size_t) n];
            auto& c = controls[(size_t) n];
            c = {};
            c.noteId = (uint64_t) (int64_t) v.nid;
            c.pitch = v.NewestPitch();
            c.strike = std::isfinite (v.strike) ? std::clamp (v.strike / 127.0, 0.0, 1.0) : 0.0;
            c.legato = v.legato;
            c.age = v.age;
            c.string = v.string;
            c.pickAttack = EvaluateKnob (pickAttack, &v, rate);
            c.breath = EvaluateKnob (breath, &v, rate);
            c.embouchure = EvaluateKnob (embouchure, &v, rate);
            c.tongue = EvaluateKnob (tongue, &v, rate);
            c.crescendo = EvaluateKnob (crescendo, &v, rate) * crescendoScale;
            c.vibrato = EvaluateKnob (vibrato, &v, rate);
            const float b = v.NewestBrightness();
            // Brightness 0.5 is neutral and the trim reaches 0.15 either way: embouchure 0.6 with
            // brightness 1 becomes 0.75, and 0.9 stops at 1.
            if (trimByBrightness && std::isfinite (b))
                c.embouchure = std::clamp (c.embouchure + (std::clamp ((double) b, 0.0, 1.0) - 0.5) * 0.3, 0.0, 1.0);
        }

        WindBlock block;
        block.notes = controls.data();
        block.noteCount = listedCount;
        block.poly = poly;
        block.preferredInstrument = preferred;
        block.pickAttack = listedCount > 0 ? controls[0].pickAttack : EvaluateKnob (pickAttack, nullptr, rate);
        // The mix has to be made before SilentMono below takes the same AudioBlock for output.
        if (audio->layout == AudioBlock::sixStrings)
            block.strings = audio->stringPlane;
        else if (audio->layout != AudioBlock::none && block.pickAttack > 0.0)
        {
            MixPick (*audio, pickInput.data(), count);
            block.monoPick = pickInput.data();
        }

        MonoBuffer* out = brass::SilentMono (*audio);
        block.out = out->samples;
        block.count = count;
        const int32_t previousLead = section->LeadVoice();
        section->StartBlock (block);
        // Belongs between StartBlock and FinishBlock: afterwards the output may also hold the
        // other voices.
        MeasureBrightness (out->samples, count, section->LeadVoice() != previousLead);
        if (section->FinishBlock (block))
            for (int32_t i = 0; i < count; ++i)
                out->samples[i] = Limit (out->samples[i]);

        const auto lead = section->LeadState();
        const uint32_t key = lead.sounding ? (uint32_t) std::lround (255.0 * std::clamp (lead.keyLevel, 0.0, 1.0)) : 0u;
        const PanelWord previous = PanelWord::Unpack (panelState.load (std::memory_order_relaxed));
        PanelWord word;
        word.selectedInstrument = position;
        word.notesSounding = listedCount > 0;
        if (listedCount > 0)
        {
            word.shownInstrument = lead.instrument;
            word.keyState = key;
        }
        else
        {
            // Without notes the shown instrument stays until the knob selects another row. The key
            // state is zero if the lead voice plays a different instrument from the one shown.
            word.shownInstrument = previous.selectedInstrument == position ? previous.shownInstrument : position;
            word.keyState = word.shownInstrument != lead.instrument ? 0u : KeyStateHeldWithoutNotes() ? previous.keyState : key;
        }
        word.pressureLevel = (int32_t) std::lround (255.0 * std::clamp (lead.breathLevel, 0.0, 1.0));
        // Maps the high-to-full power ratio on a log scale: 1 gives 1, 0.01 gives 1 - 2 / 3.6 =
        // 0.44 (level 113), and about 0.00025 or less gives 0. The floor of 1e-6 keeps log10 away
        // from zero.
        const double brightness = msFull >= 1e-8 ? std::clamp (1.0 + std::log10 (std::max (msHigh / msFull, 1e-6)) / 3.6, 0.0, 1.0)
                                                 : 0.0;
        word.brightnessLevel = (int32_t) std::lround (255.0 * brightness);
        panelState.store (word.Pack(), std::memory_order_relaxed);
        return frame;
    }
}
