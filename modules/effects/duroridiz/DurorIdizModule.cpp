/*
 * Puts the gain processor on a rack panel: feeds it audio, handles its seven knobs and plots the
 * tone curve they produce. Prepare builds a new processor and publishes it through a shared
 * pointer for the drawing code and a raw pointer for Process. Drawing methods load the shared
 * pointer into a local copy, which keeps a processor alive while they use it even if it is
 * replaced. A mouse move changes the module's parameter first, is then copied into the processor,
 * and takes effect in sound at the next block.
 */
#include "modules/effects/duroridiz/DurorIdizModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace DurorIdiz
{
    namespace
    {
        // The order matches GainProcessor's parameters, so one index serves the knob, its saved
        // key and the processor. The key "gain" is therefore its limiter and "drive" its gain;
        // level, the eighth parameter, has no knob here.
        constexpr const char* knobKeys[DurorIdizModule::knobCount] = { "gain", "noisegate", "low", "midamount",
                                                                        "mid", "high", "drive" };

        // These three hold note numbers, which are shown in Hz; the other knobs are in dB.
        bool IsFrequencyKnob (int32_t index) { return index == 2 || index == 4 || index == 5; }
    }

    DurorIdizModule::DurorIdizModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
    {
        displayTexture = api->CreateTexture (1);
        markerTexture = api->CreateTexture (1);
        curve.fill (1.0f);
    }

    void DurorIdizModule::Prepare (bool, int32_t sampleRate, int32_t blockSize)
    {
        rate = sampleRate;
        auto next = std::make_shared<GainProcessor>();
        // Has to be set before prepareToPlay, which reads this field and ignores its rate
        // argument.
        next->sampleRate = sampleRate;
        next->setPlayConfigDetails (2, 2, (double) sampleRate, blockSize);
        next->prepareToPlay ((double) sampleRate, blockSize);
        // The new processor starts with its own defaults, so the knobs are copied in before it is
        // published. The audio side derives its gains from them at its first block.
        for (int32_t i = 0; i < knobCount; ++i)
            next->ParameterAt (i).setValue (GetParameterValue (i, false));
        // The raw pointer moves to the new processor before the store lets go of the old one, so
        // it does not dangle in between.
        audioProcessor = next.get();
        processor.store (std::move (next));
    }

    SkelmorFrame* DurorIdizModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
    {
        if (audio == nullptr)
            return frame;
        auto* stereo = audio->GetStereo();
        if (audioProcessor != nullptr && audioProcessor->IsPrepared())
        {
            // A negative count would turn into a huge size in the memcpy below, and one above
            // maxSamples would run past the block.
            const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
            // The gate envelope and filter tails decay towards 0 and would otherwise reach
            // denormal floats, which are slow to compute with.
            const juce::ScopedNoDenormals noDenormals;
            audioProcessor->ProcessSamples (stereo->left, n);
            // The chain is mono: the left input is processed and copied to the right, so the right
            // input is not heard.
            std::memcpy (stereo->right, stereo->left, sizeof (float) * (size_t) n);
        }
        return frame;
    }

    std::string DurorIdizModule::KnobText (int32_t index) const
    {
        const auto current = processor.load();
        if (current == nullptr || index < 0 || index >= knobCount)
            return {};
        const auto& parameter = current->ParameterAt (index);
        // The fraction is cut, not rounded: 12.75 shows as "12dB". Frequency knobs take the whole
        // note first and then convert it, with the result rounded to whole Hz.
        auto text = parameter.getText (parameter.getValue(), 20).upToFirstOccurrenceOf (".", false, false);
        if (! IsFrequencyKnob (index))
            return (text + "dB").toStdString();
        const double hz = std::floor ((double) PitchToFrequency ((float) text.getIntValue()) + 0.5);
        return std::to_string ((long long) hz) + "Hz";
    }

    void DurorIdizModule::DrawHeader (const std::string& title)
    {
        SkelmorModule::DrawHeader (title);
        if (displayTexture != nullptr)
        {
            displayTexture->Clear();
            displayTexture->DrawInsetPanel (0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (markerTexture != nullptr)
        {
            const float second = GetStyle() != nullptr ? GetStyle()->backgroundLevel : 0.2f;
            // Multiplying by 0x010101 repeats the grey level in red, green and blue: background
            // level 0.2 gives 77, which is 0x4d, and so the colour 0xff4d4d4d.
            const auto g = (uint32_t) std::lround (255.0f * std::clamp (second + 0.1f, 0.0f, 1.0f));
            markerTexture->Clear();
            markerTexture->SetColour (0xff000000u | g * 0x010101u);
            markerTexture->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        }
    }

    void DurorIdizModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
    {
        // Indices above 7 go to the base class. Index 7 would be the processor's level, which has
        // no knob, so it draws nothing.
        if (index > 7)
        {
            SkelmorModule::DrawParameter (index, texture, highlight);
            return;
        }
        const auto current = processor.load();
        if (texture == nullptr || index == 7 || current == nullptr)
            return;
        const auto caption = current->ParameterAt (index).getName (20).toUpperCase().toStdString();
        texture->DrawParameterKnob (highlight, GetStyle(), caption.c_str(), KnobText (index).c_str(), 0,
                                    GetParameterValue (index, false));
    }

    bool DurorIdizModule::SaveSettings (ByteBuffer& writer)
    {
        // Writes the keys LoadState looks for, so renaming one would leave existing saved states
        // without that knob.
        for (int32_t i = 0; i < knobCount; ++i)
            WriteModuleParameter (*this, writer, knobKeys[i], i);
        return true;
    }

    bool DurorIdizModule::LoadState (const LoadData& state)
    {
        const auto* node = state.state;
        if (node == nullptr)
            return false;
        for (int32_t c = 0; c < node->childCount; ++c)
            if (const auto* child = node->children[c])
                for (int32_t i = 0; i < knobCount; ++i)
                    if (child->name == knobKeys[i])
                        ReadModuleParameter (*this, *child, i, ScalarSource (defaults[i]));
        return true;
    }

    bool DurorIdizModule::LoadBinaryState (const void* data, int32_t size)
    {
        // The block is a leading value that must round to 1, followed by seven knob positions, 32
        // bytes in all. Another size with a valid leading value is accepted but leaves the knobs
        // alone.
        if (data == nullptr || size < 5)
            return false;
        float values[8] {};
        // Copies whole floats, at most eight: 30 bytes give 7 floats, and the rest stay 0.
        std::memcpy (values, data, (size_t) std::min (size, 32) / sizeof (float) * sizeof (float));
        if (! std::isfinite (values[0]) || std::floor (values[0] + 0.5f) != 1.0f)
            return false;
        // Values that are not finite become 0 before they can reach a knob; the others are clamped
        // to 0 to 1.
        if (size == 32)
            for (int32_t i = 0; i < knobCount; ++i)
                api->SetParameterValue (0, i, std::isfinite (values[i + 1]) ? std::clamp (values[i + 1], 0.0f, 1.0f) : 0.0f);
        return true;
    }

    void DurorIdizModule::UpdateResponseCurve()
    {
        const auto current = processor.load();
        if (current == nullptr || rate <= 0)
            return;
        // Reads the note from the parameter's text, as KnobText does, so the curve and the shown
        // frequency come from the same whole number.
        const auto note = [&current] (int32_t index) {
            return (double) current->ParameterAt (index).getText (current->ParameterAt (index).getValue(), 20).getIntValue();
        };
        const double bass = note (GainProcessor::bassCut), midNote = note (GainProcessor::midFreq),
                     high = note (GainProcessor::driveTone);
        // Places a note on the plot's scale, where note 20 is 0 and 120 notes span the width: note
        // 80 lands at 0.5. The lowest bass cut, 14, gives -0.05, which Render does not draw.
        lowMarker = (float) ((bass - 20.0) / 120.0);
        midMarker = (float) ((midNote - 20.0) / 120.0);
        highMarker = (float) ((high - 20.0) / 120.0);
        const float u = current->ParameterAt (GainProcessor::midGain).getValue();

        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        const auto fs = (double) rate;
        // Maps the 0 to 1 knob to -20 to 20 dB: 0.75 gives 10 dB.
        const float amount = 40.0f * u - 20.0f;
        const auto dip = Coefficients::makePeakFilter (fs, 800.0f, 0.701f, 0.3162277638912201f);
        const auto mid = Coefficients::makePeakFilter (fs, PitchToFrequency ((float) midNote), 0.701f,
                                                       amount <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * amount));
        const auto tone = Coefficients::makeLowPass (fs, PitchToFrequency ((float) high), 0.701f);
        // The bass cut is a second-order high-pass worked out by hand, with n the corner frequency
        // warped for the bilinear transform. 1.4265336 is 1 / 0.701, the same Q as the other three
        // filters. At 0 Hz the numerator c - 2c + c vanishes.
        const auto n = (float) std::tan (std::numbers::pi * (double) PitchToFrequency ((float) bass) / fs);
        const float c = 1.0f / (1.4265336f * n + 1.0f + n * n);
        const auto cut = new Coefficients (c, -2.0f * c, c, 1.0f, 2.0f * c * (n * n - 1.0f),
                                           c * (1.0f - 1.4265336f * n + n * n));
        // Takes ownership of the raw object at once, so it is released when the method returns.
        const juce::dsp::IIR::Coefficients<float>::Ptr lowCut (cut);

        midLevel = 0.5f;
        // Covers notes 20 to 135. The plot draws 120 points, and the last four keep the 1 set in
        // the constructor, the value for no signal.
        for (int32_t k = 0; k < 116; ++k)
        {
            const double f = (double) PitchToFrequency ((float) (20.0 + k));
            const double p = dip->getMagnitudeForFrequency (f, fs) * mid->getMagnitudeForFrequency (f, fs)
                             * tone->getMagnitudeForFrequency (f, fs) * lowCut->getMagnitudeForFrequency (f, fs);
            // Height runs downwards: unity gain gives 0.5, a gain of 4 gives 0.5 - (2 - 1) × 0.5 =
            // 0, the top, and silence gives 1. The square root keeps large gains within the plot.
            curve[(size_t) k] = (float) std::clamp (0.5 - (std::sqrt (p) - 1.0) * 0.5, 0.0, 1.0);
            // The mid knob's notes, 40 to 128, lie within the loop's range, so the horizontal bar
            // gets the curve's height at that note.
            if (20 + k == (int32_t) std::floor (midNote + 0.5))
                midLevel = curve[(size_t) k];
        }
    }

    void DurorIdizModule::PlaceKnobRow (const Sprite& area, const MouseState& mouse, RenderLoop& loop,
                                        const int32_t* knobs, int32_t count, float x, float y, float w, float h,
                                        bool updatesCurve)
    {
        // Needs a published processor, which Render checks before it calls this method.
        const auto current = processor.load();
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t index = knobs[i];
            const Sprite cell { x + (float) i * w, y, w, h };
            // Read before the mouse is handled, so the meter shows the old position for this frame
            // and the new one at the next draw.
            const float before = current->ParameterAt (index).getValue();
            if (HandleKnobMouse (*this, cell, index, mouse))
            {
                // The processor must have the new value before the curve is rebuilt, because
                // UpdateResponseCurve reads its parameters.
                current->ParameterAt (index).setValue (GetParameterValue (index, false));
                if (updatesCurve)
                    UpdateResponseCurve();
            }
            Sprite knob = FitSquare (cell);
            knob.meter = before;
            QueueTextured (loop, knob, parameterTextures[index]);
        }
        (void) area;
    }

    void DurorIdizModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
    {
        SkelmorModule::Render (area, mouse, loop);
        if (processor.load() == nullptr)
            return;
        // Runs after the null check above, as the curve is computed from the processor's
        // parameters.
        if (curveStale)
        {
            UpdateResponseCurve();
            curveStale = false;
        }
        const float x = area.x, y = area.y, w = area.w, h = area.h;
        QueueTextured (loop, Sprite { x, y + 0.11f * h, w, 0.33f * h }, displayTexture);

        // These four knobs shape the curve, so moving one rebuilds it. Gain, gate and overdrive
        // below have no part in it and pass false.
        static constexpr int32_t toneRow[] = { 2, 3, 4, 5 };
        PlaceKnobRow (area, mouse, loop, toneRow, 4, x, y + 0.44f * h, 0.25f * w, 0.22f * h, true);
        static constexpr int32_t driveRow[] = { 0, 1, 6 };
        PlaceKnobRow (area, mouse, loop, driveRow, 3, x + 0.02f * w, y + 0.77f * h, 0.96f * w / 3.0f, 0.22f * h, false);

        const Sprite plot { x + 0.025f * w, y + 0.12f * h, 0.95f * w, 0.31f * h };
        const auto bar = [&] (float bx, float by, float bw, float bh) {
            QueueTextured (loop, Sprite { bx, by, bw, bh }, markerTexture);
        };
        // A bass cut at note 20 or lower would fall on or left of the plot's edge. The other two
        // markers need no test: their lowest notes are 40 and 69.
        if (lowMarker > 0.0f)
            bar (plot.x + lowMarker * plot.w, plot.y, 0.009f * plot.w, plot.h);
        bar (plot.x + midMarker * plot.w, plot.y, 0.009f * plot.w, plot.h);
        bar (plot.x + highMarker * plot.w, plot.y, 0.009f * plot.w, plot.h);
        bar (plot.x, plot.y + midLevel * plot.h, plot.w, 0.018f * plot.h);
        loop.DrawPlot (plot, curve.data(), 120, 0.05f, 0.0f, 1.0f);
    }

    PanelSize DurorIdizModule::GetPanelSize (int32_t, int32_t)
    {
        PanelSize size;
        size.width = 3.0f;
        size.colour = 0xff000000;
        return size;
    }
}

DurorIdizProcessor::DurorIdizProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "DurorIdiz", hostId)
{
    auto* duroridiz = new DurorIdiz::DurorIdizModule (moduleApi);
    module = duroridiz;
    // Defaults go in before the saved state, so a knob that the state does not set keeps its
    // default.
    for (int32_t i = 0; i < DurorIdiz::DurorIdizModule::knobCount; ++i)
        moduleApi.SetParameterValue (0, i, DurorIdiz::DurorIdizModule::defaults[i]);
    duroridiz->LoadSavedState (state);
}
