/*
 * Turns the note frames a module receives into MIDI through a converter object, and draws, edits
 * and saves the panel settings that steer it. ProcessNotes feeds frames to the converter, and
 * Process fetches the MIDI for a block and hands it to DeliverMidi. The panel steers the converter
 * through values it loads and exchanges atomically (format, channel, pressure mode, bend range,
 * knob assignments), while knob positions live in the tables sources and audioSources.
 * ObserveFrame picks one voice and publishes it through shownVoice, from which RenderPanel shows
 * what the note-driven knobs give now. The constructor must have created the converter before the
 * other methods run, since they use it without a check.
 */
#include "modules/midi/AbstractMIDIOutputModule.h"

#include "common/DataFolder.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleEngine.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/midi/ParameterSelectorView.h"
#include "state/ByteBuffer.h"
#include "state/ReplaceFileAtomically.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
    ModulationSource NoteSource (int32_t kind, float value)
    {
        ModulationSource source;
        source.kind = kind;
        StoreModulationValue (source, value);
        return source;
    }

    // Ties a key of the saved state to a parameter index and to the source the parameter has when
    // nothing else is set.
    struct SavedParameter
    {
        const char* key;
        int32_t index;
        ModulationSource standard;
    };

    // The order of the entries matters: WriteEnableSetting takes entry 0, WriteConverterSettings
    // writes from entry 1 on, and RenderPanel finds the default of knob k at entry k + 1, so
    // STRIKE (k = 0) is entry 1. The table is built at the first call and shared by all instances.
    const std::array<SavedParameter, 6>& SavedParameters()
    {
        static const std::array<SavedParameter, 6> parameters {
            SavedParameter { "enable", AbstractMIDIOutputModule::enableParameter, NoteSource (ModulationSource::Scalar, 1.0f) },
            SavedParameter { "strike", AbstractMIDIOutputModule::strikeParameter, NoteSource (ModulationSource::Strike, 1.0f) },
            SavedParameter { "pressure", AbstractMIDIOutputModule::pressureParameter, NoteSource (ModulationSource::Pressure, 1.0f) },
            SavedParameter { "cc74", AbstractMIDIOutputModule::brightnessParameter, NoteSource (ModulationSource::Brightness, 0.0f) },
            SavedParameter { "glide", AbstractMIDIOutputModule::glideParameter, NoteSource (ModulationSource::Scalar, 0.5f) },
            SavedParameter { "release", AbstractMIDIOutputModule::releaseParameter, NoteSource (ModulationSource::Pressure, 0.0f) }
        };
        return parameters;
    }

    // Assigning a fresh ModulationSource first clears whatever the entry held besides its kind and
    // value, such as the remains of a cable. A null table is skipped, so callers may pass either
    // table unchecked.
    void SetDefaultSource (ModulationSource* table, int32_t index, int32_t kind, float value)
    {
        if (table == nullptr)
            return;
        auto& source = table[index];
        source = ModulationSource {};
        source.kind = kind;
        StoreModulationValue (source, value);
    }

    // Maps a cable value of 0..1 to a channel index of 0..15, rounding to the nearest. A value of
    // 0.5 gives 7.5 + 0.5 = 8, which ChannelItem shows as "CHANNEL 9". Values outside 0..1 end on
    // the first or the last channel.
    int32_t CableChannelIndex (const ModulationSource& source, float songPosition)
    {
        return std::min (15, std::max (0, (int32_t) std::floor (15.0f * EvaluateModulationSource (&source, songPosition) + 0.5f)));
    }

    constexpr const char* channelCableHelp
        = "It's possible to switch channel from a foto controller with a cable connection here.";

    // The panel's places, fractions of the panel. The outer columns hold the reels and the knobs: on the left the
    // format reel over STRIKE, PRESSURE and CC 74; on the right the pressure, bend-range and channel reels over GLIDE
    // and RELEASE. The format reel is tall enough for its longer items to break onto two rows of text, and the knobs
    // are as large as the columns allow, so that the texts read at the size of the other faces' in a rack of four
    // rows. The middle is left to what a subclass shows there (a hosted plug-in's programs, the knob cells, a device
    // reel, the on/off switch).
    struct Place
    {
        float x, y, w, h;
    };
    constexpr float leftColumn = 0.005f, leftWidth = 0.245f;
    constexpr Place formatPlace { leftColumn, 0.105f, leftWidth, 0.26f };
    // The right column's reels and knobs, their x and width those of the column.
    constexpr Place pressurePlace { 0.0f, 0.105f, 1.0f, 0.14f };
    // Each reel of the right column starts 0.005 below the one above it: the pressure reel ends at
    // 0.105 + 0.14 = 0.245 and this one starts at 0.25. Changing one height means moving the
    // places below it.
    constexpr Place bendRangePlace { 0.0f, 0.25f, 1.0f, 0.14f };
    constexpr Place channelPlace { 0.0f, 0.395f, 1.0f, 0.14f };
    // The lowest knobs end at 0.76 + 0.195 = 0.955, just above the colour bar that RenderPanel
    // places at 0.96.
    constexpr float knobHeight = 0.195f;
    constexpr std::array<Place, 5> knobPlaces { Place { leftColumn, 0.37f, leftWidth, knobHeight },
                                                Place { leftColumn, 0.565f, leftWidth, knobHeight },
                                                Place { leftColumn, 0.76f, leftWidth, knobHeight },
                                                Place { 0.0f, 0.565f, 1.0f, knobHeight },
                                                Place { 0.0f, 0.76f, 1.0f, knobHeight } };
    // Knobs from this index on take x and width from the column given to RenderPanel, so the 0 and
    // 1 in their places above are not used.
    constexpr size_t firstRightKnob = 3;
    // In the order of the parameters from strikeParameter to releaseParameter, as are knobPlaces:
    // DrawParameter and RenderPanel index them with the distance from strikeParameter.
    constexpr std::array<const char*, 5> knobLabels { "STRIKE", "PRESSURE", "CC 74", "GLIDE", "RELEASE" };

    Sprite PanelPart (const Sprite& panel, const Place& place)
    {
        return SubSprite (panel, place.x, place.y, place.w, place.h);
    }

    // Takes only the vertical part from the place; the column decides x and width, so a caller can
    // move the whole right side without new places.
    template <typename Column>
    Sprite ColumnPart (const Sprite& panel, const Column& column, const Place& place)
    {
        return SubSprite (panel, column.x, place.y, column.w, place.h);
    }

    // The level is clamped before it is scaled, so callers may add or subtract an offset without a
    // check of their own. A level of 0.5 gives 127.5, rounded to 128, and thus 0xff808080.
    uint32_t OpaqueGrey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u | g << 16 | g << 8 | g;
    }

    // A missing line, or one that does not have exactly one child, counts as 0. The node itself
    // must not be null.
    float ReadFraction (const TextTreeNode* node, const char* key)
    {
        const auto* line = node->FindChild (key);
        return line != nullptr && line->childCount == 1 ? SavedNumberInRange (*line, 0.0f, 1.0f, 0.0f) : 0.0f;
    }

    // Accepts the text only if all of it is one whole number within low..high. On failure out
    // keeps its value, so the caller can leave an earlier setting alone.
    bool ReadWholeNumber (const TextTreeNode* node, const char* key, int32_t low, int32_t high, int32_t& out)
    {
        const auto text = ReadStringSetting (node, key, true);
        int32_t value = 0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
        // from_chars stops at the first character that is no digit, so "12a" parses as 12 but ends
        // before the end of the text and is refused. Empty text and numbers too large for int32_t
        // come back as an error.
        if (error != std::errc {} || end != text.data() + text.size() || value < low || value > high)
            return false;
        out = value;
        return true;
    }

    void AppendLine (ByteBuffer& writer, const std::string& line)
    {
        AppendText (writer, (line + "\n").c_str());
    }
}

// A module with the channel selector starts 4 units wide, one without it 2. ReadKnobCells can
// change the width later from a saved state.
AbstractMIDIOutputModule::AbstractMIDIOutputModule (ModuleAPI& moduleApi, ModuleEngine& owningEngine,
                                                    const juce::PluginDescription& pluginDescription,
                                                    bool channelSelector)
    : SkelmorModule (moduleApi), engine (owningEngine), description (pluginDescription),
      showChannelSelector (channelSelector), panelWidth (channelSelector ? 4 : 2)
{
    // Both tables get the same start values, so that panel and audio side agree before the first
    // edit. This has to come before StoreParameterDefaults below, which is to take up these
    // values.
    for (auto* table : { sources, audioSources })
    {
        SetDefaultSource (table, enableParameter, ModulationSource::Scalar, 1.0f);
        SetDefaultSource (table, channelParameter, ModulationSource::Scalar, 0.0f);
        SetDefaultSource (table, strikeParameter, ModulationSource::Strike, 1.0f);
        SetDefaultSource (table, pressureParameter, ModulationSource::Pressure, 1.0f);
        SetDefaultSource (table, brightnessParameter, ModulationSource::Brightness, 0.0f);
        SetDefaultSource (table, glideParameter, ModulationSource::Scalar, 0.5f);
        SetDefaultSource (table, releaseParameter, ModulationSource::Pressure, 0.0f);
    }
    if (sources != nullptr)
        std::copy (sources, sources + parameterCount, cachedSources);
    api->SetParameterState (0, enableParameter, 4);
    for (int32_t i = 1; i < 20; ++i)
        api->SetParameterState (0, i, 6);
    api->StoreParameterDefaults (0);
    // A string of -1 marks "no voice"; ObserveFrame sets the same mark when a frame has none.
    displayVoice.string = -1;
    processor = std::make_unique<AbstractProcessor> (KnobSources());

    colourBar = api->CreateTexture (1);
    for (auto** reel : { &formatReel, &channelReel, &pressureReel, &bendRangeReel })
        *reel = api->CreateTexture (1);
    // The bar is painted once here in a grey a little lighter than the background; RenderPanel
    // only sizes and tints it. Without a style from GetStyle the default one supplies the level.
    if (colourBar != nullptr)
    {
        static const Style defaults;
        const Style* style = GetStyle();
        colourBar->SetColour (OpaqueGrey ((style != nullptr ? style : &defaults)->backgroundLevel + 0.15f));
        colourBar->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

AbstractMIDIOutputModule::~AbstractMIDIOutputModule() = default;

// Only the pointer is kept, so the flag must stay alive as long as the processor may read it, or
// be replaced by another call.
void AbstractMIDIOutputModule::SetStringMatchLink (const std::atomic<bool>* flag)
{
    processor->stringMatchLink = flag;
}

float AbstractMIDIOutputModule::SongPosition() const
{
    return (float) engine.timing.songPosition.load();
}

// The rate is kept twice: the member serves RenderPanel when it evaluates knobs for the shown
// voice, the processor's copy serves the conversion.
void AbstractMIDIOutputModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    processor->sampleRate.store (rate);
}

// Chooses the voice with the highest newest pressure for display and publishes it. A null or empty
// frame publishes a voice marked with string -1, so the panel does not go on showing the last
// note.
void AbstractMIDIOutputModule::ObserveFrame (SkelmorFrame* output)
{
    const SkelmorFrame::Voice* loudest = nullptr;
    float loudestPressure = 0.0f;
    // The count is capped at the capacity of the voice array, so a larger count cannot lead past
    // its end.
    for (int32_t i = 0; output != nullptr && i < std::min (output->count, SkelmorFrame::voiceCapacity); ++i)
    {
        // Pressures below 1 count as 1, and the comparison below is strict, so among equals the
        // earliest voice stays: with 0.4, 3 and 3 the second voice is chosen.
        const float pressure = std::max (output->voices[i].NewestPressure(), 1.0f);
        if (loudest == nullptr || pressure > loudestPressure)
        {
            loudest = &output->voices[i];
            loudestPressure = pressure;
        }
    }
    if (loudest != nullptr)
        displayVoice = *loudest;
    else
    {
        displayVoice = SkelmorFrame::Voice {};
        displayVoice.string = -1;
    }
    // The back copy must be complete before Publish hands it over; RenderPanel fetches it with
    // Read.
    shownVoice.Back() = displayVoice;
    shownVoice.Publish();
}

// When the module is on, the result is the frame the processor returns. When it is off, the input
// goes through unchanged, but the processor is still called.
SkelmorFrame* AbstractMIDIOutputModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    const auto* table = KnobSources();
    // Without a table the module counts as on. Otherwise the enable source is evaluated at the
    // song position, so a cable can switch the module during the song.
    const bool on = table == nullptr || EvaluateModulationSource (&table[enableParameter], SongPosition()) > 0.5f;
    if (on)
        return processor->ProcessNotes (*in);

    // While off, the processor gets this frame in place of the input, with only the step length
    // and the flags taken over. The played notes thus do not reach it, yet its calls keep the
    // rhythm of the song. Its result is dropped.
    emptyFrame.msPerStep = in->msPerStep;
    emptyFrame.flags = in->flags;
    processor->ProcessNotes (emptyFrame);
    return in;
}

// Without an audio block the MIDI is produced for the engine's block size. The note frame is
// returned as it came, since the MIDI leaves through DeliverMidi.
SkelmorFrame* AbstractMIDIOutputModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const int32_t samples = audio != nullptr ? audio->count : ModuleEngine::blockSize;
    auto& converted = processor->ProduceMidi (samples, SongPosition());
    // The echo buffer is reused from call to call, so it is emptied first; otherwise messages of
    // earlier blocks would reach DeliverMidi again.
    echo.clear();
    DeliverMidi (audio, converted, processor->GetOutput(), echo);
    return frame;
}

PanelSize AbstractMIDIOutputModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = (float) panelWidth;
    size.colour = 0xff000000;
    return size;
}

void AbstractMIDIOutputModule::SilenceBlock (AudioBlock* block)
{
    if (block != nullptr)
        block->Silence();
}

// Redraws the texture of one parameter. Indices that match no branch, and knob cells without a
// widget, leave the texture as it is.
void AbstractMIDIOutputModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr)
        return;
    const Style* style = GetStyle();
    const auto knob = [&] (const char* label)
    {
        const auto& source = sources[index];
        // A cabled knob has no fixed position of its own, so it is drawn without a number. Other
        // sources show the stored value in percent: 0.256 becomes "26".
        if (source.kind == ModulationSource::Cable)
        {
            texture->DrawKnob (highlight, 0, style, label);
            return;
        }
        const float v = StoredModulationValue (source);
        const std::string text = std::to_string (std::lround (100.0f * v));
        texture->DrawParameterKnob (highlight, style, label, text.c_str(), 0, v);
    };
    if (index == enableParameter)
        texture->DrawGlyphButton (32, false, highlight ? 1 : 0, style);
    else if (index == channelParameter)
        knob (nullptr);
    else if (index >= strikeParameter && index <= releaseParameter)
        knob (knobLabels[(size_t) (index - strikeParameter)]);
    else if (const auto* widget = GetKnobWidget (index - firstKnobWidget))
        knob (widget->label.c_str());
    else if (index == beatParameter)
        texture->DrawGlyphButton (35, false, highlight ? 1 : 0, style);
}

void AbstractMIDIOutputModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    RenderPanel (area, mouse, loop);
}

// Draws the reels, the five knobs and the colour bar and handles the mouse on them in the same
// pass. The column argument sets x and width of the reels and knobs on the right.
void AbstractMIDIOutputModule::RenderPanel (const Sprite& area, const MouseState& mouse, RenderLoop& loop,
                                            Column right)
{
    if (sources == nullptr || area.w < 10.0f || area.h < 10.0f)
        return;
    const Style* style = GetStyle();
    const float songPosition = SongPosition();

    // What each note-driven knob gives the loudest voice now.
    const SkelmorFrame::Voice& voice = shownVoice.Read();
    // Works out the display value of each parameter from strike up to 16, stored by its distance
    // from strikeParameter, which is also how the knob loop below reads it. Unset sources are
    // skipped and keep their old display value.
    for (int32_t p = strikeParameter; p <= 16; ++p)
    {
        const auto& source = sources[p];
        if (source.kind == ModulationSource::Unset)
            continue;
        float v = 0.0f;
        // An age of 0 or less means there is no note to evaluate, and the test comes first so that
        // no negative time is passed on. Age counts blocks from 1, so a voice of age 3 is
        // evaluated 2 * blockSize samples after its start. If there is no result, a source that
        // depends on a note shows 0 and any other its value at the song position.
        if (voice.age <= 0
            || ! EvaluateModulationSourceForNote (&source, &voice, &v, 1, (voice.age - 1) * ModuleEngine::blockSize,
                                                  (float) sampleRate, songPosition))
            v = DependsOnNote (&source) ? 0.0f : EvaluateModulationSource (&source, songPosition);
        knobDisplay[(size_t) (p - strikeParameter)] = v;
    }

    if (showFormatSelector)
        PlaceSlotMachineSelector (formatSelector, &loop, PanelPart (area, formatPlace), formatReel, mouse, style,
                                  CurrentFormatItem());

    if (showChannelSelector)
    {
        // A format just chosen on the panel takes the channel off its cable.
        if (processor->channelCable.load() == 2 && sources[channelParameter].kind == ModulationSource::Cable)
            api->ResetParameter (0, channelParameter);
        // channelCable holds 0 for no cable, 1 for a cable and 2 for a format just chosen. The 2
        // has to be acted on above before it is replaced here. The exchange succeeds only if the
        // value is still the one just loaded, so a 2 that ChooseFormat stores in between stays for
        // the next pass.
        int32_t expected = processor->channelCable.load();
        processor->channelCable.compare_exchange_strong (
            expected, sources[channelParameter].kind == ModulationSource::Cable ? 1 : 0);
        // Only the legacy format sends on one chosen channel, so the reel, its help text and its
        // cable area exist only there.
        if (processor->format.load() == midiLegacy)
        {
            const Sprite reel = ColumnPart (area, right, channelPlace);
            PlaceSlotMachineSelector (channelSelector, &loop, reel, channelReel, mouse, style, CurrentChannelItem());
            if (MouseInside (mouse, reel))
                api->SetStatusText (channelCableHelp, false);
            RegisterParameterArea (*this, 0, channelParameter, reel);
        }
    }

    if (showPressureAndBendSelectors)
    {
        PlaceSlotMachineSelector (pressureSelector, &loop, ColumnPart (area, right, pressurePlace), pressureReel, mouse,
                                  style, CurrentPressureItem());
        PlaceSlotMachineSelector (bendRangeSelector, &loop, ColumnPart (area, right, bendRangePlace), bendRangeReel,
                                  mouse, style, CurrentBendRangeItem());
    }

    // The knobs need both selectors, because their places are laid out around the reels.
    if (showFormatSelector && showChannelSelector)
        for (int32_t p = strikeParameter; p <= releaseParameter; ++p)
        {
            const size_t k = (size_t) (p - strikeParameter);
            // The first three knobs sit in the fixed left column, the other two in the column the
            // caller passed.
            const Sprite square = FitSquare (k < firstRightKnob ? PanelPart (area, knobPlaces[k])
                                                                : ColumnPart (area, right, knobPlaces[k]));
            bool reset = false;
            HandleKnobMouse (*this, square, p, mouse, &reset);
            // A reset that leaves STRIKE, PRESSURE or CC 74 on a constant gives it back its note.
            if (reset && p <= brightnessParameter && sources[p].kind == ModulationSource::Scalar)
                sources[p] = SavedParameters()[k + 1].standard;
            if (Texture* texture = parameterTextures[p])
            {
                texture->SetSize (square.w, square.h);
                Sprite sprite = square;
                sprite.texture = texture;
                sprite.meter = knobDisplay[k];
                sprite.kind = area.kind;
                sprite.colour = loop.currentColour;
                loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
            }
            // Registered on every pass with the square just computed, so the area follows the knob
            // when the panel changes its size.
            RegisterParameterArea (*this, 0, p, square);
        }

    // Only the 4 unit panel has the bar; a width read from a saved state can take it away.
    if (panelWidth == 4 && colourBar != nullptr)
    {
        const Sprite bar = SubSprite (area, 0.0f, 0.96f, 1.0f, 0.04f);
        colourBar->SetSize (bar.w, bar.h);
        Sprite sprite = bar;
        sprite.texture = colourBar;
        sprite.colour = loop.currentColour;
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
    }
}

// Writes the hint into the header texture, a step darker than normal text. OpaqueGrey clamps the
// level, so a dark style gives black and not a wrapped colour.
void AbstractMIDIOutputModule::DrawSettingsHint (float top, float height)
{
    if (headerTexture == nullptr || ! showChannelSelector || panelWidth != 4)
        return;
    static const Style defaults;
    const Style* style = GetStyle() != nullptr ? GetStyle() : &defaults;
    headerTexture->SetColour (OpaqueGrey (style->textLevel - 0.25f));
    headerTexture->DrawText ("set to what the synth expects", 1, 0, 0.25f, top, 0.5f, height);
}

// The toggle lights up for the first fifth of each beat: position 4.1 has the fraction 0.1 and is
// lit, 4.5 is not. A negative position never lights it. The place depends on the panel width so
// that it stays in the header.
void AbstractMIDIOutputModule::PlaceBeatToggle (const Sprite& area, const MouseState& mouse, float songPosition)
{
    const Sprite beat = panelWidth == 3   ? SubSprite (area, 0.83f, 0.01f, 0.08f, 0.07f)
                        : panelWidth == 4 ? SubSprite (area, 0.88f, 0.012f, 0.05f, 0.067f)
                                          : SubSprite (area, 0.79f, 0.01f, 0.1f, 0.07f);
    const bool onBeat = songPosition >= 0.0f && songPosition - std::floor (songPosition) < 0.2f;
    PlaceToggle (*this, beat, parameterTextures[beatParameter], beatParameter, onBeat ? 1.0f : 0.0f, 35, mouse);
}

void AbstractMIDIOutputModule::CreateKnobCells()
{
    for (auto*& ask : askTextures)
        ask = api->CreateButtonTexture ("?", 0);
}

// Each cell shows either its knob or a "?" button that opens the parameter selector. A double
// click on a knob empties its cell.
void AbstractMIDIOutputModule::RenderKnobCells (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    if (sources == nullptr || area.w < 10.0f || area.h < 10.0f)
        return;
    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;
    float bandLeft = 0.0f, bandWidth = 1.0f;
    if (showChannelSelector)
    {
        // With the channel selector the outer columns are taken, so the cells get the middle band.
        // At width 4 the grid starts at 0.25 + 0.05 * 0.5 = 0.275 and is 0.45 wide; at width 3 the
        // band runs to the right edge.
        bandLeft = panelWidth == 3 ? 0.33f : 0.25f;
        bandWidth = panelWidth == 3 ? 0.67f : 0.5f;
    }
    const Sprite grid = SubSprite (area, bandLeft + 0.05f * bandWidth, 0.33f, 0.9f * bandWidth, 0.44f);
    for (int32_t k = 0; k < knobCellCount; ++k)
    {
        // Two cells per row: k = 3 has column 3 % 2 = 1 and row 3 / 2 = 1, the lower right.
        const Sprite cell { grid.x + (float) (k % 2) * grid.w / 2.0f, grid.y + (float) (k / 2) * grid.h / 2.0f,
                            grid.w / 2.0f, grid.h / 2.0f, nullptr, 0.0f, area.kind, 0 };
        const int32_t parameter = firstKnobWidget + k;
        if (knobs[(size_t) k] != nullptr)
        {
            const Sprite square = FitSquare (cell);
            // Tested before HandleKnobMouse so that the second click does not also turn the knob.
            // After the removal the rest of the pass is skipped, and the "?" appears with the next
            // one.
            if (mouse.clicked >= 2 && mouse.mouseTaken == 0 && MouseInside (mouse, square))
            {
                RemoveKnob (k);
                continue;
            }
            const int32_t assignment = GetKnobAssignment (k);
            // Only assignments of 0 and above are plug-in parameters and are pushed when the knob
            // moves. Controllers are stored as negative numbers and are not pushed here.
            if (HandleKnobMouse (*this, square, parameter, mouse) && assignment >= 0)
                PushParameterChange (assignment, EvaluateModulationSource (&sources[parameter], SongPosition()));
            if (Texture* texture = parameterTextures[parameter])
            {
                texture->SetSize (square.w, square.h);
                Sprite knob = square;
                knob.texture = texture;
                knob.colour = loop.currentColour;
                loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (knob);
            }
            RegisterParameterArea (*this, 0, parameter, square);
            continue;
        }
        const float side = 0.95f * std::min (cell.w, cell.h);
        const Sprite ask { cell.x + 0.5f * (cell.w - side), cell.y + 0.5f * (cell.h - side), side, side, nullptr, 0.0f,
                           area.kind, 0 };
        PlaceButton (loop, ask, askTextures[(size_t) k], MouseInside (mouse, ask));
        if (click && MouseInside (mouse, ask))
            if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            {
                // Remembers which cell waits for a choice; AssignKnob sets it back to -1.
                pendingKnob = k;
                component->PushView (new ParameterSelectorView (*this, k, GetParameterTree(), *component));
            }
    }
}

const AbstractMIDIOutputModule::KnobWidget* AbstractMIDIOutputModule::GetKnobWidget (int32_t k) const
{
    return k >= 0 && k < knobCellCount ? knobs[(size_t) k].get() : nullptr;
}

// The value is a parameter index if it is 0 or more, a negated controller number from -1 to -127,
// or noAssignment, which is also the answer for a cell that does not exist.
int32_t AbstractMIDIOutputModule::GetKnobAssignment (int32_t k) const
{
    return k >= 0 && k < knobCellCount ? processor->knobAssignments[(size_t) k].load() : AbstractProcessor::noAssignment;
}

// Binds cell k to plug-in parameter p and starts the knob at the parameter's present value v, so
// that taking hold of it causes no jump. Bad indices change nothing, and pendingKnob then stays
// set too.
void AbstractMIDIOutputModule::AssignKnob (int32_t k, int32_t p, const std::string& label, float v)
{
    if (p < 0 || k < 0 || k >= knobCellCount)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = label;
    knobs[(size_t) k] = std::move (widget);
    processor->knobAssignments[(size_t) k].exchange (p);
    // Both tables get the value, or panel and audio side would differ. A source driven by a
    // controller keeps its own value.
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], std::clamp (v, 0.0f, 1.0f));
    // Comes after the widget is in place, because DrawParameter takes the label from it.
    DrawParameter (firstKnobWidget + k, parameterTextures[firstKnobWidget + k], false);
    pendingKnob = -1;
}

// Binds cell k to a MIDI controller, stored as -n: controller 74 becomes -74. Controller 0 is
// refused, since its negative would be 0 and read as parameter 0.
void AbstractMIDIOutputModule::AssignController (int32_t k, int32_t n)
{
    if (k < 0 || k >= knobCellCount || n < 1 || n > 127)
        return;
    auto widget = std::make_unique<KnobWidget>();
    widget->label = "CC " + std::to_string (n);
    knobs[(size_t) k] = std::move (widget);
    processor->knobAssignments[(size_t) k].exchange (-n);
    // The knob starts in the middle, because no present value of the controller is known here.
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], 0.5f);
    DrawParameter (firstKnobWidget + k, parameterTextures[firstKnobWidget + k], false);
}

// Empties a cell: the parameter is reset, the widget and the assignment go, and the stored value
// returns to 0 in both tables. RenderKnobCells then offers the "?" again.
void AbstractMIDIOutputModule::RemoveKnob (int32_t k)
{
    if (k < 0 || k >= knobCellCount)
        return;
    api->ResetParameter (api->GetHostId(), firstKnobWidget + k);
    knobs[(size_t) k].reset();
    processor->knobAssignments[(size_t) k].exchange (AbstractProcessor::noAssignment);
    for (auto* table : { sources, audioSources })
        if (table != nullptr && table[firstKnobWidget + k].kind != ModulationSource::Controller)
            StoreModulationValue (table[firstKnobWidget + k], 0.0f);
}

// Writes every cell, even an empty one, as a Knob block. ReadKnobCells numbers the cells by
// counting blocks, so leaving out an empty cell would move the later knobs forward.
void AbstractMIDIOutputModule::WriteKnobCells (ByteBuffer& writer)
{
    AppendText (writer, "widgets :\n{\n");
    for (int32_t k = 0; k < knobCellCount; ++k)
    {
        AppendLine (writer, "knob" + std::to_string (k) + " : Knob\n{");
        const auto* widget = knobs[(size_t) k].get();
        if (widget != nullptr && ! widget->label.empty())
        {
            const int32_t assignment = processor->knobAssignments[(size_t) k].load();
            // The sign is undone for the file: -74 is written as "cc : 74", and ReadKnobCells
            // negates it again.
            if (assignment >= -127 && assignment <= -1)
                AppendIntLine (writer, "cc : ", -assignment, true);
            else if (assignment >= 0)
                AppendIntLine (writer, "parameter : ", assignment, true);
            AppendLine (writer, "label : " + QuoteStateText (widget->label));
            WriteModuleParameter (*this, writer, "value", firstKnobWidget + k);
        }
        AppendText (writer, "}\n");
    }
    AppendText (writer, "}\n");
}

// Restores the panel width and the knob cells. Cells for which the saved state has no assignment
// are left as they are.
void AbstractMIDIOutputModule::ReadKnobCells (const TextTreeNode& widgets)
{
    if (widgets.FindChild ("Width") != nullptr)
    {
        const int32_t width = ReadIntSetting (&widgets, "Width", 2);
        // Widths below 3 become 2 and widths above 8 become 8. Without the entry the present width
        // stays.
        panelWidth = width < 3 ? 2 : std::min (width, 8);
    }

    int32_t k = 0;
    for (int32_t i = 0; i < widgets.childCount && k < knobCellCount; ++i)
    {
        const auto* child = widgets.children[i];
        // Labels and the width entry take no cell, so they are passed over without advancing k.
        if (child == nullptr || child->typeName == "Label" || child->name == "Width")
            continue;
        // Another kind of widget is not loaded but still uses up a cell, which keeps the knobs
        // after it at their numbers.
        if (child->typeName != "Knob")
        {
            ++k;
            continue;
        }

        auto widget = std::make_unique<KnobWidget>();
        if (const auto* layout = child->FindChild ("Layout"))
        {
            widget->x = ReadFraction (layout, "x");
            widget->y = ReadFraction (layout, "y");
            widget->w = ReadFraction (layout, "w");
            widget->h = ReadFraction (layout, "h");
        }
        widget->label = ReadStringSetting (child, "label", true);
        if (const auto* value = child->FindChild ("value"))
            ReadModuleParameter (*this, *value, firstKnobWidget + k, ScalarSource (0.0f));

        int32_t assignment = 0;
        bool assigned = false;
        // If both keys are present, the parameter wins and the controller is not looked at.
        if (child->FindChild ("parameter") != nullptr)
        {
            assigned = true;
            if (ReadWholeNumber (child, "parameter", 0, 999, assignment))
                processor->knobAssignments[(size_t) k].exchange (assignment);
        }
        else if (child->FindChild ("cc") != nullptr)
        {
            assigned = true;
            if (ReadWholeNumber (child, "cc", 1, 127, assignment))
                processor->knobAssignments[(size_t) k].exchange (-assignment);
        }
        // A Knob block with neither key is an empty cell and gets no widget.
        if (assigned)
            knobs[(size_t) k] = std::move (widget);
        ++k;
    }
}

std::string AbstractMIDIOutputModule::FormatItem (int32_t index)
{
    return index >= 0 && index < (int32_t) formatItems.size() ? formatItems[(size_t) index] : "-";
}

std::string AbstractMIDIOutputModule::ChannelItem (int32_t index)
{
    return "CHANNEL " + std::to_string (index + 1);
}

std::string AbstractMIDIOutputModule::PressureItem (int32_t index)
{
    return index >= 0 && index < (int32_t) pressureItems.size() ? pressureItems[(size_t) index] : "-";
}

// The reel shows the range from the list, not its index; a range of 0 has its own text.
std::string AbstractMIDIOutputModule::BendRangeItem (int32_t index)
{
    if (index < 0 || index >= (int32_t) bendRanges.size())
        return "-";
    const int32_t range = bendRanges[(size_t) index];
    return range == 0 ? "NO BENDS" : "BEND RANGE " + std::to_string (range);
}

std::string AbstractMIDIOutputModule::WindowItem (int32_t index)
{
    return index >= 0 && index < (int32_t) windowItems.size() ? windowItems[(size_t) index] : "Window ?";
}

// The 2 tells the next RenderPanel that a format was just chosen, which makes it take a cable off
// the channel parameter.
void AbstractMIDIOutputModule::ChooseFormat (int32_t index)
{
    if (index < 0 || index >= (int32_t) formatItems.size())
        return;
    processor->channelCable.exchange (2);
    processor->format.exchange (index);
}

void AbstractMIDIOutputModule::ChooseChannel (int32_t index)
{
    if (index < 0 || index > 15)
        return;
    // Choosing a channel removes a cable on the channel knob.
    api->ResetParameter (0, channelParameter);
    // The reel counts from 0 and the processor from 1: index 9 is stored as 10, and
    // CurrentChannelItem subtracts the 1 again.
    processor->channel.exchange (index + 1);
}

void AbstractMIDIOutputModule::ChoosePressure (int32_t index)
{
    if (index >= 0 && index < (int32_t) pressureItems.size())
        processor->pressureMode.exchange (index);
}

void AbstractMIDIOutputModule::ChooseBendRange (int32_t index)
{
    // Stores the range itself and not the index, so the converter and the saved state do not
    // depend on the order of the list.
    if (index >= 0 && index < (int32_t) bendRanges.size())
        processor->bendRange.exchange (bendRanges[(size_t) index]);
}

int32_t AbstractMIDIOutputModule::CurrentFormatItem() const
{
    return processor->format.load();
}

int32_t AbstractMIDIOutputModule::CurrentChannelItem() const
{
    // With a cable the reel follows the song position and shows the channel the cable selects now;
    // the stored channel is left alone.
    if (sources != nullptr && sources[channelParameter].kind == ModulationSource::Cable)
        return CableChannelIndex (sources[channelParameter], SongPosition());
    return processor->channel.load() - 1;
}

int32_t AbstractMIDIOutputModule::CurrentPressureItem() const
{
    return processor->pressureMode.load();
}

int32_t AbstractMIDIOutputModule::CurrentBendRangeItem() const
{
    const auto found = std::find (bendRanges.begin(), bendRanges.end(), processor->bendRange.load());
    // A saved state may hold any range from 0 to 48, also one the reel does not offer. The reel
    // then shows its first item, while the stored range stays in force until the user picks
    // another.
    return found != bendRanges.end() ? (int32_t) (found - bendRanges.begin()) : 0;
}

juce::String PluginPreferenceFileName (const juce::String& pluginName)
{
    // The slashes are replaced first because createLegalFileName would drop them: "A/B" becomes
    // "A_B" and so does not share a file with a plug-in named "AB".
    auto name = juce::File::createLegalFileName (pluginName.replaceCharacters ("/\\", "__"));
    // A name of dots alone would name the folder itself or its parent.
    if (name.containsOnly ("."))
        name = "_" + name;
    return name + ".txt";
}

juce::File AbstractMIDIOutputModule::PreferenceFile() const
{
    return DataFolderFile ("Preferences").getChildFile (PluginPreferenceFileName (description.name));
}

// Rewrites the whole preference file, so the present bend range is written along with the window
// size. Returns false for an index out of range or if the file could not be replaced.
bool AbstractMIDIOutputModule::ChooseWindowSize (int32_t index)
{
    if (index < 0 || index >= (int32_t) windowItems.size())
        return false;
    const std::string text = "preferences : Plugin Preferences\n{\n   window size : " + std::to_string (index)
                             + "\n   bend range : " + std::to_string (processor->bendRange.load()) + "\n}\n";
    return ReplaceFileAtomically (PreferenceFile(), text.data(), text.size());
}

// Reads the file anew at each call. A missing file, one above 65536 bytes or one that does not
// parse gives item 0. The number read is not checked against the list; WindowItem answers "Window
// ?" for one outside it.
int32_t AbstractMIDIOutputModule::CurrentWindowSizeItem() const
{
    const auto file = PreferenceFile();
    if (! file.existsAsFile() || file.getSize() > 65536)
        return 0;
    const auto text = file.loadFileAsString().toStdString();
    TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
    std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
    if (root == nullptr || parser.error)
        return 0;
    return ReadIntSetting (root.get(), "window size", 0);
}

// Kept apart from WriteConverterSettings, which starts after this entry, so a caller can place the
// enable line where its format wants it.
void AbstractMIDIOutputModule::WriteEnableSetting (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, SavedParameters()[0].key, SavedParameters()[0].index);
}

// Writes the converter's settings under the keys that ReadConverterSetting understands; the two
// must change together.
void AbstractMIDIOutputModule::WriteConverterSettings (ByteBuffer& writer, bool channelCabled)
{
    const int32_t format = processor->format.load();
    AppendText (writer, format == midiMPE ? "mode : MPE\n" : format == midiMultiChannel ? "mode : multichannel\n"
                                                                                      : "mode : legacy\n");
    AppendIntLine (writer, "bendrange : ", processor->bendRange.load(), true);
    AppendIntLine (writer, "channelpressure : ", processor->pressureMode.load(), true);
    // A cabled channel is saved as a source, otherwise as a number from 1 to 16. Formats other
    // than legacy write the number only if it differs from 1.
    if (channelCabled)
        WriteModuleParameter (*this, writer, "midi channel", channelParameter);
    else if (format == midiLegacy || processor->channel.load() != 1)
        AppendIntLine (writer, "midi channel : ", processor->channel.load(), true);
    const auto& saved = SavedParameters();
    for (size_t i = 1; i < saved.size(); ++i)
        WriteModuleParameter (*this, writer, saved[i].key, saved[i].index);
}

// Handles one child of the saved state and returns whether its key was known, so the caller can
// deal with other keys itself. Numbers are clamped to their ranges, and a mode text other than
// "MPE" or "multichannel" means legacy.
bool AbstractMIDIOutputModule::ReadConverterSetting (const TextTreeNode& state, const TextTreeNode& child)
{
    if (child.name == "mode")
    {
        const auto mode = ReadStringSetting (&state, "mode", true);
        processor->format.exchange (mode == "MPE" ? midiMPE : mode == "multichannel" ? midiMultiChannel : midiLegacy);
    }
    else if (child.name == "bendrange")
        processor->bendRange.exchange (std::clamp (ReadIntSetting (&state, "bendrange", 0), 0, 48));
    else if (child.name == "channelpressure")
        processor->pressureMode.exchange (std::clamp (ReadIntSetting (&state, "channelpressure", 0), 0, 2));
    else if (child.name == "widgets")
        ReadKnobCells (child);
    else if (child.name == "midi channel")
    {
        // The same key holds either form that WriteConverterSettings writes; the type of the child
        // tells them apart.
        if (child.typeName == "Cable")
            ReadModuleParameter (*this, child, channelParameter, NoteSource (ModulationSource::Scalar, 0.0f));
        else
        {
            const int32_t channel = ReadIntSetting (&state, "midi channel", 1);
            processor->channel.exchange (channel < 1 ? 1 : std::min (channel, 16));
        }
    }
    else
    {
        for (const auto& saved : SavedParameters())
            if (child.name == saved.key)
            {
                if (sources != nullptr)
                {
                    // The default goes in first, so nothing of the earlier source remains where
                    // the saved text does not set it.
                    sources[saved.index] = saved.standard;
                    ReadModuleParameter (*this, child, saved.index, saved.standard);
                }
                // The key counts as known even without a table to store it in.
                return true;
            }
        return false;
    }
    return true;
}
