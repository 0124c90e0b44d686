/*
 * Draws the sounding notes as a piano, a piano with markers, a fretboard or a scale chart, or
 * shows the log, and lets the mouse play the pianos. Mouse presses pass from RenderPiano through a
 * ring with atomic indices to Process, which copies the incoming frame, adds the mouse voice and
 * records pitch trails. ObserveFrame turns that copy into display state: trail points, string
 * positions and tunings. Render reads this state, repaints the note names when the redraw flag is
 * set, and picks the view by type.
 */
#include "modules/sequencing/KeyboardModule.h"

#include "modules/framework/IgnoreCase.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The index is the type number, which the reel hands to SetType and SaveSettings writes into
    // the patch, so a new order would change the view of saved patches.
    constexpr const char* typeNames[] = { "KEYBOARD", "SEEBOARD", "FRETBOARD", "GUITAR SCALES", "LOG TROUBLE" };
    constexpr const char* hexStatusText = "Tavrel 3 HEX required for accurate string mapping";
    constexpr int32_t whiteOffsets[7] = { 0, 2, 4, 5, 7, 9, 11 };
    // Per semitone above a C: the white key it lies on or right of, and whether it is black.
    constexpr int32_t whiteIndex[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
    constexpr bool blackKeys[12] = { false, true, false, true, false, false, true, false, true, false, true, false };
    constexpr int32_t majorDegrees[7] = { 0, 2, 4, 5, 7, 9, 11 };
    constexpr int32_t frameVoiceLimit = SkelmorFrame::admissionLimit + 1;
    constexpr int32_t highestDrawnKey = 119;
    constexpr int32_t newTrailEntries = 200;
    constexpr int32_t separatedGuitar = 17;

    uint32_t OpaqueGrey (int32_t g)
    {
        return 0xff000000u | (uint32_t) std::clamp (g, 0, 255) * 0x010101u;
    }

    // Fret wire m across the fretboard (0..1); wire -1 stands just left of it.
    float FretWire (int32_t m)
    {
        // The gaps narrow by a constant ratio, as on a guitar: wire 0 is at 0.042, wire 12 at
        // 0.917. Wire 14 comes to 1.009, so from there on the wires fall outside the board, and
        // callers have to deal with positions above 1.
        return m < 0 ? -0.01f : (float) ((1.0 - std::exp (-(m + 0.4) / 16.0)) * 1.7);
    }

    // A one-octave piano shows keys above its octave in it.
    int32_t FoldedKey (int32_t key, int32_t lowest, int32_t octaves)
    {
        // With one octave from 36, key 50 shows as 38; a key below the lowest is returned as it
        // is.
        return octaves == 1 && key >= lowest + 12 ? lowest + (key - lowest) % 12 : key;
    }

    bool StrikeInRange (float strike)
    {
        // NaN fails both comparisons and is refused too; 0 is excluded because TakeMouseNotes
        // reads it as a release.
        return strike > 0.0f && strike <= 10000.0f;
    }
}

KeyboardModule::KeyboardModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi), chordNames (moduleApi), log (moduleApi)
{
    // The scroll follows the played notes: the patch keeps where it stands, but its drift is no change of the rack.
    viewKnobs.set (scrollParameter);
    background = api->CreateTexture (1);
    fretboardTexture = api->CreateTexture (1);
    whiteKey = api->CreateTexture (1);
    pressedWhiteKey = api->CreateTexture (1);
    blackKey = api->CreateTexture (1);
    pressedBlackKey = api->CreateTexture (1);
    marker = api->CreateTexture (1);
    octave = api->CreateTexture (1);
    voiceMarker = api->CreateTexture (1);
    typeReel = api->CreateTexture (1);
    for (auto& texture : noteNames)
        texture = api->CreateTexture (1);
}

int32_t KeyboardModule::OctavesFor (float freeWidth, float height)
{
    if (! (height > 0.0f))
        return 1;
    // One octave for each 1.5 heights of width, rounded: 400 by 100 gives 2.67 and so 3 octaves,
    // 900 by 100 gives 6.
    return std::clamp ((int32_t) std::floor (freeWidth / height / 1.5f + 0.5f), 1, 6);
}

int32_t KeyboardModule::LowestKeyFor (int32_t openKey)
{
    // Rounds down to a C, where the octave layout of the piano starts: an open string of 40 gives
    // 36. The floor of 12 is a C as well.
    return std::max (12, openKey - ((openKey % 12) + 12) % 12);
}

void KeyboardModule::SetType (int32_t newType)
{
    type.store (newType, std::memory_order_relaxed);
    typeSelector.Invalidate();
}

std::string KeyboardModule::TypeSelector::ItemText (int32_t item)
{
    return item >= 0 && item < 5 ? typeNames[item] : "";
}

// The redraw is needed because the fretboard texture carries note names in the guitar scales type
// and none in the others. Choosing another type than the log sets the verbosity back to 0.
void KeyboardModule::TypeSelector::DoAction (int32_t item)
{
    module.api->SetLogVerbosity (item == logTrouble ? 1 : 0);
    module.SetType (item);
    // Drawn by the next Render, on the drawing thread.
    module.redraw.store (true, std::memory_order_relaxed);
}

void KeyboardModule::Prepare (bool flag, int32_t sampleRate, int32_t blockSize)
{
    chordNames.Prepare (flag, sampleRate, blockSize);
}

bool KeyboardModule::PushMouseNote (const MouseNote& note)
{
    const int32_t write = ringWrite.load (std::memory_order_relaxed);
    // One slot stays empty, so that equal indices mean an empty ring and not a full one: it holds
    // ringCapacity - 1 events.
    const int32_t next = (write + 1) % ringCapacity;
    // Full: the new event is dropped; only the audio thread moves the read index.
    if (next == ringRead.load (std::memory_order_acquire))
        return false;
    ring[(size_t) write] = note;
    // Release order makes the stored note visible to the audio thread before the index that
    // announces it. With the index first, TakeMouseNotes could read a slot that is not yet
    // written.
    ringWrite.store (next, std::memory_order_release);
    return true;
}

void KeyboardModule::TakeMouseNotes()
{
    int32_t read = ringRead.load (std::memory_order_relaxed);
    const int32_t write = ringWrite.load (std::memory_order_acquire);
    for (; read != write; read = (read + 1) % ringCapacity)
    {
        const MouseNote note = ring[(size_t) read];
        if (note.strike == 0.0f)
        {
            mouseActive = false;
            continue;
        }
        if (note.key < 1 || note.key > 126)
            continue;
        // A new nid is drawn when the key changes or after a release. Repeating the held key keeps
        // the voice and just replaces held, from which Process feeds the voice's histories.
        if (! mouseActive || mouseVoice.key != note.key)
        {
            const int32_t nid = NextNoteId.fetch_add (1);
            if (StrikeInRange (note.strike) && note.key >= 2)
            {
                InitVoice (mouseVoice, nid, note.key, false, -1, (float) note.key, note.strike, 0.5f);
                // Process raises the age before the frame goes out, so the first frame carries age
                // 1, by which UpdateTrails knows a new note.
                mouseVoice.age = 0;
                mouseActive = true;
            }
        }
        held = note;
    }
    // Published after the whole batch is copied, so PushMouseNote cannot overwrite a slot that is
    // still being read.
    ringRead.store (read, std::memory_order_release);
}

// Keeps a history for the sounding voices, matched by nid. New voices are set aside first, trails
// whose voice is gone are freed next, and only then do the new ones take free slots. In another
// order a new note could find the slots still occupied by notes that have ended.
void KeyboardModule::UpdateTrails()
{
    const int32_t count = std::min (frameCopy.count, trailCount);
    bool seen[trailCount] {};
    int32_t fresh[trailCount];
    int32_t freshCount = 0;
    for (int32_t v = 0; v < count; ++v)
    {
        const auto& voice = frameCopy.voices[v];
        if (voice.age == 1)
        {
            fresh[freshCount++] = v;
            continue;
        }
        for (int32_t t = 0; t < trailCount; ++t)
            if (auto& trail = trails[(size_t) t]; trail.nid != 0 && trail.nid == voice.nid)
            {
                trail.age = voice.age;
                trail.level = std::max (voice.NewestPressure(), 1.0f);
                trail.pitchHead = (trail.pitchHead + 1) % trailLength;
                trail.pitch[trail.pitchHead] = voice.NewestPitch();
                trail.brightnessHead = (trail.brightnessHead + 1) % trailLength;
                trail.brightness[trail.brightnessHead] = voice.NewestBrightness();
                seen[t] = true;
            }
    }
    for (int32_t t = 0; t < trailCount; ++t)
        if (! seen[t])
            trails[(size_t) t].nid = 0;
    for (int32_t i = 0; i < freshCount; ++i)
    {
        const auto& voice = frameCopy.voices[fresh[i]];
        for (auto& trail : trails)
            if (trail.nid == 0)
            {
                trail.nid = voice.nid;
                trail.age = voice.age;
                trail.level = std::max (voice.NewestPressure(), 1.0f);
                // The past of a new note is filled with its first values, so its trail starts as a
                // flat line at the right pitch instead of showing what the slot held before.
                // newTrailEntries must not exceed trailLength.
                std::fill (trail.pitch, trail.pitch + newTrailEntries, voice.NewestPitch());
                std::fill (trail.brightness, trail.brightness + newTrailEntries, voice.NewestBrightness());
                trail.pitchHead = trail.brightnessHead = newTrailEntries - 1;
                break;
            }
    }
}

// Works on a copy of the frame, so the mouse note is not written into the caller's frame; the
// returned pointer refers to a member that the next call overwrites. Chord naming runs first and
// on the incoming frame, so the mouse note does not enter the chord name.
SkelmorFrame* KeyboardModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    if (GetType() == guitarScales)
        chordNames.Process (nullptr, frame, nullptr);
    lowestKey.store (LowestKeyFor (api->GetStringTuning (0)), std::memory_order_relaxed);
    TakeMouseNotes();
    if (mouseActive)
    {
        PushHistory (mouseVoice.pitch, mouseVoice.pitchHead, std::clamp ((float) held.key, 1.0f, 127.0f));
        PushHistory (mouseVoice.pressure, mouseVoice.pressureHead, std::clamp (held.strike, 0.0f, 1000.0f));
        PushHistory (mouseVoice.brightness, mouseVoice.brightnessHead, held.brightness);
        ++mouseVoice.age;
    }
    if (frame != nullptr)
        frameCopy = *frame;
    else
        frameCopy.count = 0;
    frameCopy.count = std::clamp (frameCopy.count, 0, SkelmorFrame::voiceCapacity);
    // A frame that already holds eight voices leaves the mouse note out of it only.
    if (mouseActive && frameCopy.count < frameVoiceLimit && held.key >= 2 && held.key <= 127 && StrikeInRange (held.strike))
        frameCopy.voices[frameCopy.count++] = mouseVoice;
    // Comes after the mouse voice was added, so that it draws a trail too.
    UpdateTrails();
    return &frameCopy;
}

// Maps a pitch to its place across the drawn piano; exactly 1 stands for a pitch outside it. With
// lowest 36 and one octave, 36 lies at 0.068 and the black key 37 at 0.139, so pitch 36.5 gives
// 0.104.
float KeyboardModule::KeyboardPosition (float pitch, int32_t lowest, int32_t octaves)
{
    if (! std::isfinite (pitch))
        return 1.0f;
    const float n = 7.0f * (float) octaves;
    const auto position = [&] (int32_t key) {
        const int32_t d = key - lowest;
        if (d < 0 || d >= 12 * octaves || key > highestDrawnKey)
            return 1.0f;
        const int32_t semitone = d % 12;
        return 0.95f * 0.5f / n + (float) (7 * (d / 12) + whiteIndex[semitone]) / n + (blackKeys[semitone] ? 0.5f / n : 0.0f);
    };
    const auto key = (int32_t) std::floor (pitch);
    const float fraction = pitch - (float) key;
    const float low = position (key);
    // The next key is looked at only for a fraction above 0, as the topmost key would otherwise be
    // reported as outside.
    const float high = fraction > 0.0f ? position (key + 1) : low;
    return low >= 1.0f || high >= 1.0f ? 1.0f : low + (high - low) * fraction;
}

void KeyboardModule::ObserveFrame (SkelmorFrame*)
{
    // The frame comes from frameCopy rather than from the argument, so the mouse note is shown
    // with the others.
    displayFrame = frameCopy;
    std::uniform_real_distribution<float> scatter (0.0f, 1.0f);
    for (int32_t t = 0; t < trailCount; ++t)
    {
        const auto& trail = trails[(size_t) t];
        trailIds[(size_t) t] = trail.nid;
        trailLevels[(size_t) t] = trail.level;
        if (trail.nid == 0)
            continue;
        for (int32_t i = 0; i < trailPointCount; ++i)
        {
            // Every eighth entry back from the newest makes one point. Adding 8 * trailLength
            // keeps the left side of the modulo from going negative for i up to trailLength.
            const int32_t back = (trail.pitchHead - 8 * i + 8 * trailLength) % trailLength;
            const int32_t backBrightness = (trail.brightnessHead - 8 * i + 8 * trailLength) % trailLength;
            auto& points = trailPoints[(size_t) t];
            points[(size_t) (2 * i)] = KeyboardPosition (trail.pitch[back], LowestKey(), OctaveCount());
            // Brighter notes lie higher: without the random part, brightness 10 gives 0.66 and 30
            // gives 0.38. The random part frays the line by at most 0.014.
            points[(size_t) (2 * i + 1)] = 0.1f + 0.7f * (1.0f - (trail.brightness[backBrightness] + scatter (trailScatter)) / 50.0f);
        }
    }
    bool changed = false;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const int32_t key = api->GetStringTuning (s);
        changed = changed || key != openKeys[s];
        openKeys[s] = key;
    }
    // The names on the fretboard depend on the tunings and the key, so a change of either asks
    // Render to repaint them.
    if (changed || chordNames.Key() != drawnKey)
        redraw.store (true, std::memory_order_relaxed);

    for (auto& string : strings)
        string = StringView {};
    for (int32_t v = 0; v < std::clamp (displayFrame.count, 0, SkelmorFrame::voiceCapacity); ++v)
    {
        const auto& voice = displayFrame.voices[v];
        if (voice.string < 0 || voice.string >= stringCount)
            continue;
        int32_t fret = voice.key - openKeys[voice.string];
        float bend = voice.NewestPitch() - (float) voice.key;
        // A bend of minus infinity would keep the loop below from ending.
        if (! std::isfinite (bend))
            bend = 0.0f;
        // A pitch well below the key moves to a lower fret: key 45 at pitch 43.8 on a string tuned
        // to 40 goes from fret 5 with a bend of -1.2 to fret 4 with -0.2. Upward bends stay on
        // their fret.
        while (bend < -0.5f)
        {
            bend += 1.0f;
            --fret;
        }
        auto& string = strings[(size_t) voice.string];
        // A fretted note lies halfway between two wires, at 0.092 for fret 1; the open string gets
        // a fixed place just before wire 0.
        string.x = fret == 0 ? 0.04f : 0.5f * (FretWire (fret - 1) + FretWire (fret));
        string.bend = bend;
        string.level = std::min (0.9f, std::max (voice.NewestPressure(), 1.0f) / 400.0f + 0.01f);
        string.sounding = true;
        const float newest = voice.NewestPitch();
        string.pitch = (int32_t) std::lround (std::isfinite (newest) ? newest : 0.0f);
    }
}

bool KeyboardModule::SaveSettings (ByteBuffer& writer)
{
    AppendIntLine (writer, "type : ", GetType(), true);
    return true;
}

bool KeyboardModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    // The log view is never restored from a patch.
    SetType (std::clamp (ReadIntSetting (state.state, "type", 0), 0, (int32_t) guitarScales));
    return true;
}

Style* KeyboardModule::GetStyle()
{
    // The darker level is applied to a fresh copy on each call, so the shared style stays as it is
    // and the 0.04 does not add up. The returned pointer leads to the member, which the next call
    // overwrites.
    const Style* shared = api->GetStyle();
    style = shared != nullptr ? *shared : Style {};
    style.backgroundLevel -= 0.04f;
    return &style;
}

void KeyboardModule::DrawScaleNames()
{
    const int32_t key = chordNames.Key();
    drawnKey = key;
    // Cleared before painting, so that a request arriving meanwhile survives and causes another
    // repaint.
    redraw.store (false, std::memory_order_relaxed);
    const int32_t tonic = (key + 9) % 12;
    const char letter = TonicLetter (key);
    auto stepOf = [] (int32_t degree) {
        for (int32_t step = 0; step < 7; ++step)
            if (majorDegrees[step] == degree)
                return step;
        return -1;
    };

    if (fretboardTexture != nullptr)
    {
        fretboardTexture->Clear();
        for (int32_t n = 1; n <= 16; ++n)
            fretboardTexture->DrawRectangleIn (OpaqueGrey (102), FretWire (n) - 0.00546875f, 0.05f, 0.0109375f, 0.9f, 0.0f);
        if (GetType() == guitarScales)
            for (int32_t s = 0; s < stringCount; ++s)
                for (int32_t fret = 0; fret <= 16; ++fret)
                {
                    // A string tuned to 40 gives 43 at fret 3, pitch class 7. In C major that lies
                    // 7 semitones above the tonic, which is step 4 of the scale, and is written G.
                    const int32_t pitchClass = ((openKeys[s] + fret) % 12 + 12) % 12;
                    const int32_t step = stepOf ((pitchClass - tonic + 12) % 12);
                    if (step < 0)
                        continue;
                    const float left = fret == 0 ? 0.0f : FretWire (fret - 1);
                    const float right = fret == 0 ? 0.04f : FretWire (fret);
                    fretboardTexture->DrawTextIn (SpellPitchClass (pitchClass, step, letter).c_str(),
                                                  OpaqueGrey (step == 0 ? 179 : 128), left, (float) (5 - s) / 6.0f,
                                                  right - left, 1.0f / 6.0f);
                }
        // Filled bars alone would leave the surface marked as constant, and the renderer would store it as a
        // 3 × 3 cell: a blur in place of wires and names.
        fretboardTexture->SetUniformAxes (0);
    }
    for (int32_t i = 0; i < 12; ++i)
    {
        if (noteNames[i] == nullptr)
            continue;
        noteNames[i]->Clear();
        noteNames[i]->DrawRectangleIn (OpaqueGrey (179), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        noteNames[i]->DrawRectangleIn (OpaqueGrey (38), 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
        if (const int32_t step = stepOf ((i - tonic + 12) % 12); step >= 0)
            noteNames[i]->DrawTextIn (SpellPitchClass (i, step, letter).c_str(), OpaqueGrey (38), 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

void KeyboardModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    DrawScaleNames();
    const Style* look = GetStyle();
    if (background != nullptr)
    {
        background->Clear();
        background->DrawRectangleIn (OpaqueGrey ((int32_t) std::lround (std::clamp (look->backgroundLevel, 0.0f, 1.0f) * 255.0f)),
                                     0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    const bool flat = look->flatLook != 0;
    // One painter for the four key textures. The pressed ones get an outline and the white ones a
    // meter area, while the flat look drops the shading of the keys that are not pressed.
    const auto key = [&] (Texture* texture, int32_t ground, int32_t field, float x, float w, float h, int32_t outline,
                          bool shaded, bool lit) {
        if (texture == nullptr)
            return;
        texture->Clear();
        texture->DrawRectangleIn (OpaqueGrey (ground), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        texture->DrawRoundedRectIn (OpaqueGrey (field), x, 0.0f, w, h, 0.1f, 0.0f);
        // The stroke darkens the key's lower edge, as a light from above would.
        if (shaded)
            texture->DrawLineIn (OpaqueGrey (field - 35), x + 0.15f * w, 0.93f * h, x + 0.85f * w, 0.93f * h, 0.08f);
        if (outline > 0)
            texture->DrawRoundedRectIn (OpaqueGrey (outline), x, 0.0f, w, h, 0.1f, 0.05f);
        // The lower part of a white key lights in the sprite's colour when it is queued with a value of 1.
        if (lit)
            texture->DrawPlaneMeterRect (2, x + 0.1f * w, 0.66f * h, 0.8f * w, 0.3f * h, 0.5f);
    };
    key (whiteKey, 0, 153, 0.0f, 1.0f, 1.0f, 0, ! flat, true);
    key (pressedWhiteKey, 0, 89, 0.0f, 1.0f, 1.0f, 128, false, true);
    key (blackKey, flat ? 89 : 16, 51, 0.1f, 0.8f, 0.9f, 0, ! flat, false);
    key (pressedBlackKey, 0, 89, 0.1f, 0.8f, 0.9f, 128, true, false);
    if (octave != nullptr)
    {
        // Marks the C that starts each octave: a dot low on the key in relief, a bar along its foot when flat.
        octave->Clear();
        if (flat)
            octave->DrawRectangleIn (OpaqueGrey (89), 0.02f, 0.95f, 0.1f, 0.03f, 0.0f);
        else
            octave->DrawEllipseIn (OpaqueGrey (60), 0.048f, 0.88f, 0.04f, 0.066f, 0.0f);
        octave->SetUniformAxes (0);
    }
    if (voiceMarker != nullptr)
    {
        voiceMarker->Clear();
        voiceMarker->DrawRectangleIn (0x80808080u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        voiceMarker->DrawEllipseIn (OpaqueGrey (230), 0.25f, 0.25f, 0.5f, 0.5f, 0.0f);
    }
    if (marker != nullptr)
    {
        marker->Clear();
        marker->DrawEllipseIn (OpaqueGrey (128), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    firstKeyDrawing = true;
}

// With no key down (heldMouseKey 0) it sends nothing, so the views can call it in every frame.
void KeyboardModule::ReleaseMouseKey()
{
    if (const int32_t heldKey = heldMouseKey.load (std::memory_order_relaxed); heldKey != 0)
        PushMouseNote ({ heldKey, 0.0f, 0.0f, 0.0f });
    heldMouseKey.store (0, std::memory_order_relaxed);
}

void KeyboardModule::RenderPiano (const Sprite& free, const MouseState& mouse, RenderLoop& loop)
{
    // Too narrow for a piano: a key still held must be released here, since no pointer test
    // follows that could end the note.
    if (free.w <= 100.0f)
    {
        ReleaseMouseKey();
        return;
    }
    const int32_t octaves = OctavesFor (free.w, free.h);
    // ObserveFrame needs this count to place the trail points on the piano as it is drawn here.
    octaveCount.store (octaves, std::memory_order_relaxed);
    const float aspect = 1.65f * (float) octaves;
    // Each octave is 1.65 times as wide as it is high, and the board is fitted into the free area
    // and centred: 400 by 100 with 3 octaves gives 400 by 80.8.
    const float width = std::min (free.w, free.h * aspect);
    const float height = width / aspect;
    const Sprite board = Sprite { free.x + 0.5f * (free.w - width), free.y + 0.5f * (free.h - height), width, height };
    const int32_t n = 7 * octaves;
    const int32_t lowest = LowestKey();

    const int32_t voices = std::clamp (displayFrame.count, 0, SkelmorFrame::voiceCapacity);
    bool sounding[128] {};
    for (int32_t v = 0; v < voices; ++v)
    {
        const auto& voice = displayFrame.voices[v];
        const float newest = voice.NewestPitch();
        // The seeboard presses the voice's own key and leaves the bend to the trail; the other
        // piano presses the key nearest to the sounding pitch.
        const int32_t key = FoldedKey (GetType() == seeboard ? voice.key
                                                             : (int32_t) std::lround (std::isfinite (newest) ? newest : 0.0f),
                                       lowest, octaves);
        if (key >= 0 && key < 128)
            sounding[key] = true;
    }
    if (const int32_t heldKey = heldMouseKey.load (std::memory_order_relaxed); heldKey > 0 && heldKey < 128)
        sounding[heldKey] = true;

    const auto whiteRect = [&] (int32_t k) {
        return Sprite { board.x + board.w * (float) k / (float) n, board.y, board.w * 0.95f / (float) n, board.h };
    };
    const auto blackRect = [&] (int32_t k) {
        return Sprite { board.x + board.w * ((float) k + 0.5f) / (float) n, board.y, board.w * 0.95f / (float) n,
                        0.63f * board.h };
    };
    const auto whiteKeyOf = [&] (int32_t k) { return lowest + 12 * (k / 7) + whiteOffsets[k % 7]; };
    // No black key follows the E (2) and the B (6) of an octave.
    const auto hasBlack = [] (int32_t k) { return k % 7 != 2 && k % 7 != 6; };

    // The key under the pointer, black keys first.
    int32_t pointed = 0;
    float depth = 0.0f;
    if (mouse.buttonDown != 0)
    {
        // Black keys lie over the upper part of the white ones, which would take the press if they
        // were tested first.
        for (int32_t k = 0; k < n && pointed == 0; ++k)
            if (const Sprite r = blackRect (k); hasBlack (k) && whiteKeyOf (k) + 1 <= highestDrawnKey && MouseInside (mouse, r))
            {
                pointed = whiteKeyOf (k) + 1;
                depth = ((float) (mouse.y + mouse.dragDistanceY) - r.y) / r.h;
            }
        for (int32_t k = 0; k < n && pointed == 0; ++k)
            if (const Sprite r = whiteRect (k); whiteKeyOf (k) <= highestDrawnKey && MouseInside (mouse, r))
            {
                pointed = whiteKeyOf (k);
                depth = ((float) (mouse.y + mouse.dragDistanceY) - r.y) / r.h;
            }
    }
    if (pointed == 0)
        ReleaseMouseKey();
    else if (pointed != heldMouseKey.load (std::memory_order_relaxed))
    {
        // The release goes into the ring before the new press, so sliding across the keys plays
        // one note after another.
        ReleaseMouseKey();
        depth = std::clamp (depth, 0.0f, 1.0f);
        // The place of the pointer on the key shapes the note: a quarter of the way down gives 32
        // and 0.75, the foot of the key 128 and 0.
        PushMouseNote ({ pointed, (float) pointed, 128.0f * depth, 1.0f - depth });
        heldMouseKey.store (pointed, std::memory_order_relaxed);
        sounding[pointed] = true;
    }

    // Once after the textures were drawn afresh, most keys show pressed, so that every key texture is drawn at once.
    const auto pressed = [&] (int32_t k, int32_t key) { return sounding[key] || (firstKeyDrawing && k % 3 != 0); };
    for (int32_t k = 0; k < n && whiteKeyOf (k) <= highestDrawnKey; ++k)
        QueueTextured (loop, whiteRect (k), pressed (k, whiteKeyOf (k)) ? pressedWhiteKey : whiteKey);

    if (GetType() == keyboard && renderLoop != nullptr)
    {
        // The sounding white keys light in the panel colour.
        const uint32_t targetColour = renderLoop->currentColour;
        // The lit part of the white textures takes the current colour, so it is switched to the
        // panel colour here and put back before the black keys are queued.
        renderLoop->currentColour = GetPanelSize (0, 0).colour;
        for (int32_t k = 0; k < n && whiteKeyOf (k) <= highestDrawnKey; ++k)
        {
            Sprite lit = whiteRect (k);
            lit.meter = sounding[whiteKeyOf (k)] ? 1.0f : 0.0f;
            QueueTextured (*renderLoop, lit, sounding[whiteKeyOf (k)] ? pressedWhiteKey : whiteKey);
        }
        renderLoop->currentColour = targetColour;
    }
    for (int32_t k = 0; k < n && whiteKeyOf (k) + 1 <= highestDrawnKey; ++k)
        if (hasBlack (k))
            QueueTextured (loop, blackRect (k), pressed (k, whiteKeyOf (k) + 1) ? pressedBlackKey : blackKey);
    firstKeyDrawing = false;
    if (GetType() == seeboard)
    {
        for (int32_t o = 0; o < octaves; ++o)
            QueueTextured (loop, Sprite { board.x + board.w * (float) o / (float) octaves, board.y,
                                          board.w / (float) octaves, board.h },
                           octave);
        for (int32_t v = 0; v < voices; ++v)
        {
            const int32_t d = FoldedKey (displayFrame.voices[v].key, lowest, octaves) - lowest;
            if (d < 0 || d >= 12 * octaves || lowest + d > highestDrawnKey)
                continue;
            const int32_t semitone = d % 12;
            const float side = board.w * 0.95f / (float) n;
            const float white = (float) (7 * (d / 12) + whiteIndex[semitone]) + (blackKeys[semitone] ? 0.5f : 0.0f);
            const float x = board.x + board.w * white / (float) n;
            const float bottom = board.y + board.h * (blackKeys[semitone] ? 0.63f : 1.0f);
            QueueTextured (loop, Sprite { x, bottom - 1.5f * side, side, side }, voiceMarker);
        }
    }

    const uint32_t colour = loop.currentColour;
    for (int32_t t = 0; t < trailCount; ++t)
    {
        if (trailIds[(size_t) t] == 0)
            continue;
        const float level = trailLevels[(size_t) t];
        // Level 30 gives 135, and from about 41 on the trail is opaque. The floor of 60 keeps
        // quiet notes visible.
        const auto alpha = (uint32_t) std::clamp (3.0f * level * level / 20.0f, 60.0f, 255.0f);
        loop.currentColour = (alpha << 24) | (GetPanelSize (0, 0).colour & 0x00ffffffu);
        loop.DrawPolyline (board, trailPoints[(size_t) t].data(), trailPointCount, 0.1f, 0.0f, 1.0f, false);
    }
    loop.currentColour = colour;

    // The scroll knob drifts towards the played notes.
    if (voices > 0 && sources != nullptr)
    {
        float mean = 0.0f;
        for (int32_t v = 0; v < voices; ++v)
            mean += displayFrame.voices[v].NewestPitch() / (float) voices;
        // The place of the mean pitch within the drawn range, 0 to 1. Each drawing moves the knob
        // 4% of the way there: from 0.5 with the mean at 0.75 it goes to 0.51.
        const float m = (mean - (float) lowest) / (12.0f * (float) octaves);
        const float v = EvaluateModulationSource (&sources[scrollParameter], api->GetSongPosition());
        const float drifted = std::clamp (0.96f * v + 0.04f * m, 0.0f, 1.0f);
        // std::clamp passes NaN through, and a NaN stored here would stay in the knob, as each new
        // value is derived from the old one.
        if (std::isfinite (drifted))
            StoreModulationValue (sources[scrollParameter], drifted);
    }
}

void KeyboardModule::RenderFretboard (const Sprite& area, const Sprite& reel, const MouseState& mouse, RenderLoop& loop)
{
    // At most four times as wide as high, with its right end at the reel; a width of 100 or less
    // draws nothing.
    const float left = std::max (area.x, reel.x - 4.0f * area.h);
    if (left >= reel.x - 100.0f)
        return;
    const Sprite board = Sprite { left, area.y, reel.x - left, area.h };
    const uint32_t colour = loop.currentColour;
    loop.currentColour = 0x80808080u;
    QueueTextured (loop, board, fretboardTexture);
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const auto& string = strings[(size_t) s];
        const float y = 0.1f + 0.16f * (float) s;
        // Each string is a line of three points: the left end, the fretting point and the right
        // end. A semitone of bend shifts the middle by a tenth of the board's height; a silent
        // string stays straight.
        float x = string.sounding ? string.x : 0.5f;
        float middle = y + (string.sounding ? string.bend / 10.0f : 0.0f);
        float end = y;
        // From fret 15 on the point lies beyond the board, so the middle is put at the right edge
        // and the end of the line moves with it.
        if (x > 1.0f)
        {
            middle += string.bend / 10.0f * (x - 1.0f);
            end = middle;
            x = 1.0f;
        }
        float* points = stringPoints[s];
        // Drawn with the lowest string at the bottom.
        points[0] = 0.0f;
        points[1] = 1.0f - y;
        points[2] = x;
        points[3] = 1.0f - middle;
        points[4] = 1.0f;
        points[5] = 1.0f - end;
        loop.DrawPolyline (board, points, 3, string.sounding ? string.level : 0.03f, 1.0f, 0.0f, false);
        if (! string.sounding || string.x >= 1.0f)
            continue;
        const float side = 0.15f * board.h;
        const Sprite spot = Sprite { board.x + string.x * board.w - 0.5f * side,
                                     board.y + (1.0f - y) * board.h - 0.5f * side, side, side };
        if (GetType() == fretboard)
            QueueTextured (loop, spot, marker);
        else if (const int32_t above = string.pitch - openKeys[s]; above >= 0 && above <= 11)
            QueueTextured (loop, spot, noteNames[(string.pitch % 12 + 12) % 12]);
    }
    loop.currentColour = colour;
    if (MouseInside (mouse, board) && api->GetInstrument() != separatedGuitar)
        api->SetStatusText (hexStatusText, true);
}

void KeyboardModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    QueueTextured (loop, area, background);
    if (redraw.load (std::memory_order_relaxed))
        DrawScaleNames();
    const float reelWidth = 0.8f * area.h;
    // The reel keeps its proportion of 0.8 to 1. An area of 200 by 300 is narrower than the 240
    // this asks for, so the reel becomes 200 by 250, centred in height.
    const Sprite reel = area.w < reelWidth
                            ? Sprite { area.x, area.y + 0.5f * (area.h - area.w / 0.8f), area.w, area.w / 0.8f }
                            : Sprite { area.x + area.w - reelWidth, area.y, reelWidth, area.h };
    const Sprite free = Sprite { area.x, area.y, reel.x - area.x, area.h };
    const int32_t shown = GetType();
    if (shown == logTrouble)
    {
        log.renderLoop = &loop;
        // The log's lines end where the reel begins.
        log.Render (free, mouse, loop);
    }
    else if (shown == keyboard || shown == seeboard)
        RenderPiano (free, mouse, loop);
    else
        RenderFretboard (area, reel, mouse, loop);
    // The pointer test is part of RenderPiano, so after a switch to another view a held key would
    // sound on without this.
    if (shown != keyboard && shown != seeboard)
        ReleaseMouseKey();

    QueueTextured (loop, reel, background);
    PlaceSlotMachineSelector (typeSelector, &loop,
                              Sprite { reel.x + 0.05f * reel.w, reel.y + 0.05f * 0.33f * reel.h, 0.9f * reel.w,
                                       0.9f * 0.33f * reel.h },
                              typeReel, mouse, GetStyle(), -1);
    if (shown == guitarScales)
        chordNames.DrawOverlay (Sprite { reel.x + 0.05f * reel.w, reel.y + 0.5f * reel.h + 0.05f * 0.5f * reel.h,
                                         0.9f * reel.w, 0.9f * 0.5f * reel.h },
                                mouse, loop);
}

KeyboardProcessor::KeyboardProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Keyboard", hostId)
{
    auto* keyboard = new KeyboardModule (moduleApi);
    keyboard->chordNames.LoadSavedState (state);
    // A patch with piano or organ in its name starts with the piano view. LoadSavedState comes
    // later, so a type restored there has the last word.
    if (const std::string* patch = moduleApi.GetPatchName();
        patch != nullptr && (ContainsIgnoreCase (*patch, "piano") || ContainsIgnoreCase (*patch, "organ")))
        keyboard->SetType (KeyboardModule::keyboard);
    // The scroll starts in the middle unless a controller drives it, whose source is left alone.
    if (auto* sources = moduleApi.GetParameterSources (hostId);
        sources != nullptr && sources[KeyboardModule::scrollParameter].kind != ModulationSource::Controller)
        StoreModulationValue (sources[KeyboardModule::scrollParameter], 0.5f);
    keyboard->LoadSavedState (state);
    module = keyboard;
}
