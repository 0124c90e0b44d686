/*
 * Draws the controls shared by several tracker faces, choosing each one's label and value text by
 * its knob index. The caller supplies the gain text as a function, while the noise floor text is
 * worked out here.
 */
#include "trackers/modules/TrackerFaceParts.h"

#include "ui/render/Texture.h"

#include <cmath>

namespace TrackerFaceParts
{
    PanelSize Panel()
    {
        PanelSize size;
        size.width = 2.0f;
        size.colour = 0xff4d4d4d;
        return size;
    }

    void DrawMaker (Texture* header)
    {
        if (header != nullptr)
            header->DrawText ("QUORVANE", 1, 2, 0.0f, 0.5f, 1.0f, 0.3f);
    }

    void DrawKnob (Texture& texture, int32_t index, float v, bool highlight, const Style* style,
                   std::string (*gainText) (float))
    {
        switch (index)
        {
            case 0:
                texture.DrawParameterKnob (highlight, style, "?", nullptr, 0, v);
                break;
            case gainKnob:
                // The string gainText returns lives until the end of this statement, so its c_str
                // is valid only during the call.
                texture.DrawParameterKnob (highlight, style, "INPUT GAIN", gainText (v).c_str(), 21, v);
                break;
            case gateKnob:
                texture.DrawParameterKnob (highlight, style, "GATE", nullptr, 101, v);
                break;
            case noiseFloorKnob:
                texture.DrawParameterKnob (highlight, style, "NOISE FLOOR", NoiseFloorText (v).c_str(), 21, v);
                break;
            case socketKnob:
                texture.DrawButton ("", false, style, 1, 1);
                break;
            default:
                break;
        }
    }

    std::string NoiseFloorText (float v)
    {
        // Floor after adding 0.5 rounds negative values to the nearest: v = 0.03 gives -89.4, then
        // -88.9, then -89, where a bare cast would give -88.
        return std::to_string ((int) std::floor ((double) v * 20.0 - 90.0 + 0.5)) + "dB";
    }
}
