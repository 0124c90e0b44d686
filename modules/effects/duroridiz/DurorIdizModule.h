#pragma once

#include "modules/effects/duroridiz/DurorIdizGainProcessor.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

struct LoadData;

namespace DurorIdiz
{
    // "DurorIdiz": a mono amp-EQ channel strip run on the left channel and copied to the right, with seven knobs
    // mapped onto its processor's first seven parameters and a face that plots the resulting frequency response.
    // The knobs reach the sound when the module is prepared or a knob is dragged on the face.
    class DurorIdizModule final : public SkelmorModule
    {
    public:
        static constexpr int32_t knobCount = 7;
        static constexpr float defaults[knobCount] = { 0.35f, 0.5f, 0.0f, 0.5f, 0.27f, 1.0f, 0.0f };
        static constexpr int32_t curveLength = 128;

        explicit DurorIdizModule (ModuleAPI& moduleApi);

        void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
        SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
        void DrawHeader (const std::string& title) override;
        void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
        bool SaveSettings (ByteBuffer& writer) override;
        bool LoadState (const LoadData& state) override;
        bool LoadBinaryState (const void* data, int32_t size) override;
        void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
        PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

        // "10dB", "-60dB", "18Hz", ...; empty before the first preparation.
        std::string KnobText (int32_t index) const;
        void UpdateResponseCurve();
        const std::array<float, curveLength>& ResponseCurve() const { return curve; }
        // The processor the face reads; it stays alive while the caller holds it, whatever a new preparation does.
        std::shared_ptr<GainProcessor> CurrentProcessor() const { return processor.load(); }

    private:
        void PlaceKnobRow (const Sprite& area, const MouseState& mouse, RenderLoop& loop, const int32_t* knobs,
                           int32_t count, float x, float y, float w, float h, bool updatesCurve);

        // Built and swapped in by Prepare; the render thread reads through its own reference, so a preparation
        // never frees a processor the face is still drawing.
        std::atomic<std::shared_ptr<GainProcessor>> processor;
        // The audio thread's view of the same processor (preparation never overlaps processing).
        GainProcessor* audioProcessor = nullptr;
        int32_t rate = 0;
        Texture* displayTexture = nullptr;
        Texture* markerTexture = nullptr;
        float lowMarker = 0.0f, highMarker = 1.0f, midMarker = 0.5f, midLevel = 0.0f;
        bool curveStale = true;
        std::array<float, curveLength> curve;
    };
}

class DurorIdizProcessor final : public ModuleHostProcessor
{
public:
    DurorIdizProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    DurorIdiz::DurorIdizModule& GetDurorIdiz() const { return *static_cast<DurorIdiz::DurorIdizModule*> (module); }
};
