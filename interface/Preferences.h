#pragma once

#include "ui/views/Style.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

class FileTree;
class TextTreeNode;

// The interface's user settings as "Preferences/tavrel 3.txt" holds them, and the look that "style.txt" sets. Values
// read from a file keep to the same ranges the writer writes, so a round trip gives back what was saved.
class Preferences
{
public:
    static constexpr const char* folderName = "Preferences";
    static constexpr const char* fileName = "tavrel 3.txt";
    static constexpr const char* styleFileName = "style.txt";
    static constexpr int32_t lowestTuning = 23;
    static constexpr int32_t highestTuning = 88;
    // The background levels the graphics settings write: the default grey and the flat look's brighter choice.
    static constexpr double lowestBrightness = 0.2;
    static constexpr double highestBrightness = 0.35;

    struct WindowSize
    {
        int32_t width = 0;
        int32_t height = 0;
    };

    struct Values
    {
        int32_t instrument = 0;
        float inputGain = 0.0f;
        float inputGate = 0.14f;
        float inputDynamics = 0.33f;
        float inputSensitivity = 0.5f;
        float inputBrightness = 0.0f;
        std::array<int32_t, 6> stringTuning { 40, 45, 50, 55, 59, 64 };
        std::array<int32_t, 6> stringChannels { 7, 6, 5, 4, 3, 2 };
        std::array<float, 6> stringGates { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f };
        std::map<std::string, std::string> settings;
        WindowSize window;
    };

    // Applies the children of a parsed "tavrel 3.txt" root in order; keys it does not know are ignored.
    static void Apply (const TextTreeNode& root, Values& values);
    // The text of "tavrel 3.txt" for the values, with LF line ends.
    static std::string Format (const Values& values);
    // Applies the children of a parsed "style.txt" root in order. "depth" resets every field to its default, with the
    // flat look on for "flat"; a later "brightness" sets the background level.
    static void ApplyStyle (const TextTreeNode& root, Style& style);

    // Read the files from an opened "Preferences" folder; false when the file is missing or unreadable (nothing
    // changes then). A file that does not parse applies nothing and answers true.
    static bool ReadFile (FileTree& folder, Values& values);
    static bool ReadStyleFile (FileTree& folder, Style& style);
    // Writes through a temporary file; the old file stays when the write fails.
    static bool WriteFile (const Values& values);

    // Reading an integer never throws and never depends on the locale: its leading digits (with a sign); anything
    // unreadable or out of range is 0.
    static int32_t ParseInteger (const std::string& text);
};
