#pragma once

#include "modules/effects/xypad/XYPadState.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>

// "XY Pad": a gesture drawn in the pad becomes a modulation source for other modules' knobs. While drawing, X and Y
// (parameters 0 and 1) follow the pointer; once released, every note replays the gesture through X and Y, one point
// per note frame from its start, looping. Notes pass unchanged; the face shows the replay of the loudest note.
class XYPadModule final : public SkelmorModule
{
public:
    explicit XYPadModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 3.0f, 0, 0xff000000 }; }

    const XYPadState& Pad() const { return pad; }

private:
    int32_t sampleRate = 0;
    XYPadState pad;
    // 0 while a gesture that began with a press inside the pad may record.
    int32_t gestureActive = -1;
    // X, Y and two constants, handed to parameters 0 to 3 on every drawn frame.
    ModulationSource padSources[4];
    // The loudest voice of the last frame, written after a block while the face is not drawn.
    SkelmorFrame::Voice leadVoice;
};

class XYPadProcessor final : public ModuleHostProcessor
{
public:
    XYPadProcessor (ModuleAPI& motherApi, PluginHostID hostId);
    XYPadModule& GetPad() const { return *static_cast<XYPadModule*> (module); }
};
