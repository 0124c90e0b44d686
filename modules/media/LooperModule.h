#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/media/RedaRovozeModule.h"

#include <array>
#include <atomic>
#include <cstdint>

struct LoadData;

// The position of a pitch on a staff of seven steps to the octave whose steps are the scale's pitch classes: a pitch
// between two steps lies that far between them.
float StaffPosition (const uint8_t (&scale)[7], float pitch);

// The colour of the dial's arcs for pitch class c (0..11), by its place on the circle of fifths; C has hue 4/12.
uint32_t LooperPitchClassColour (int32_t pitchClass);

// "Looper": the note looper with its dial. Every recorded note is an arc whose angle is its place in the loop and whose
// distance from the centre is its pitch on the staff, coloured by pitch class; the dial turns with the loop.
class LooperModule final : public RedaRovoze::RedaRovozeModule
{
public:
    static constexpr uint8_t scale[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr int32_t segmentFloats = 1024;

    explicit LooperModule (ModuleAPI& moduleApi);

    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    // The strip beside the panel; the wheel over it leaves the engine's block counter alone.
    bool DrawExtra (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    bool HasPluginView (bool) override { return true; }

    // Floats (two per point) of the arcs drawn last in pitch class c, and of the white highlight.
    int32_t SegmentFloats (int32_t pitchClass) const { return segmentCounts[(size_t) pitchClass]; }
    int32_t HighlightFloats() const { return highlightCount; }
    // The beat dots drawn last and how many of them were lit; any thread.
    int32_t DotCount() const { return dotCount.load (std::memory_order_relaxed); }
    int32_t LitDots() const { return litDots.load (std::memory_order_relaxed); }

private:
    // Appends the segments of an arc at radius from turn t0 over span in steps of step (the last one shortened to the
    // span unless fixedStep) while the buffer has room; stopBefore ends the walk at the first t at or past it.
    void AppendArc (float* buffer, int32_t& count, int32_t limit, float radius, float t0, float span, float step,
                    bool fixedStep, float stopBefore);

    std::array<Texture*, 14> textures {};
    float hand1[4] {};
    float hand2[4] {};
    std::array<std::array<float, segmentFloats>, 12> segments {};
    std::array<int32_t, 12> segmentCounts {};
    std::array<float, segmentFloats> highlight {};
    int32_t highlightCount = 0;
    std::atomic<int32_t> dotCount { 0 };
    std::atomic<int32_t> litDots { 0 };
};

// The rack node "Looper".
class LooperProcessor final : public ModuleHostProcessor
{
public:
    LooperProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    LooperModule& GetLooper() const { return *static_cast<LooperModule*> (module); }
};
