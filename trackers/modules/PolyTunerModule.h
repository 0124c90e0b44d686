#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <array>
#include <atomic>
#include <cstdint>

// "Poly Tuner": shows each sounding note of the chain as a vertical line placed by its pitch above the lowest string,
// coloured by pitch class and thicker the further it is from the nearest semitone. It leaves the frame unchanged.
class PolyTunerModule final : public SkelmorModule
{
public:
    static constexpr int32_t maxNotes = 6;
    // The newest pitch entries a note's displayed pitch is averaged over.
    static constexpr int32_t pitchWindow = 18;

    explicit PolyTunerModule (ModuleAPI& moduleApi);
    ~PolyTunerModule() override;

    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Display values of the last frame; any thread.
    int32_t GetNoteCount() const { return count.load(); }
    float GetMeanPitch (int32_t note) const { return meanPitch[(size_t) note].load (std::memory_order_relaxed); }
    float GetLevel (int32_t note) const { return level[(size_t) note].load (std::memory_order_relaxed); }
    float GetLevelSum() const { return levelSum.load (std::memory_order_relaxed); }

    // Where a note's line stands across the panel (0..1) with string 0 tuned to lowestNote, and its width.
    static float LinePosition (float pitch, int32_t lowestNote);
    static float LineWidth (float pitch);

    Texture* titleTexture = nullptr;

private:
    std::atomic<int32_t> count { 0 };
    std::array<std::atomic<float>, maxNotes> meanPitch {};
    std::array<std::atomic<float>, maxNotes> level {};
    std::atomic<float> levelSum { 0.0f };
    // The drawn lines' points, which must outlive the frame that draws them.
    float linePoints[maxNotes][4] {};
};

// The rack node "Poly Tuner".
class PolyTunerProcessor final : public ModuleHostProcessor
{
public:
    PolyTunerProcessor (ModuleAPI& motherApi, PluginHostID hostId);
};
