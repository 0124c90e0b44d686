/*
 * Provides test doubles for the textures, the module API and the render loop that the processor
 * tests run against. A drawing call on a RecordingTexture becomes a TextureCall, or nothing where
 * the override is empty. FakeModuleAPI owns a pool of such textures, logs requests in separate
 * lists and answers from public fields. A test sets those fields, drives the processor and then
 * reads the lists. Only a texture's Clear empties anything, so the other lists and counters grow
 * for the life of the object.
 */
#pragma once

#include "interface/SecretModuleAPI.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <memory>
#include <string>
#include <vector>

// One drawing operation as a texture received it.
struct TextureCall
{
    // The method's name as a plain string, such as "DrawText". Find compares it exactly, case
    // included.
    std::string operation;
    // Numeric arguments in the order Record was given them, with flags as 0 or 1. A 32-bit colour
    // and a float both fit a double exactly, so nothing is rounded on the way in.
    std::vector<double> numbers;
    std::string text;
};

// Records the drawing stream instead of rasterising it.
class RecordingTexture : public Texture
{
public:
    // The size is only stored; changing it leaves no entry in calls.
    void SetSize (float w, float h) override { width = w; height = h; }
    // This also destroys the entries that earlier Find results point to. The counter goes on
    // rising, so a cleared texture can be told from one that was never drawn on.
    void Clear() override { calls.clear(); ++clears; }
    bool IsEmpty() const override { return calls.empty(); }
    // The explicit double is required: a braced list rejects the narrowing from an integer to a
    // double, while float arguments widen without a cast.
    void SetColour (uint32_t colour) override { Record ("SetColour", { double (colour) }); }
    void SetGradient (GradientSpec g) override;
    void DrawPath (const char* path, float x, float y, float w, float h) override { Record ("DrawPath", { x, y, w, h }, path); }
    void DrawRectangle (float x, float y, float w, float h, float t) override { Record ("DrawRectangle", { x, y, w, h, t }); }
    // The colour comes first, so x is at index 1 here but at index 0 for DrawRectangle.
    void DrawRectangleIn (uint32_t c, float x, float y, float w, float h, float t) override
    {
        Record ("DrawRectangleIn", { double (c), x, y, w, h, t });
    }
    void DrawRoundedRect (float x, float y, float w, float h, float corner, float t) override
    {
        Record ("DrawRoundedRect", { x, y, w, h, corner, t });
    }
    void DrawPlaneMeterRect (int plane, float x, float y, float w, float h, float level) override
    {
        Record ("DrawPlaneMeterRect", { double (plane), x, y, w, h, level });
    }
    void DrawText (const char* text, int lines, int font, float x, float y, float w, float h) override
    {
        Record ("DrawText", { double (lines), double (font), x, y, w, h }, text);
    }
    void DrawTextIn (const char* text, uint32_t c, float x, float y, float w, float h) override
    {
        // Null text leaves no entry at all, so Find ("DrawTextIn") stays empty after such a call.
        if (text != nullptr)
            Record ("DrawTextIn", { double (c), x, y, w, h }, text);
    }
    void DrawReliefBevel (float x, float y, float w, float h, float corner, float sx, float sy, float low, float high) override
    {
        Record ("DrawReliefBevel", { x, y, w, h, corner, sx, sy, low, high });
    }

    // Operations the module framework does not use.
    uint32_t GetSerial() const override { return 0; }
    void SetDivisors (int, int) override {}
    void AdoptSize (const Texture&) override {}
    int GetDivisorX() const override { return 0; }
    int GetDivisorY() const override { return 0; }
    // Stays false even after recorded drawing, so change tracking cannot be observed through this
    // class.
    bool IsChanged() const override { return false; }
    int GetUniformAxes (int) const override { return 0; }
    bool IsPlaneEmpty (int) const override { return false; }
    void GetPlaneBytes (int, const uint8_t*&, int&) const override {}
    void SetPlaneChanged (int, bool) override {}
    bool ShowsText (const char*) const override { return false; }
    void SetPlaneColour (int, uint32_t) override {}
    void SetUniformAxes (int) override {}
    void DrawInsetPanel (float, float, float, float) override {}
    void DrawRoundButton (const std::string&, const Style*) override {}
    void DrawButton (const std::string&, bool, const Style*, int, int) override {}
    void DrawTile (const Style*, bool) override {}
    void DrawPanel (float, float, float, float, const Style*) override {}
    void DrawListItem (const char*, int, const Style*, bool, float, float) override {}
    void DrawSwatchItem (const char*, int, const Style*, bool, bool, float, float, bool) override {}
    void DrawLabel (const char*) override {}
    void DrawMetalButton (const char*) override {}
    void DrawKnob (bool, int, const Style*, const char*) override {}
    void DrawDial (bool, bool, float, float, float) override {}
    void DrawSlider (bool, const Style*, const char*, const char*, float, bool) override {}
    void DrawLevelStrip (bool, int, const Style*, const char*) override {}
    void DrawParameterKnob (bool, const Style*, const char* label, const char* valueText, int steps, float value) override
    {
        // Label and value text share the one text field, split by a bar: label "Gain" with a null
        // value text gives "Gain|". The temporary string lives until Record returns, and Record
        // copies it into the entry. The leading flag and the style are not recorded.
        Record ("DrawParameterKnob", { double (steps), value }, (std::string (label != nullptr ? label : "") + "|"
                                                                 + (valueText != nullptr ? valueText : "")).c_str());
    }
    void DrawPointerDial (bool, bool, float, float, float) override {}
    void DrawRoundSwitch (bool, const Style*) override {}
    void DrawGlyphButton (int, bool, int, const Style*) override {}
    void DrawToggle (bool, const Style*) override {}
    void DrawPlainTile() override {}
    void DrawBuiltInShape (int, float, float, float, float, float, float, float) override {}
    void DrawArrowButton (bool, float, float, float, float, float, float) override {}
    void DrawCaptionTile (const std::string&) override {}
    void DrawLabelTile (const std::string& text, const Style*) override { Record ("DrawLabelTile", {}, text.c_str()); }
    void DrawSocket (bool highlighted, int variant, const Style*) override
    {
        // The highlight is stored as 1 or 0 ahead of the variant; the style is dropped.
        Record ("DrawSocket", { double (highlighted), double (variant) });
    }
    void DrawColourPicker (float, float, float) override {}
    void DrawMeterRect (float, float, float, float, float) override {}
    void DrawRoundedRectIn (uint32_t, float, float, float, float, float, float) override {}
    void DrawEllipseIn (uint32_t, float, float, float, float, float) override {}
    void DrawEllipse (float, float, float, float, float) override {}
    void DrawPlaneRectangle (int, uint32_t, float, float, float, float, float) override {}
    void DrawPlaneRoundedRect (int, uint32_t, float, float, float, float, float, float) override {}
    void DrawPlaneEllipse (int, uint32_t, float, float, float, float, float) override {}
    void DrawPlaneMeterEllipse (int, float, float, float, float, float) override {}
    void DrawTextInFont (const std::string&, int, const std::string&, TextureRect, float) override {}
    void DrawTextLeft (const char* text, int lines, int font, float x, float y, float w, float h) override
    {
        Record ("DrawTextLeft", { double (lines), double (font), x, y, w, h }, text);
    }
    void DrawLineIn (uint32_t, float, float, float, float, float) override {}
    void DrawLine (float, float, float, float, float) override {}
    void DrawPlaneLine (int, float, float, float, float, float) override {}
    void DrawPlaneDots (int, const float*, int, float, float, float, float, float) override {}
    void DrawDots (const float*, int, float, float, float, float, float) override {}
    void DrawImage (const void*, int, int, int, int, int) override {}
    void DrawKeyboardShading (int, int, float, float) override {}
    void DrawPlaneKeyboardShading (int, int, int, float, float) override {}
    void DrawMeterSweep (float, float, float, float, uint8_t) override {}
    void DrawTriangle (float, float, float, float, float, float, uint32_t) override {}
    void DrawPlaneTriangle (int, uint32_t, float, float, float, float, float, float) override {}
    void DrawPlaneText (int, const char*, int, int, float, float, float, float) override {}
    void DrawReliefBevelEven (float, float, float, float, float, float, float, float) override {}
    void DrawReliefPill (float, float, float, float, float, float, float) override {}
    void DrawPolyline (const PointList&, uint32_t, float) override {}
    void DrawPlanePolyline (int, const PointList&, uint32_t, float) override {}
    void DrawReliefRings (float, float, float, float, float, float) override {}
    // Null for every plane, because this texture keeps a list of calls and no command buffers.
    const CommandBuffer* ReadPlane (int) const override { return nullptr; }
    CommandBuffer* EditPlane (int) override { return nullptr; }

    // Matches come back in drawing order, and a name that was never recorded gives an empty list.
    std::vector<const TextureCall*> Find (const std::string& operation) const;

    std::vector<TextureCall> calls;
    int clears = 0;
    float width = 0.0f;
    float height = 0.0f;

private:
    // The recording overrides all append through here, which keeps calls in drawing order. The
    // numbers are taken by value and moved into the entry.
    void Record (const char* operation, std::vector<double> numbers, const char* text = "");
};

// A module API for one host, with a recording texture pool and a scriptable hover state.
class FakeModuleAPI : public ModuleAPI
{
public:
    // Answers parameterValue whatever host, parameter or side is asked for, and logs the request.
    float GetParameterValue (int host, int parameter, bool audioSide) override;
    // The value is not kept. A write is logged in the same list as the reads, with audioSide
    // false, so the two look alike there.
    ModulationSource* SetParameterValue (int host, int parameter, float value) override;
    Style* GetStyle() override { return &style; }
    // The kind is ignored: every request gets a RecordingTexture until textureLimit is reached.
    Texture* CreateTexture (int kind) override;
    // Host 0 lets a test tell this API from a slot's API, which is created with a host number of
    // its own.
    PluginHostID GetHostId() override { return 0; }
    // The result is true in every case; a test expresses "no hover" by leaving hoveredParameter at
    // -1.
    bool GetHoveredParameter (int& host, int& parameter) override;
    void SetParameterHelpText (int host, int index, const std::string& text) override;
    ModulationSource* GetParameterSources (int) override { return nullptr; }
    ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
    // Accepts and logs every request, repeated ones included, without checking the numbers.
    bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) override
    {
        cables.push_back ({ sourceHost, sourceParameter, targetHost, targetParameter });
        return true;
    }
    bool GetCableSource (const ModulationSource* record, int& host, int& parameter) override;
    void ReservedNotify (int64_t, int64_t, int64_t) override { ++notifications; }
    void HideUndrawnTextures() override { ++hideCalls; }
    // The fake keeps no pointer to the new object, so releasing it is up to the caller.
    ModuleAPI* CreateSlotAPI (PluginHostID hostId) override { return new SecretModuleAPI (*this, hostId); }

    // Throws std::out_of_range for an index past the pool. The pool keeps ownership of the
    // texture.
    RecordingTexture* TextureAt (size_t index) const { return textures.at (index).get(); }

    struct ParameterCall
    {
        int host;
        int parameter;
        bool audioSide;
    };

    Style style;
    size_t textureLimit = 200;
    // Each texture has its own allocation, so the raw pointers handed out by CreateTexture stay
    // valid when the vector grows.
    std::vector<std::unique_ptr<RecordingTexture>> textures;
    std::vector<ParameterCall> parameterCalls;
    // Help text requests as readable lines: an empty text for host 7, index 0 is logged as "help 7
    // 0 ''".
    std::vector<std::string> log;
    float parameterValue = 0.25f;
    int hoveredHost = 0;
    int hoveredParameter = -1;
    int notifications = 0;
    int hideCalls = 0;

    struct CableCall
    {
        int sourceHost, sourceParameter, targetHost, targetParameter;
    };
    std::vector<CableCall> cables;
    // The record GetCableSource recognises as a cable, with the knob it follows.
    const ModulationSource* cableRecord = nullptr;
    int cableHost = 0;
    int cableParameter = 0;
};

// The frame count moves only when a test assigns it, so a test can draw twice within one frame or
// step to the next.
class FakeRenderLoop : public RenderLoop
{
public:
    int32_t GetFrameCount() const override { return frame; }
    int32_t frame = 0;
};
