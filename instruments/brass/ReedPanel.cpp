/*
 * Runs the panel that reed instruments share: it sets up, saves and evaluates their knobs and
 * draws the selectors, picture and level bars. Each knob has an entry in two tables, sources for
 * the panel and audioSources for the audio side. EvaluateKnob publishes the value it worked out
 * from audioSources, and ShownValue turns to KnobValue for a modulated knob. Keys, instruments and
 * levels reach Render packed in one 64-bit word. InitialiseKnobs has to run first, because saving
 * and reading values depend on the table and count it keeps.
 */
#include "instruments/brass/ReedPanel.h"

#include "instruments/brass/BrassMath.h"
#include "instruments/brass/BrassPicture.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace reed
{
    namespace
    {
        // Multiplying by 0x010101 copies one byte into all three colour channels under full alpha:
        // 0.24 gives 61, so 0xff3d3d3d. g has to stay within 0 to 1, or the product carries into
        // the alpha byte.
        uint32_t Grey (float g)
        {
            return 0xff000000u + (uint32_t) std::lroundf (g * 255.0f) * 0x010101u;
        }
    }

    // Soft limiter: up to 0.84 the sample passes unchanged, above it the excess bends towards a
    // ceiling of 0.99. The slope is 1 on both sides of the knee, so there is no corner; 1.14 has
    // an excess of 0.3 and gives 0.84 + 0.15 · 0.3 / 0.45 = 0.94.
    float ReedPanel::Limit (float x)
    {
        const float e = std::abs (x) - 0.84f;
        return e > 0.0f ? std::copysign (0.84f + 0.15f * e / (e + 0.15f), x) : x;
    }

    void ReedPanel::InitialiseKnobs (const Knob* knobs, int32_t count, std::initializer_list<int32_t> helpOrder)
    {
        // The pointer is kept, not the contents, so the knob table has to outlive the panel.
        knobTable = knobs;
        knobTotal = count;
        const PluginHostID host = api->GetHostId();
        for (int32_t i = 0; i < count; ++i)
        {
            for (ModulationSource* table : { sources, audioSources })
                if (table != nullptr)
                    StoreModulationValue (table[i], knobs[i].value);
            if (i < panelKnobCount)
                PublishKnob (i, knobs[i].value);
            api->SetParameterState (0, i, knobs[i].state);
        }
        // Breath follows the note's pressure from the start. This comes after the loop because the
        // loop has just stored a plain value in the same entry.
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                table[breath] = NoteDrivenSource (ModulationSource::Pressure);
        for (const int32_t i : helpOrder)
            api->SetParameterHelpText (host, i, knobs[i].help);
    }

    // Writes one setting per knob. An unmodulated instrument or polyphony is stored as its snapped
    // step and marked saved with that same value; when modulated, both go through
    // WriteModuleParameter like the other knobs, so that their source is written and not a
    // momentary value.
    void ReedPanel::SaveKnobs (ByteBuffer& writer, double (*snap) (float value))
    {
        for (int32_t i = 0; i < knobTotal; ++i)
        {
            const ModulationSource& source = sources[i];
            const float value = EvaluateModulationSource (&source, api->GetSongPosition());
            if (i == instrument && source.kind == ModulationSource::Scalar)
            {
                AppendFloatLine (writer, "instrument : ", snap (value));
                MarkSteppedModuleParameterSaved (*this, i, (float) snap (value));
            }
            else if (i == polyphony && source.kind == ModulationSource::Scalar)
            {
                AppendIntLine (writer, "polyphony : ", value >= 0.5f ? 1 : 0, true);
                MarkSteppedModuleParameterSaved (*this, i, value >= 0.5f ? 1.0f : 0.0f);
            }
            else
                WriteModuleParameter (*this, writer, knobTable[i].key, i);
        }
    }

    // An index outside the knob table, or a table that does not exist, reads as 0.
    float ReedPanel::GetParameterValue (int32_t index, bool audioSide)
    {
        const ModulationSource* table = audioSide ? audioSources : sources;
        if (index < 0 || index >= knobTotal || table == nullptr)
            return 0.0f;
        return EvaluateModulationSource (&table[index], api->GetSongPosition());
    }

    // Evaluates a knob on the audio side for one note, or without a note at offset 0, and
    // publishes the result for the panel when the knob is one it shows. A failed evaluation counts
    // as 0.
    float ReedPanel::EvaluateKnob (int32_t index, const SkelmorFrame::Voice* note, int32_t sampleRate)
    {
        // Age counts from 1 in blocks of 128 samples, so age 3 starts at sample 256. The clamp to
        // 0xffffff keeps the product within 32 bits.
        const int32_t offset = note != nullptr ? (std::clamp (note->age, 1, 0xffffff) - 1) * 128 : 0;
        float value = 0.0f;
        if (! EvaluateModulationSourceForNote (&audioSources[index], note, &value, 1, offset, (float) sampleRate,
                                               api->GetSongPosition()))
            value = 0.0f;
        value = brass::UnitKnob (value);
        if (index < panelKnobCount)
            PublishKnob (index, value);
        return value;
    }

    // A lower age is newer; at equal age the higher nid wins, so that the choice does not depend
    // on the order of the voices.
    bool ReedPanel::Newer (const SkelmorFrame::Voice& a, const SkelmorFrame::Voice& b)
    {
        return a.age < b.age || (a.age == b.age && a.nid > b.nid);
    }

    // Finds the newest note with a valid nid and a finite pitch, for the instrument and polyphony
    // knobs to be evaluated with. When both are plain values no note can change them, so the
    // search is skipped and the result is null, as it is without a frame or a matching voice.
    const SkelmorFrame::Voice* ReedPanel::KnobNote (const SkelmorFrame* frame, int32_t count) const
    {
        const SkelmorFrame::Voice* newest = nullptr;
        if (frame == nullptr
            || (audioSources[instrument].kind == ModulationSource::Scalar && audioSources[polyphony].kind == ModulationSource::Scalar))
            return newest;
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& v = frame->voices[i];
            if (v.nid > 0 && std::isfinite (v.NewestPitch()) && (newest == nullptr || Newer (v, *newest)))
                newest = &v;
        }
        return newest;
    }

    void ReedPanel::MixPick (const AudioBlock& audio, float* pick, int32_t count)
    {
        // The whole block is cleared whatever count is, so pick needs room for maxSamples. Only
        // the first count samples are scaled afterwards, by one over the channel count for stereo
        // and eight channels.
        std::fill_n (pick, AudioBlock::maxSamples, 0.0f);
        MixToMono (audio, pick);
        const float scale = audio.layout == AudioBlock::stereo ? 0.5f : audio.layout == AudioBlock::eightChannels ? 0.125f : 1.0f;
        for (int32_t i = 0; i < count; ++i)
            pick[i] *= scale;
    }

    // Reads where a saved knob's cable came from, as host and parameter. The cable is either a
    // "source" child, which takes precedence, or the knob node itself; a missing number becomes
    // -1, and a knob without a cable gives nullopt.
    std::optional<std::pair<int32_t, int32_t>> ReedPanel::SavedCable (const TextTreeNode& knob)
    {
        const TextTreeNode* source = knob.FindChild ("source");
        if (knob.typeName != "Cable" && source == nullptr)
            return std::nullopt;
        const TextTreeNode* origin = source != nullptr ? source : &knob;
        return std::pair { ReadIntSetting (origin, "host", -1), ReadIntSetting (origin, "parameter", -1) };
    }

    // Indexed by parameter number, so the order has to match the parameter enumeration.
    // DrawParameter reads the entries from breath to vibrato; the empty ones lie outside that
    // range.
    const char* const ReedPanel::knobLabels[panelKnobCount] = { "", "PRESSURE", "EMBOUCHURE", "TONGUE", "CRESCENDO",
                                                                "PICK ATTACK", "VIBRATO", "", "" };

    // Layout: keys in bits 0 to 15, selected instrument from 16, shown instrument from 24,
    // sounding flag in 32, pressure from 40, brightness from 48. One word lets a single atomic
    // load give Render a matching set. Fields are masked, not clamped, so a level of 256 would
    // wrap to 0. Unpack has to mirror any change here.
    uint64_t ReedPanel::PanelWord::Pack() const
    {
        return (uint64_t) (keyState & 0xffffu) | (uint64_t) (selectedInstrument & 0xff) << 16
               | (uint64_t) (shownInstrument & 0xff) << 24 | (uint64_t) (notesSounding ? 1 : 0) << 32
               | (uint64_t) (pressureLevel & 0xff) << 40 | (uint64_t) (brightnessLevel & 0xff) << 48;
    }

    ReedPanel::PanelWord ReedPanel::PanelWord::Unpack (uint64_t word)
    {
        PanelWord p;
        p.keyState = (uint32_t) (word & 0xffffu);
        p.selectedInstrument = (int32_t) (word >> 16 & 0xff);
        // The cast through int8_t restores the sign, so a shown instrument of -1, packed as 255,
        // comes back as -1. The selected instrument is not sign-extended.
        p.shownInstrument = (int32_t) (int8_t) (word >> 24 & 0xff);
        p.notesSounding = (word >> 32 & 1u) != 0;
        p.pressureLevel = (int32_t) (word >> 40 & 0xff);
        p.brightnessLevel = (int32_t) (word >> 48 & 0xff);
        return p;
    }

    ReedPanel::Selector::Selector (ReedPanel& owner, int32_t index, int32_t items)
        : DarkSlotMachineSelector (1), panel (owner), parameter (index), count (items)
    {
    }

    std::string ReedPanel::Selector::ItemText (int32_t item)
    {
        if (parameter == instrument)
            return panel.InstrumentName (item);
        return item == 0 ? "SOLO" : "POLY";
    }

    // Spreads the items evenly over 0 to 1: item 2 of 5 stores 0.5. A modulated parameter ignores
    // the choice, since its value comes from its source, and fewer than two items would divide by
    // zero.
    void ReedPanel::Selector::DoAction (int32_t item)
    {
        if (panel.sources == nullptr || panel.sources[parameter].kind != ModulationSource::Scalar || count < 2)
            return;
        const float v = std::clamp ((float) item / (float) (count - 1), 0.0f, 1.0f);
        panel.sources[parameter].value = v;
        panel.sources[parameter].ceil = v;
    }

    int32_t ReedPanel::Selector::Current()
    {
        if (parameter == instrument)
            return panel.CurrentInstrument();
        return panel.ShownValue (polyphony) >= 0.5f ? 1 : 0;
    }

    // The selectors receive the panel before it is fully constructed, which works because their
    // constructor merely keeps the reference.
    ReedPanel::ReedPanel (ModuleAPI& moduleApi, int32_t instrumentCount)
        : SkelmorModule (moduleApi), instrumentSelector (*this, instrument, instrumentCount),
          polyphonySelector (*this, polyphony, 2)
    {
        pictureTexture = api->CreateTexture (1);
        barTexture = api->CreateTexture (1);
        cableTexture = api->CreateTexture (1);
    }

    std::string ReedPanel::CrescendoText (float value)
    {
        // A value that is not finite is treated as 0 before the clamp, because std::clamp would
        // let a NaN through. Times under 10 ms read as "Natural", and 0.25 s reads as "250 ms".
        const double c = std::isfinite (value) ? std::clamp ((double) value, 0.0, 1.0) : 0.0;
        const double t = CrescendoSeconds (c * crescendoScale).first;
        if (t < 0.01)
            return "Natural";
        char text[32];
        std::snprintf (text, sizeof text, "%ld ms", std::lround (1000.0 * t));
        return text;
    }

    // A plain value is read straight from the panel's table, so an edit shows at once. A modulated
    // one is taken from KnobValue, since its value may depend on a note that the panel does not
    // have.
    float ReedPanel::ShownValue (int32_t index)
    {
        if (sources == nullptr || index < 0 || index >= panelKnobCount)
            return 0.0f;
        return sources[index].kind == ModulationSource::Scalar ? brass::UnitKnob (GetParameterValue (index, false)) : KnobValue (index);
    }

    void ReedPanel::DrawExtras (const Sprite&, const MouseState&)
    {
    }

    void ReedPanel::DrawHeader (const std::string& title)
    {
        SkelmorModule::DrawHeader (title);
        if (cableTexture != nullptr)
        {
            // The cable mark is drawn together with the header, using the current style;
            // PlaceWindSelector later puts it beside a reel whose parameter is driven by a cable.
            cableTexture->Clear();
            cableTexture->DrawKnob (false, 0, GetStyle(), nullptr);
        }
    }

    // Besides the base class's reasons, a selector needs redrawing when its reel is invalid or
    // stands on another item than the current one, which modulation can cause without any edit.
    bool ReedPanel::ParameterChanged (int32_t index)
    {
        if (VeskModule::ParameterChanged (index))
            return true;
        if (index == instrument || index == polyphony)
        {
            Selector& selector = index == instrument ? instrumentSelector : polyphonySelector;
            return ! selector.valid.load() || selector.syncedItem != selector.Current();
        }
        return false;
    }

    // The special cases for breath and crescendo have to come before the general range from breath
    // to vibrato, which includes both.
    void ReedPanel::DrawParameter (int32_t index, Texture* texture, bool highlight)
    {
        if (texture == nullptr || sources == nullptr)
            return;
        const Style* style = GetStyle();
        if (index == instrument || index == polyphony)
        {
            Selector& selector = index == instrument ? instrumentSelector : polyphonySelector;
            // Without a render loop and with an empty area and mouse state, the call is limited to
            // drawing the reel into the texture.
            PlaceSlotMachineSelector (selector, nullptr, Sprite {}, texture, MouseState {}, style, selector.Current());
            return;
        }
        const ModulationSource& source = sources[index];
        if (index == breath && source.kind == ModulationSource::Pressure)
        {
            texture->DrawParameterKnob (highlight, style, "PRESSURE", "", 101, brass::UnitKnob (source.value));
            return;
        }
        if (index == crescendo && source.kind != ModulationSource::Cable)
        {
            // With 0 as the first argument, std::max turns a NaN into 0 as well as a negative
            // value.
            const float v = std::max (0.0f, EvaluateModulationSource (&source, api->GetSongPosition()));
            texture->DrawParameterKnob (highlight, style, "CRESCENDO", CrescendoText (v).c_str(), 0, brass::UnitKnob (v));
            return;
        }
        if (index >= breath && index <= vibrato)
        {
            DrawParameterKnob (index, texture, highlight, knobLabels[index], false);
            return;
        }
        VeskModule::DrawParameter (index, texture, highlight);
    }

    PanelSize ReedPanel::GetPanelSize (int32_t, int32_t)
    {
        PanelSize size;
        size.width = 3.0f;
        size.colour = 0xff000000;
        return size;
    }

    // Places a reel and its mouse handling. For a plain value the selector takes the mouse itself;
    // for a modulated one the mouse acts on the whole area as a toggle or a knob. Sources must
    // exist, which Render checks before calling.
    void ReedPanel::PlaceWindSelector (Selector& selector, const Sprite& area, const MouseState& mouse, RenderLoop& loop)
    {
        const int32_t index = selector.parameter;
        const PluginHostID host = api->GetHostId();
        if (MouseInside (mouse, area))
            api->SetHoveredParameter (host, index);
        Texture* texture = parameterTextures[index];
        if (sources[index].kind == ModulationSource::Scalar)
        {
            PlaceSlotMachineSelector (selector, &loop, area, texture, mouse, GetStyle(), selector.Current());
            RegisterParameterArea (*this, host, index, area);
            return;
        }
        if (index == polyphony || InstrumentIsSwitch())
            HandleToggleMouse (*this, area, index, mouse);
        else
            HandleKnobMouse (*this, area, index, mouse);
        Sprite reel = area;
        Sprite registered = area;
        if (sources[index].kind == ModulationSource::Cable && cableTexture != nullptr)
        {
            // A cable takes the left 18 percent for its mark and leaves the reel the other 82. The
            // mark alone is then registered as the parameter's area.
            Sprite mark { area.x, area.y, 0.18f * area.w, area.h };
            mark = FitSquare (mark);
            cableTexture->SetSize (mark.w, mark.h);
            QueueTextured (loop, mark, cableTexture);
            reel = { area.x + 0.18f * area.w, area.y, 0.82f * area.w, area.h };
            registered = mark;
        }
        // A modulated reel only follows its value; the mouse has been handled above.
        PlaceSlotMachineSelector (selector, &loop, reel, texture, MouseState {}, GetStyle(), selector.Current());
        RegisterParameterArea (*this, host, index, registered);
    }

    void ReedPanel::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
    {
        SkelmorModule::Render (area, mouse, loop);
        if (sources == nullptr || area.w < 10.0f || area.h < 10.0f)
            return;
        const float X = area.x, Y = area.y, W = area.w, H = area.h;
        PlaceWindSelector (instrumentSelector, { X + 0.33f * W, Y + 0.11f * H, 0.34f * W, 0.132f * H }, mouse, loop);
        // The polyphony reel is 90 percent as wide as the instrument reel and centred under it:
        // 0.9 · 0.34 = 0.306.
        PlaceWindSelector (polyphonySelector, { X + 0.33f * W + 0.05f * 0.34f * W, Y + 0.264f * H, 0.306f * W, 0.066f * H },
                          mouse, loop);

        const PanelWord word = PanelWord::Unpack (panelState.load (std::memory_order_relaxed));
        const int32_t current = CurrentInstrument();
        // The audio side's instrument is shown while notes sound or once its selection agrees with
        // the panel's. Otherwise the word is out of date, as after a change in silence, and the
        // panel's own selection is shown.
        const int32_t shown = word.notesSounding || word.selectedInstrument == current ? word.shownInstrument : current;
        Sprite picture { X + 0.33f * W, Y + 0.3388f * H, 0.34f * W, 0.3696f * H };
        picture.kind = area.kind;
        if (pictureTexture != nullptr)
        {
            // The picture is redrawn only when the instrument changes or the texture is empty.
            // pictureRect is kept along with it, because the marks below need it in every frame.
            if (shown != pictureInstrument || pictureTexture->IsEmpty())
            {
                pictureTexture->Clear();
                pictureTexture->DrawRoundedRectIn (Grey (0.24f), 0.002f, 0.002f, 0.996f, 0.996f, 0.035f, 0.0f);
                pictureRect = DrawInstrumentPicture (pictureTexture, shown);
                pictureTexture->DrawRectangleIn (Grey (0.45f), 0.06f, 0.853f, 0.88f, 0.024f, 0.0f);
                pictureTexture->DrawRectangleIn (Grey (0.45f), 0.06f, 0.925f, 0.88f, 0.024f, 0.0f);
                pictureInstrument = shown;
            }
            pictureTexture->SetSize (picture.w, picture.h);
            QueueTextured (loop, picture, pictureTexture);
        }
        if (barTexture != nullptr && barTexture->IsEmpty())
            barTexture->DrawRectangleIn (Grey (0.96f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

        const Sprite marks = brass::PictureSprite (picture, pictureRect[0], pictureRect[1], pictureRect[2], pictureRect[3]);
        // The key state belongs to the instrument in the word, so a different picture gets no
        // pressed keys.
        DrawInstrumentLabel (loop, marks, shown, shown == word.shownInstrument ? word.keyState : 0u, barTexture);

        // The heights and the full width of 0.88 match the grey tracks drawn into the picture. A
        // level of 51 fills 51/255 of the track, 0.176 of the picture's width.
        for (const auto& [level, top] : { std::pair { word.pressureLevel, 0.853f }, std::pair { word.brightnessLevel, 0.925f } })
            if (level != 0 && barTexture != nullptr)
            {
                Sprite bar { picture.x + 0.06f * picture.w, picture.y + top * picture.h,
                             (float) level / 255.0f * 0.88f * picture.w, 0.024f * picture.h };
                bar.kind = picture.kind;
                QueueTextured (loop, bar, barTexture);
            }
        const Sprite help { picture.x, picture.y + 0.83f * picture.h, picture.w, 0.17f * picture.h };
        if (MouseInside (mouse, help))
            api->SetStatusText ("The upper bar shows breath pressure. The lower bar shows brightness measured from the lead voice's sound.", false);

        PlaceEnableSwitch (*this, area, mouse, false, ' ');

        const float cellW = 1.0f / 3.0f, cellH = 0.22f;
        // Rows start at 0.11, 0.33, 0.55 and 0.77 of the height. The knobs use the first three in
        // the outer columns, and DrawExtras gets the right cell of the fourth.
        const auto cellY = [] (int32_t row) { return 0.11f + (float) row * 0.22f; };
        Sprite extras;
        SubSprite (extras, area, 2.0f / 3.0f, cellY (3), cellW, cellH);
        DrawExtras (FitSquare (extras), mouse);
        const struct
        {
            int32_t index;
            bool right;
            int32_t row;
        } knobs[] { { pickAttack, false, 0 }, { crescendo, true, 0 }, { breath, false, 1 },
                    { tongue, true, 1 },      { embouchure, false, 2 }, { vibrato, true, 2 } };
        for (const auto& k : knobs)
            PlaceKnob (*this, area, mouse, k.index, k.right ? 2.0f / 3.0f : 0.0f, cellY (k.row), cellW, cellH,
                       ShownValue (k.index));
    }
}
