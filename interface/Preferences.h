#pragma once

#include "ui/views/Style.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // How the file read was written, so that the plug-in writes it back the same way: the lines it does not take,
    // its line ends and whether its lines end in blanks, as the plug-in's own writing leaves them.
    struct FileForm
    {
        // The file's lines the plug-in does not take (a key it does not know, a value its key refuses, a line no key
        // reads), as the person wrote them: written back.
        std::vector<std::string> keptLines;
        // False when the file holds what the writer could not write back, or could not be read at all: then the file
        // is left as it is.
        bool rewritable = true;
        bool crlf = true;
        bool trailingBlanks = true;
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
        FileForm file;
    };

    // Applies one key line; false when the line is not taken, which changes nothing: a key it does not know, or a
    // value the key does not take whole as it is written, within its range and with nothing after it (a number out
    // of range is not clamped, a list with one entry out of range takes none).
    static bool ApplyLine (const TextTreeNode& key, Values& values);
    // Applies the children of a parsed "tavrel 3.txt" root in order.
    static void Apply (const TextTreeNode& root, Values& values);
    // The text of "tavrel 3.txt" for the values, with LF line ends, its lines ending in blanks as the file's did.
    static std::string Format (const Values& values);
    // Applies the children of a parsed "style.txt" root in order. "depth" resets every field to its default, with the
    // flat look on for "flat"; a later "brightness" sets the background level.
    static void ApplyStyle (const TextTreeNode& root, Style& style);

    // The lines of a "tavrel 3.txt" text, after a UTF-8 byte-order mark, read one at a time as the state text reader
    // reads a line of a block, wherever they stand: inside the block the writer writes or bare, so that a line written
    // bare ("forcehex : busses") counts as the block's line. Each line of the plug-in's own keys is handed to take,
    // which says whether it took it; the form says how the file was written, with the lines not taken.
    static FileForm ReadKeyLines (std::string_view text, const std::function<bool (const TextTreeNode& key)>& take);

    // Read the files from an opened "Preferences" folder; false when the file is missing or unreadable (nothing
    // changes then). Lines the plug-in does not take are kept in values and noted in the open LoadedValueReport: the
    // first few by their text and a count of the rest, once a process for the same lines, however many instances of
    // the plug-in read them. A file the process may not write (MayWrite: the file read-only, or its folder) is left
    // as it is, and noted so the same way.
    static bool ReadFile (FileTree& folder, Values& values);
    static bool ReadStyleFile (FileTree& folder, Style& style);
    // Writes through a temporary file, with the line ends the file read had (CR LF for a new one), unless the reading
    // left the file as it is; the old file stays when the write fails. The error text of a failed write, else empty.
    static std::string WriteFile (const Values& values);

    // The whole text as a decimal integer (a sign before it, blanks around it), never throwing and whatever the
    // locale; none for anything more or less ("12x", "3.7", "5 # boost") or beyond 32 bits.
    static std::optional<int32_t> ParseInteger (const std::string& text);
};
