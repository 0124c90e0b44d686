/*
 * Turns the notes of each frame into a chord name and draws it beside the reel that chooses the
 * key. Process gathers the voices into a 12-bit pitch-class mask, NameChord tries the sounding
 * notes as roots against a table of interval sets, and the result goes into one atomic word.
 * DrawOverlay reads that word through ChordName and repaints its texture when the text changes.
 * The key travels the other way, from the reel to the next Process. Chords and keys count from A =
 * 0, while SpellPitchClass counts from C = 0.
 */
#include "modules/sequencing/ChordNameModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

namespace
{
    constexpr const char* keyNames[12] = { "A", "Bb", "B", "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab" };
    constexpr const char* keyStatusText = "Select they key you play in, for naming chords accordingly.";

    // Sets bit s for an interval of s semitones: { 4, 7 } gives 16 + 128 = 144. The root is left
    // out, as NameChord strips it before comparing.
    constexpr uint32_t Intervals (std::initializer_list<int> semitones)
    {
        uint32_t mask = 0;
        for (const int s : semitones)
            mask |= 1u << s;
        return mask;
    }

    // The order counts: of two rows equally close to the played notes NameChord takes the earlier,
    // and bareRoot is the index of the empty last row. Row numbers must stay below 64 to fit into
    // namedChord.
    constexpr ChordNameModule::Quality qualities[ChordNameModule::qualityCount] = {
        { "", Intervals ({ 4, 7 }) },
        { "6", Intervals ({ 4, 7, 9 }) },
        { "7", Intervals ({ 4, 7, 10 }) },
        { "9", Intervals ({ 2, 4, 7, 10 }) },
        { "11", Intervals ({ 2, 4, 5, 7, 10 }) },
        { "13", Intervals ({ 2, 4, 5, 7, 9, 10 }) },
        { "maj7", Intervals ({ 4, 7, 11 }) },
        { "maj9", Intervals ({ 2, 4, 7, 11 }) },
        { "maj11", Intervals ({ 2, 4, 5, 7, 11 }) },
        { "maj13", Intervals ({ 2, 4, 5, 7, 9, 11 }) },
        { "m", Intervals ({ 3, 7 }) },
        { "m6", Intervals ({ 3, 7, 9 }) },
        { "m7", Intervals ({ 3, 7, 10 }) },
        { "m9", Intervals ({ 2, 3, 7, 10 }) },
        { "m11", Intervals ({ 2, 3, 5, 7, 10 }) },
        { "m13", Intervals ({ 2, 3, 5, 7, 9, 10 }) },
        { "mMaj7", Intervals ({ 3, 7, 11 }) },
        { "mMaj9", Intervals ({ 2, 3, 7, 11 }) },
        { "mMaj11", Intervals ({ 2, 3, 5, 7, 11 }) },
        { "mMaj13", Intervals ({ 2, 3, 5, 7, 9, 11 }) },
        { "aug", Intervals ({ 4, 8 }) },
        { "aug7", Intervals ({ 4, 8, 10 }) },
        { "aug9", Intervals ({ 2, 4, 8, 10 }) },
        { "aug11", Intervals ({ 2, 4, 5, 8, 10 }) },
        { "aug13", Intervals ({ 2, 4, 5, 8, 9, 10 }) },
        { "augMaj7", Intervals ({ 4, 8, 11 }) },
        { "augMaj9", Intervals ({ 2, 4, 8, 11 }) },
        { "augMaj11", Intervals ({ 2, 4, 5, 8, 11 }) },
        { "augMaj13", Intervals ({ 2, 4, 5, 8, 9, 11 }) },
        { "sus2", Intervals ({ 2, 7 }) },
        { "7sus2", Intervals ({ 2, 7, 10 }) },
        { "maj7sus2", Intervals ({ 2, 7, 11 }) },
        { "sus4", Intervals ({ 5, 7 }) },
        { "7sus4", Intervals ({ 5, 7, 10 }) },
        { "9sus4", Intervals ({ 2, 5, 7, 10 }) },
        { "maj7sus4", Intervals ({ 5, 7, 11 }) },
        { "maj9sus4", Intervals ({ 2, 5, 7, 11 }) },
        { "dim", Intervals ({ 3, 6 }) },
        { "dim7", Intervals ({ 3, 6, 9 }) },
        { "dim9", Intervals ({ 2, 3, 6, 9 }) },
        { "dim11", Intervals ({ 2, 3, 5, 6, 9 }) },
        { "", 0 },
    };

    // By the root's distance in semitones above the key's tonic.
    constexpr double keyPenalties[12] = { 0.0, 0.4, 0.3, 0.4, 0.2, 0.4, 0.4, 0.1, 0.4, 0.4, 0.3, 0.4 };

    // Multiplying by 0x010101 copies the level into red, green and blue: 0.5 rounds to 128 and
    // gives 0xff808080.
    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (std::clamp (level, 0.0f, 1.0f) * 255.0f);
        return 0xff000000u | g * 0x010101u;
    }

    float StyleGrey (const Style* style)
    {
        return style != nullptr ? style->backgroundLevel : Style {}.backgroundLevel;
    }
}

std::string KeyName (int32_t pitchClass)
{
    return keyNames[((pitchClass % 12) + 12) % 12];
}

char TonicLetter (int32_t key)
{
    // Adding 9 moves the count from A = 0 to C = 0: key 0 (A) becomes 9 and picks 'A'. The letters
    // agree with keyNames, so 1 is C for C# and 3 is E for Eb.
    const int32_t c = (((key + 9) % 12) + 12) % 12;
    return c <= 1 ? 'C' : "DEEFFGAABB"[c - 2];
}

std::string SpellPitchClass (int32_t pitchClass, int32_t letterStep, char tonicLetter)
{
    const int32_t tonic = std::clamp (tonicLetter - 'A', 0, 6);
    // Letters wrap from G to A. Two steps above a tonic letter E give G, and pitch class 8 is then
    // spelled G# rather than Ab.
    const auto letter = (char) ('A' + (tonic + ((letterStep % 7) + 7) % 7) % 7);
    struct BlackKey
    {
        int32_t pitchClass;
        char flatLetter;
        const char* flat;
        char sharpLetter;
        const char* sharp;
    };
    static constexpr BlackKey blackKeys[] = {
        { 1, 'D', "Db", 'C', "C#" }, { 3, 'E', "Eb", 'D', "D#" }, { 6, 'G', "Gb", 'F', "F#" },
        { 8, 'A', "Ab", 'G', "G#" }, { 10, 'B', "Bb", 'A', "A#" },
    };
    const int32_t p = ((pitchClass % 12) + 12) % 12;
    for (const auto& black : blackKeys)
        if (black.pitchClass == p)
            return letter == black.flatLetter ? black.flat : letter == black.sharpLetter ? black.sharp : "?";
    return std::string (1, letter);
}

const ChordNameModule::Quality& ChordNameModule::QualityRow (int32_t row)
{
    return qualities[std::clamp (row, 0, qualityCount - 1)];
}

// Each sounding pitch class is tried as root. Its score is the distance to its closest quality
// plus a penalty that depends on the key, and the lowest score wins. A C E G fits Am7 and C6
// equally: in C major the penalties 0.4 and 0.0 choose C6, in G major 0.3 and 0.4 choose Am7.
ChordNameModule::Chord ChordNameModule::NameChord (uint32_t pitchClasses, int32_t key)
{
    Chord best;
    double bestScore = 0.0;
    for (int32_t root = 0; root < 12; ++root)
    {
        if ((pitchClasses & (1u << root)) == 0)
            continue;
        // The other pitch classes as intervals above the root.
        const uint32_t rotated = ((pitchClasses >> root) | (pitchClasses << (12 - root))) & 0xfffu;
        const uint32_t above = rotated & ~1u;
        int32_t row = 0;
        int32_t rowMisses = 0;
        double rowDistance = 0.0;
        for (int32_t q = 0; q < qualityCount; ++q)
        {
            const uint32_t intervals = qualities[q].intervals;
            // Counts both the played notes foreign to the quality and the notes of the quality
            // that are not played.
            const int32_t misses = std::popcount (above & ~intervals) + std::popcount (intervals & ~above);
            const int32_t size = std::popcount (intervals);
            // A miss weighs less in a larger quality: 0.5 of two intervals, 0.25 of four. The
            // empty row would divide by zero, so it is 0 for a lone root and 1 otherwise.
            const double distance = size == 0 ? (misses != 0 ? 1.0 : 0.0) : (double) misses / (double) size;
            if (q == 0 || distance < rowDistance)
            {
                row = q;
                rowMisses = misses;
                rowDistance = distance;
            }
        }
        // Three or more misses rule the root out; if that befalls each root, the result keeps root
        // -1.
        if (rowMisses >= 3)
            continue;
        const double score = keyPenalties[(((root - key) % 12) + 12) % 12] + rowDistance;
        if (best.root < 0 || score < bestScore)
        {
            best = { root, row };
            bestScore = score;
        }
    }
    return best;
}

ChordNameModule::ChordNameModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    keyReelTexture = api->CreateTexture (1);
    chordTexture = api->CreateTexture (1);
}

SkelmorFrame* ChordNameModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    const int32_t count = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    uint32_t pitchClasses = 0;
    for (int32_t v = 0; v < count; ++v)
    {
        const float pitch = frame->voices[v].NewestPitch();
        // Rounding a pitch that is not finite has no defined result, so it counts as 0.
        const long rounded = std::isfinite (pitch) ? std::lround (pitch) : 0;
        // Adding 3 turns C = 0 into A = 0: pitch 60 becomes 63 and sets bit 3, C. Octaves of a
        // note fall on the same bit.
        pitchClasses |= 1u << (int32_t) (((rounded + 3) % 12 + 12) % 12);
    }
    const Chord chord = count > 0 ? NameChord (pitchClasses, Key()) : Chord {};
    // Root 3 with row 12 (m7) packs to 204, and Named takes it apart as 204 / 64 = 3 and 204 % 64
    // = 12.
    namedChord.store (chord.root < 0 ? -1 : chord.root * 64 + chord.quality, std::memory_order_relaxed);
    return frame;
}

ChordNameModule::Chord ChordNameModule::Named() const
{
    const int32_t packed = namedChord.load (std::memory_order_relaxed);
    return packed < 0 ? Chord {} : Chord { packed / 64, packed % 64 };
}

std::string ChordNameModule::ChordName() const
{
    const Chord chord = Named();
    return chord.root < 0 ? std::string() : KeyName (chord.root) + QualityRow (chord.quality).suffix;
}

void ChordNameModule::KeySelector::DrawBackground (Texture* texture, const Style* style)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->DrawRoundedRectIn (Grey (StyleGrey (style) + 0.05f), 0.0f, 0.0f, 1.0f, 1.0f, 0.05f, 0.0f);
}

void ChordNameModule::DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    Sprite reel = area;
    Sprite name = area;
    // Side by side when the area is wider than about 2.2 times its height, otherwise stacked. The
    // keyboard module passes 0.72 by 0.45 of its reel's height, and 0.9 × 1.6 = 1.44 stacks them.
    if (0.9f * area.w / area.h > 2.0f && std::abs (area.h) >= 0.001f)
    {
        reel.x = area.x + 0.05f * area.w;
        reel.w = 0.45f * area.w;
        name.x = area.x + 0.5f * area.w;
        name.w = 0.45f * area.w;
    }
    else
    {
        reel.x = name.x = area.x + 0.05f * area.w;
        reel.w = name.w = 0.9f * area.w;
        reel.h = name.h = 0.5f * area.h;
        name.y = area.y + 0.5f * area.h;
    }
    PlaceSlotMachineSelector (keySelector, &loop, reel, keyReelTexture, mouse, GetStyle(), -1);
    if (MouseInside (mouse, reel))
        api->SetStatusText (keyStatusText, false);

    const std::string text = ChordName();
    // An empty text is painted too, which wipes the last name once no chord is named.
    if (text != chordText && chordTexture != nullptr)
    {
        chordText = text;
        chordTexture->Clear();
        chordTexture->DrawRectangleIn (Grey (StyleGrey (GetStyle())), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        chordTexture->DrawTextIn (chordText.c_str(), Grey (0.7f), 0.0f, 0.0f, 1.0f, 1.0f);
    }
    QueueTextured (loop, name, chordTexture);
}
