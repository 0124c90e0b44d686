/*
 * Runs a one-voice brass module, written once as a template and built for six instruments that
 * differ through the traits in Member. On the audio side, Process picks one note from the frame,
 * evaluates the knobs for it, fills a BrassNoteInput and has the voice render a mono block. It
 * then publishes the knob values and one packed display word through atomics, which Render and
 * ShownValue read to draw the face. Prepare has to succeed with a supported sample rate before
 * Process makes sound. Saving and loading work on the sources table, while Process evaluates
 * audioSources.
 */
#include "instruments/brass/SoloBrassModule.h"

#include "instruments/brass/BrassMath.h"
#include "instruments/brass/MechanismState.h"
#include "instruments/brass/BrassPicture.h"
#include "instruments/brass/MonoOutput.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace
{
    using brass::SoloExtra;

    // One row of the knob tables: the key used in saved state, the caption on the face, the
    // default value and the state handed to SetParameterState.
    struct SoloKnob
    {
        const char* key;
        const char* label;
        float value;
        int32_t state;
    };

    constexpr SoloKnob commonKnobs[6] {
        { "enable", "", 1.0f, 3 },          { "breath", "Pressure", 0.5f, 6 },   { "embouchure", "Embouchure", 0.5f, 6 },
        { "tongue", "Tongue", 0.65f, 6 },   { "crescendo", "Crescendo", 0.0f, 3 }, { "pickAttack", "Pick attack", 0.5f, 3 },
    };
    constexpr SoloKnob octaveKnob { "octave", "Octave", 1.0f, 3 };
    constexpr SoloKnob vibratoKnob { "vibrato", "Vibrato", 0.0f, 6 };
    constexpr SoloKnob bellHandKnob { "bellHand", "Bell hand", 0.4f, 3 };
    constexpr SoloKnob straightMuteKnob { "straightMute", "Straight mute", 0.0f, 3 };

    constexpr const char* pressureHelp = "Blowing pressure. Follows the voice pressure by default. Blow harder for a louder, more brassy tone.";
    constexpr const char* pickHelp = "Halvek Amp picks release a puff of air before pitch arrives and can re-tongue a held note.";
    constexpr const char* swellHelp = "Time to reach the requested breath from silence, up to three seconds. Closely spaced notes continue the swell.";
    constexpr const char* noteNames[12] { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    // Picks the row for an index. Indices below 6 are common to the instruments, 7 is the mute,
    // and whatever remains takes the row of the member's extra knob. There is no range check here,
    // so callers pass an index from 0 to parameterCount - 1.
    template <typename Member>
    const SoloKnob& Knob (int32_t index)
    {
        if (index < 6)
            return commonKnobs[index];
        if (index == 7)
            return straightMuteKnob;
        return Member::extra == SoloExtra::octave ? octaveKnob
               : Member::extra == SoloExtra::vibrato ? vibratoKnob
                                                      : bellHandKnob;
    }
}

// The key is both written by SaveSettings and looked up by LoadState, so changing one in the
// tables makes existing saved states miss that knob.
template <typename Member>
const char* SoloBrassModule<Member>::Key (int32_t index)
{
    return index >= 0 && index < parameterCount ? Knob<Member> (index).key : "";
}

template <typename Member>
const char* SoloBrassModule<Member>::Label (int32_t index)
{
    return index >= 0 && index < parameterCount ? Knob<Member> (index).label : "";
}

template <typename Member>
float SoloBrassModule<Member>::DefaultValue (int32_t index)
{
    return index >= 0 && index < parameterCount ? Knob<Member> (index).value : 0.0f;
}

// The wording depends on the member's traits, so a knob that means something different on the
// tenor trombone or the high valved instruments gets its own text. An index without help gives an
// empty string rather than null.
template <typename Member>
const char* SoloBrassModule<Member>::HelpText (int32_t index)
{
    constexpr bool tenor = Member::picture == brass::tenorTrombone;
    constexpr bool valvedHigh = Member::extra == SoloExtra::vibrato;
    switch (index)
    {
        case breath: return pressureHelp;
        case embouchure:
            return tenor ? "Lip opening and brilliance. Voice brightness trims the uncabled knob."
                         : "Relax the lips for a round, airy tone. Firm them for a focused ring. Works on a held note.";
        case tongue:
            return tenor ? "Strength of a tongued attack. Strike sets its accent. Legato notes carry the air through."
                         : "From a breath-led entrance to a quick tongued accent. Applies to new strokes and Halvek Amp re-picks.";
        case crescendo:
            return valvedHigh ? "Time to reach the requested breath on a new stroke. Zero gives the natural attack. Full travel is three seconds."
                              : swellHelp;
        case pickAttack: return pickHelp;
        case extra:
            if constexpr (Member::extra == SoloExtra::octave)
                return "Concert pitch, one octave down or two octaves down. Halvek Amp picks follow the original guitar string.";
            else if constexpr (Member::extra == SoloExtra::vibrato)
                return "Depth of the player's lip vibrato. It develops on held notes. Zero leaves pitch gestures to the input.";
            else if constexpr (Member::extra == SoloExtra::bellHand)
                return "Move the hand further into the bell for a more covered tone. Works through a held note.";
            else
                return "";
        case straightMute:
            return Member::straightMute ? "Insert a straight mute into the bell. Zero is open. Fully seated gives a quieter, bright orchestral tone."
                                        : "";
        default: return "";
    }
}

template <typename Member>
int32_t SoloBrassModule<Member>::OctaveShift (float v)
{
    if (! std::isfinite (v))
        return 0;
    return (int32_t) std::lround (2.0f * std::clamp (v, 0.0f, 1.0f)) - 2;
}

// Gives the value text under a knob. An index that matches no branch, such as breath or tongue,
// gets an empty string.
template <typename Member>
std::string SoloBrassModule<Member>::KnobText (int32_t index, float v)
{
    char text[32] = "";
    const float u = brass::UnitKnob (v);
    if (index == crescendo)
    {
        // The square gives finer control of short attacks: 0.5 reads 0.75 s and 1 reads 3 s, while
        // 0.05 is 7.5 ms and reads as Natural.
        const double t = 3.0 * u * u;
        if (t < 0.01)
            return "Natural";
        std::snprintf (text, sizeof text, "%.2f s", t);
    }
    else if (index == extra && Member::extra == SoloExtra::octave)
    {
        constexpr const char* octaves[3] { "-2 oct", "-1 oct", "Concert" };
        // Takes the raw v, not u, so that a non-finite value reaches OctaveShift and reads as
        // Concert.
        return octaves[OctaveShift (v) + 2];
    }
    else if (index == extra && Member::extra == SoloExtra::vibrato)
    {
        double swing = 0.0;
        // Compiled just for members with the vibrato extra, so the others need not define
        // vibratoCents.
        if constexpr (Member::extra == SoloExtra::vibrato)
            swing = Member::vibratoCents;
        const long cents = std::lround (u * swing);
        if (cents == 0)
            return "Straight";
        std::snprintf (text, sizeof text, "%ld cents", cents);
    }
    else if ((index == extra && Member::extra == SoloExtra::bellHand) || (index == straightMute && Member::straightMute))
    {
        // The end words are chosen after rounding, so 0.004 already reads Open and 0.997 already
        // reads Seated or Covered.
        const long percent = std::lround (100.0f * u);
        if (percent == 0)
            return "Open";
        if (percent == 100)
            return index == straightMute ? "Seated" : "Covered";
        std::snprintf (text, sizeof text, "%ld%%", percent);
    }
    return text;
}

// Unpacks the note from bits 20 to 26 and the partial from the top five bits of the display word.
// Note 0 means that nothing is followed. Note 46 on partial 2 reads Bb2 with partial 2: 46 % 12 is
// 10, and 46 / 12 - 1 is 2.
template <typename Member>
std::string SoloBrassModule<Member>::CaptionText (uint32_t word)
{
    const uint32_t note = (word >> 20) & 0x7fu;
    const uint32_t partial = word >> 27;
    if (note == 0)
        return Member::idleCaption;
    char text[40];
    if (Member::extra == SoloExtra::octave && partial == 1)
        std::snprintf (text, sizeof text, "%s%d   /   pedal", noteNames[note % 12], (int) (note / 12) - 1);
    else
        std::snprintf (text, sizeof text, "%s%d   /   partial %u", noteNames[note % 12], (int) (note / 12) - 1, partial);
    return text;
}

template <typename Member>
SoloBrassModule<Member>::SoloBrassModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    pictureTexture = api->CreateTexture (1);
    barTexture = api->CreateTexture (1);
    mechanismTexture = api->CreateTexture (1);
    captionTexture = api->CreateTexture (1);
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        // Either table may be null, so each is checked before its defaults are written.
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                StoreModulationValue (table[i], DefaultValue (i));
        knobValues[(size_t) i].store (DefaultValue (i));
        api->SetParameterState (0, i, Knob<Member> (i).state);
    }
    // Runs after the loop because it replaces the plain breath default stored there with a source
    // that follows each note's pressure.
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
            table[breath] = NoteDrivenSource (ModulationSource::Pressure);
    const PluginHostID host = api->GetHostId();
    // Starts at 1 because index 0, the enable switch, has no help text.
    for (int32_t i = 1; i < parameterCount; ++i)
        api->SetParameterHelpText (host, i, HelpText (i));
}

template <typename Member>
void SoloBrassModule<Member>::Prepare (bool, int32_t rate, int32_t)
{
    // A rate outside 22050 to 192000 Hz is stored as 0. The voice and tracker are then left
    // unprepared, and Process outputs silence.
    sampleRate = rate >= 22050 && rate <= 192000 ? rate : 0;
    prepared = false;
    if (sampleRate != 0)
    {
        voice->Prepare ((double) sampleRate);
        tracker.Prepare ((double) sampleRate);
        prepared = true;
    }
    // Forgetting the followed note makes the next one count as new, and the cleared word puts the
    // idle caption back on the face.
    followedNoteId = followedAge = octaveShift = 0;
    running = false;
    displayWord.store (0);
}

// Drops the sound and the note tracking at once. Process calls it on the first block after the
// module goes off, so switching on again starts without an old note to slur from.
template <typename Member>
void SoloBrassModule<Member>::SwitchOff()
{
    voice->Silence();
    tracker.Clear();
    followedNoteId = followedAge = octaveShift = 0;
    displayWord.store (0, std::memory_order_relaxed);
}

// Evaluates one knob on the audio side for a note, or for none when note is null, and limits it
// with UnitKnob. With store set, the result is published for the face.
template <typename Member>
float SoloBrassModule<Member>::Evaluate (int32_t index, const SkelmorFrame::Voice* note, bool store)
{
    float value = 0.0f;
    // Turns the note's age into a sample offset at 128 samples a step, so age 1 gives 0 and age 5
    // gives 512. The upper clamp keeps the product at 2147483392, just inside a signed 32-bit
    // integer.
    const int32_t offset = note != nullptr ? (std::clamp (note->age, 1, 0xffffff) - 1) * 128 : 0;
    if (! EvaluateModulationSourceForNote (&audioSources[index], note, &value, 1, offset, (float) sampleRate,
                                           api->GetSongPosition()))
        value = std::numeric_limits<float>::quiet_NaN();
    // The octave reads a failed or non-finite value as concert pitch, as it saves and draws it.
    if (index == extra && Member::extra == SoloExtra::octave && ! std::isfinite (value))
        value = 1.0f;
    value = brass::UnitKnob (value);
    // The search for a note evaluates the octave for several candidates, and storing each would
    // show the face a value from a note that is not played.
    if (store)
        knobValues[(size_t) index].store (value, std::memory_order_relaxed);
    return value;
}

template <typename Member>
SkelmorFrame* SoloBrassModule<Member>::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Without a block or sources there is nothing to render, and the frame goes on unchanged.
    if (audio == nullptr || audioSources == nullptr)
        return frame;
    if (! prepared)
    {
        brass::SilentMono (*audio);
        return frame;
    }

    // The newest note in range (ties to the larger id), or the one followed already wherever it has bent to.
    constexpr bool octaveMember = Member::extra == SoloExtra::octave;
    const SkelmorFrame::Voice* note = nullptr;
    int32_t noteShift = 0;
    double notePitch = 0.0;
    // The count is limited to the capacity of the voices array before it is used as a loop bound.
    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const auto& v = frame->voices[i];
        const float pitch = v.NewestPitch();
        if (v.nid < 1 || ! std::isfinite (pitch))
            continue;
        // Compared before the octave is evaluated, so a note that could not win costs no
        // evaluation. Equal age and equal id keep the entry found first.
        if (note != nullptr && (v.age > note->age || (v.age == note->age && v.nid <= note->nid)))
            continue;
        const int32_t shift = octaveMember ? OctaveShift (Evaluate (extra, &v, false)) : 0;
        const double shifted = pitch + 12.0 * shift;
        // On an octave member the shift must also be unchanged. Turning the octave knob therefore
        // sends a held note through the range test again.
        const bool followed = v.nid == followedNoteId && (! octaveMember || shift == octaveShift);
        if (followed || (shifted >= Member::low && shifted < Member::high))
        {
            note = &v;
            noteShift = shift;
            notePitch = shifted;
        }
    }
    if constexpr (octaveMember)
    {
        // With no note the knob is still evaluated, so the face follows it during silence. The
        // kept shift is what the next block compares against.
        octaveShift = note != nullptr ? noteShift : OctaveShift (Evaluate (extra, nullptr, false));
        // Publishes the snapped step, not the raw value: a shift of -1 is stored as 0.5.
        knobValues[extra].store ((float) (octaveShift + 2) / 2.0f, std::memory_order_relaxed);
    }

    if (Evaluate (enable, note) < 0.5f)
    {
        // The switch-off work is done once, on the change from running to off. While off, the
        // audio block passes through untouched.
        if (running)
            SwitchOff();
        running = false;
        return frame;
    }
    running = true;

    brass::BrassNoteInput input;
    // String signals are available just in the six-string layout; otherwise the voice gets a null
    // pointer.
    input.strings = audio->layout == AudioBlock::sixStrings ? audio->stringPlane : nullptr;
    input.pickAttack = Evaluate (pickAttack, note);
    // The mute and hand targets are set with or without a note, so these knobs keep working while
    // a sound dies away.
    if constexpr (Member::straightMute)
        voice->muteTarget = Evaluate (straightMute, note);
    if constexpr (Member::extra == SoloExtra::bellHand)
        voice->handTarget = Evaluate (extra, note);
    input.mode = 0;
    if (note == nullptr)
    {
        // With no note these fixed values stand in for the knobs, and the remaining inputs stay as
        // BrassNoteInput initialises them.
        input.pitch = 0.0;
        input.breath = 0.6;
        input.embouchure = 0.5;
        input.tongue = 0.6;
    }
    else
    {
        input.noteId = (uint64_t) note->nid;
        input.pitch = notePitch;
        // Scales the strike from 0 to 127 down to 0 to 1; a non-finite strike counts as 0.
        input.strike = std::isfinite (note->strike) ? std::clamp (note->strike / 127.0, 0.0, 1.0) : 0.0;
        // A change to a note that is at least 2 steps old is also slurred. This happens when a
        // newer note ends and the one still held beneath it takes over.
        input.legato = note->legato || (followedNoteId != 0 && note->nid != followedNoteId && note->age >= 2);
        // The same id with a smaller age than in the last block means that the note has been
        // started again.
        input.restrike = note->nid == followedNoteId && note->age < followedAge;
        input.breath = Evaluate (breath, note);
        input.tongue = Evaluate (tongue, note);
        input.crescendo = Evaluate (crescendo, note);
        if constexpr (Member::extra == SoloExtra::vibrato)
            input.vibrato = Evaluate (extra, note);
        input.embouchure = Evaluate (embouchure, note);
        const float brightness = note->NewestBrightness();
        // Brightness trims a plain knob by up to 0.16 either way: knob 0.5 with brightness 1 gives
        // 0.66. A modulated knob is left as evaluated.
        if (audioSources[embouchure].kind == ModulationSource::Scalar && std::isfinite (brightness))
            input.embouchure = std::clamp (input.embouchure + 0.32 * (std::clamp ((double) brightness, 0.0, 1.0) - 0.5), 0.0, 1.0);
    }

    MonoBuffer* out = brass::SilentMono (*audio);
    // Limits the count to the size of the mono buffer, so a larger block count cannot write past
    // its end.
    const int32_t count = std::clamp (audio->count, 0, (int32_t) std::size (out->samples));
    voice->RenderBlock (tracker, out->samples, count, input);
    // Updated after the input is built, since the legato and restrike tests above compare against
    // the previous block's note.
    followedNoteId = note != nullptr ? note->nid : 0;
    followedAge = note != nullptr ? note->age : 0;

    const uint32_t level = (uint32_t) std::lround (std::clamp (voice->breathLevel * voice->envelope, 0.0, 1.0) * 255.0);
    // The limit of 127 keeps the note within its seven bits, so it cannot spill into the partial.
    const uint32_t shown = note != nullptr ? (uint32_t) std::clamp (std::lround (voice->pitch), 0L, 127L) : 0u;
    // Bits 0 to 11 hold the mechanism, 12 to 19 the level, 20 to 26 the note and 27 to 31 the
    // partial. Note 46 on partial 2 at full level with an empty mechanism gives 0x12eff000. One
    // atomic word means the face cannot mix fields from two blocks.
    displayWord.store ((brass::MechanismState (*voice) & 0xfffu) | level << 12 | shown << 20
                           | (uint32_t) std::clamp (voice->partial, 0, 31) << 27,
                       std::memory_order_relaxed);
    return frame;
}

template <typename Member>
bool SoloBrassModule<Member>::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        // A plain octave knob is saved at its step, so 0.3 is written as 0.5. A modulated one
        // takes the general path, which keeps its source.
        if (i == extra && Member::extra == SoloExtra::octave && sources[i].kind == ModulationSource::Scalar)
        {
            const double octave = (OctaveShift (EvaluateModulationSource (&sources[i], api->GetSongPosition())) + 2) / 2.0;
            AppendFloatLine (writer, "octave : ", octave);
            MarkSteppedModuleParameterSaved (*this, i, (float) octave);
        }
        else
            WriteModuleParameter (*this, writer, Key (i), i);
    }
    // Records whether breath followed the note's pressure, because LoadState needs this to choose
    // the kind of source before it reads the knob.
    AppendIntLine (writer, "breathPressure : ", sources[breath].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

// Restores each knob from the child node with its key and returns false if there is no state or no
// table to fill. Knobs missing from the state keep their present source, apart from the octave and
// mute handled below.
template <typename Member>
bool SoloBrassModule<Member>::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // A state without this line counts as following the pressure, which matches the constructor's
    // default.
    const bool breathPressure = ReadIntSetting (node, "breathPressure", 1) != 0;
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        if (child == nullptr)
        {
            // An older state without the knob: concert pitch, an open bell.
            if (i == extra && Member::extra == SoloExtra::octave)
                sources[i] = ScalarSource (1.0f);
            if (i == straightMute && Member::straightMute)
                sources[i] = ScalarSource (0.0f);
            continue;
        }
        const ModulationSource shape = i == breath && breathPressure ? NoteDrivenSource (ModulationSource::Pressure)
                                                                     : ScalarSource (0.0f);
        ReadModuleParameter (*this, *child, i, shape);
    }
    return true;
}

// A plain knob is read directly, so a turn shows at once even when no audio runs. A modulated one
// shows the value that Process last published, because it can depend on the note being played.
template <typename Member>
float SoloBrassModule<Member>::ShownValue (int32_t index)
{
    if (sources == nullptr || index < 0 || index >= parameterCount)
        return 0.0f;
    return sources[index].kind == ModulationSource::Scalar ? brass::UnitKnob (GetParameterValue (index, false))
                                                           : knobValues[(size_t) index].load (std::memory_order_relaxed);
}

template <typename Member>
void SoloBrassModule<Member>::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // The enable switch, invalid indices and missing textures go to the base class, so the code
    // below can use the source and texture unchecked.
    if (index < 1 || index >= parameterCount || texture == nullptr || sources == nullptr)
    {
        VeskModule::DrawParameter (index, texture, highlight);
        return;
    }
    const ModulationSource& source = sources[index];
    const bool cable = source.kind == ModulationSource::Cable;
    const bool plain = source.kind == ModulationSource::Scalar;
    const auto knob = [&] (const char* text, int steps, float value) {
        texture->DrawParameterKnob (highlight, GetStyle(), Label (index), text, steps, value);
    };
    if (index == breath && source.kind == ModulationSource::Pressure)
        knob ("", 101, source.value);
    else if (index == crescendo && ! cable)
        knob (KnobText (index, source.value).c_str(), 0, source.value);
    else if (index == extra && Member::extra == SoloExtra::octave && ! cable)
    {
        // Both the text and the pointer position come from the snapped octave, so the knob rests
        // on one of its three steps.
        const float v = GetParameterValue (extra, false);
        knob (KnobText (index, v).c_str(), 3, (float) (OctaveShift (v) + 2) / 2.0f);
    }
    else if (index == extra && Member::extra == SoloExtra::vibrato && ! cable)
        knob (KnobText (index, source.value).c_str(), 0, source.value);
    else if (((index == extra && Member::extra == SoloExtra::bellHand) || index == straightMute) && plain)
        knob (KnobText (index, source.value).c_str(), 0, source.value);
    else
        DrawParameterKnob (index, texture, highlight, Label (index), false);
}

template <typename Member>
PanelSize SoloBrassModule<Member>::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = Member::straightMute ? 5.0f : 4.0f;
    size.colour = 0xff000000;
    return size;
}

template <typename Member>
void SoloBrassModule<Member>::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // The word is read once, so the picture, level bar and caption drawn in this pass belong to
    // the same block.
    const uint32_t word = displayWord.load (std::memory_order_relaxed);
    constexpr bool tenor = Member::picture == brass::tenorTrombone;
    constexpr float pictureWidth = Member::straightMute ? 0.29f : 0.36f;

    Sprite picture;
    SubSprite (picture, area, 0.012f, 0.24f, pictureWidth, 0.72f);
    float shownExtra = 0.0f;
    if constexpr (Member::straightMute)
        shownExtra = ShownValue (straightMute);
    if constexpr (Member::extra == SoloExtra::bellHand)
        shownExtra = ShownValue (extra);
    brass::DrawSoloBrassPicture (loop, picture, Member::picture, word, (word >> 12) & 0xffu, pictureTexture, barTexture,
                                 mechanismTexture, shownExtra);

    if (captionTexture != nullptr)
    {
        // The key holds just the note and partial, so changes in level or mechanism do not redraw
        // the text. An empty texture is drawn again even when the key is the same.
        const int32_t key = (int32_t) (word >> 20);
        if (key != shownCaptionKey || captionTexture->IsEmpty())
        {
            captionTexture->Clear();
            captionTexture->SetColour (0xfff0f0f0u);
            captionTexture->DrawText (CaptionText (word).c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
            shownCaptionKey = key;
        }
        Sprite caption;
        SubSprite (caption, picture, 0.04f, 0.028f, 0.92f, 0.16f);
        QueueTextured (loop, caption, captionTexture);
    }

    Sprite knobs;
    if constexpr (Member::straightMute)
        SubSprite (knobs, area, 0.31f, 0.24f, 0.677f, 0.73f);
    else
        SubSprite (knobs, area, 0.385f, 0.24f, 0.6f, 0.73f);
    const float columnWidth = Member::straightMute ? 0.2375f : 0.3166667f;
    const float columns[4] = { Member::straightMute ? 0.00625f : 0.0083333f, Member::straightMute ? 0.25625f : 0.3416667f,
                               Member::straightMute ? 0.50625f : 0.675f, 0.75625f };
    for (int32_t i = 1; i < parameterCount; ++i)
    {
        // Knobs 1 to 3 fill the upper row and 4 to 6 the lower one. Index 7 goes into the fourth
        // column at the top, so knob 5 lands in the second column of the lower row.
        const bool top = i <= 3 || i == 7;
        const float x = columns[i == 7 ? 3 : (i - 1) % 3];
        PlaceKnob (*this, knobs, mouse, i, x, top ? 0.0f : 0.51f, columnWidth, 0.48f, ShownValue (i));
    }

    Sprite toggle;
    // The tenor's switch lies in the third column of the lower row, the place index 6 would use.
    // The others have it in the lower right corner of the picture.
    if constexpr (tenor)
        SubSprite (toggle, knobs, 0.7f, 0.62f, 0.26f, 0.24f);
    else
        SubSprite (toggle, picture, 0.76f, 0.78f, 0.2f, 0.18f);
    DrawEnableToggle (*this, toggle, parameterTextures[enable], 32, mouse);
    RegisterParameterArea (*this, api->GetHostId(), enable, toggle);
}

// Draws the picture, the mechanism marks and the level bar, queued in that order so that the bar
// lies on top. The picture and bar textures are filled when empty and reused on later passes.
void brass::DrawSoloBrassPicture (RenderLoop& loop, const Sprite& area, int32_t instrument, uint32_t word, uint32_t level,
                                  Texture* picture, Texture* bar, Texture* mechanism, float extra)
{
    if (area.w < 1.0f || area.h < 1.0f || picture == nullptr || bar == nullptr)
        return;
    const bool tenor = instrument == tenorTrombone;
    if (picture->IsEmpty())
    {
        picture->DrawRoundedRectIn (0xff3d3d3du, 0.002f, 0.002f, 0.996f, 0.996f, 0.035f, 0.0f);
        DrawBrassPicture ({ picture, 0.0f, 0.0f, 1.0f, 1.0f }, instrument);
        picture->SetColour (0xff6e6e6eu);
        // The base line runs from 0.09 to 0.91 on the tenor and to 0.71 on the others. Its lengths
        // of 0.82 and 0.62 are repeated in the bar's width below, so the two must change together.
        picture->DrawLine (0.09f, 0.87f, tenor ? 0.91f : 0.71f, 0.87f, 0.01f);
    }
    if (bar->IsEmpty())
        bar->DrawRectangleIn (0xfff5f5f5u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    QueueTextured (loop, area, picture);
    DrawBrassMarks (loop, area, instrument, word & 0xfffu, bar, mechanism, extra);
    // At full level the bar covers the whole base line.
    const float length = (float) level / 255.0f * (tenor ? 0.82f : 0.62f) * area.w;
    // A level of 0 queues no bar. Level 128 on a tenor picture 200 units wide gives a bar of about
    // 82.
    if (length > 0.0f)
    {
        Sprite levelBar;
        levelBar.x = area.x + 0.09f * area.w;
        levelBar.y = area.y + 0.857f * area.h;
        levelBar.w = length;
        levelBar.h = 0.024f * area.h;
        QueueTextured (loop, levelBar, bar);
    }
}

// The member functions are defined in a .cpp file, so a new instrument needs its own line here or
// its use elsewhere will fail to link.
template class SoloBrassModule<brass::SoloTenorTrombone>;
template class SoloBrassModule<brass::SoloBassTrombone>;
template class SoloBrassModule<brass::SoloTrumpet>;
template class SoloBrassModule<brass::SoloFlugelhorn>;
template class SoloBrassModule<brass::SoloFrenchHorn>;
template class SoloBrassModule<brass::SoloTuba>;
