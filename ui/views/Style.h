#pragma once

#include <cstdint>
#include <string>

// The user-interface settings that views, module faces and the texture composites read.
struct Style
{
    uint8_t reservedFlag = 0;
    uint8_t flatLook = 0;
    float textLevel = 0.85f;
    float backgroundLevel = 0.2f;
    float valueLevel = 0.85f;
    float accentLevel = 0.3f;
    int32_t textStyle = 1;
    float scale = 1.0f;
    int32_t reliefSize = 2;
    float lineHeight = 1.0f;
    uint8_t frameLimit = 1;
    std::string moduleFont = "[Module]";
    std::string defaultFont = "[Default]";
    std::string arrowKeys = "patchchange";
    uint8_t tooltips = 1;
    uint8_t thumbs = 0;
    // The rows of the rack drawn last; the status strip is thinner with more of them.
    int32_t rowCount = 1;
};
