#pragma once

#include "common/TripleBuffer.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ModuleEngine;
struct TextTreeNode;
class ByteBuffer;

// MIDI formats of the converter, in the order of the format selector.
enum MidiOutputFormat : int32_t
{
    midiLegacy = 0,
    midiMultiChannel = 1,
    midiMPE = 2
};

// The base of every rack module that turns the chain's notes into MIDI: it owns the converter, gates its input
// with the on/off knob, hands each block's MIDI to the subclass, keeps the settings the panel's selectors choose and
// the per-plug-in preference file, and draws the panel they share: the format, channel, pressure and bend-range reels,
// the STRIKE, PRESSURE, CC 74, GLIDE and RELEASE knobs and the colour bar. It also keeps the four assignable knob
// cells that the hosted plug-in and the MIDI Output show: each sends a MIDI controller or drives a plug-in parameter,
// is chosen in the parameter selector and travels in the saved "widgets" block.
class AbstractMIDIOutputModule : public SkelmorModule
{
public:
    class AbstractProcessor;
    class PluginUIKnobListener;
    class ParameterSelectorView;

    static constexpr int32_t enableParameter = 0;
    static constexpr int32_t channelParameter = 1;
    static constexpr int32_t strikeParameter = 2;
    static constexpr int32_t pressureParameter = 3;
    static constexpr int32_t brightnessParameter = 4;
    static constexpr int32_t glideParameter = 5;
    static constexpr int32_t releaseParameter = 6;
    // The beat light's icon.
    static constexpr int32_t beatParameter = 9;
    static constexpr int32_t firstKnobWidget = 10;
    static constexpr int32_t knobWidgetCount = 6;
    // The knob widgets a panel shows, in a grid of two by two.
    static constexpr int32_t knobCellCount = 4;

    static constexpr std::array<const char*, 3> formatItems { "MIDI 1.0 LEGACY", "MIDI 1.0 MULTI-CHANNEL", "MIDI MPE" };
    static constexpr std::array<const char*, 3> pressureItems { "NO PRESSURE", "CHANNEL PRESSURE", "AFTER TOUCH" };
    static constexpr std::array<int32_t, 9> bendRanges { 0, 1, 2, 4, 8, 12, 24, 36, 48 };
    static constexpr std::array<const char*, 3> windowItems { "WINDOW 3:1", "WINDOW 3:2", "WINDOW 4:3" };

    // One settings reel of the panel; its items and its choice are the module's.
    class SettingSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        using Text = std::string (*) (int32_t);
        using Choice = void (AbstractMIDIOutputModule::*) (int32_t);
        using Shown = int32_t (AbstractMIDIOutputModule::*) () const;

        SettingSelector (AbstractMIDIOutputModule& owner, int32_t itemCount, Text itemText, Choice choice, Shown current)
            : DarkSlotMachineSelector (3), module (owner), count (itemCount), text (itemText), choose (choice),
              shown (current)
        {
        }
        int32_t Count() override { return count; }
        std::string ItemText (int32_t item) override { return text (item); }
        void DoAction (int32_t item) override { (module.*choose) (item); }
        int32_t Current() override { return (module.*shown)(); }

    private:
        AbstractMIDIOutputModule& module;
        const int32_t count;
        const Text text;
        const Choice choose;
        const Shown shown;
    };

    // The label and layout of an assigned knob, fractions of its cell.
    struct KnobWidget
    {
        float aspect = 1.0f;
        float x = 0.2f, y = 0.2f, w = 0.2f, h = 0.2f;
        std::string label;
    };

    AbstractMIDIOutputModule (ModuleAPI& moduleApi, ModuleEngine& engine, const juce::PluginDescription& description,
                              bool showChannelSelector);
    ~AbstractMIDIOutputModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // The shared panel over the whole face.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Audio thread: sends the block's MIDI on (device, host track, hosted plug-in) and may append to echo the MIDI
    // it wants shown as notes; also renders or silences the block's audio.
    virtual void DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                              juce::MidiBuffer& echo) = 0;

    // The selectors' texts and choices; every choice goes to the converter with an atomic exchange.
    static std::string FormatItem (int32_t index);
    static std::string ChannelItem (int32_t index);
    static std::string PressureItem (int32_t index);
    static std::string BendRangeItem (int32_t index);
    static std::string WindowItem (int32_t index);
    void ChooseFormat (int32_t index);
    void ChooseChannel (int32_t index);
    void ChoosePressure (int32_t index);
    void ChooseBendRange (int32_t index);
    int32_t CurrentFormatItem() const;
    int32_t CurrentChannelItem() const;
    int32_t CurrentPressureItem() const;
    int32_t CurrentBendRangeItem() const;

    // The per-plug-in preference file: the window size index and the converter's bend range.
    juce::File PreferenceFile() const;
    bool ChooseWindowSize (int32_t index);
    // 0 when the file, its parse or the key is missing.
    int32_t CurrentWindowSizeItem() const;

    // Message thread. Knob cell k drives plug-in parameter p, starting at v.
    void AssignKnob (int32_t k, int32_t p, const std::string& label, float v);
    // Message thread. Knob cell k sends controller n (1..127), starting at 0.5.
    void AssignController (int32_t k, int32_t n);
    // Message thread: the knob cell goes back to unassigned with no widget.
    void RemoveKnob (int32_t k);
    const KnobWidget* GetKnobWidget (int32_t k) const;
    int32_t GetKnobAssignment (int32_t k) const;
    // Message thread: a knob cell on plug-in parameter index moved to value; only a hosted plug-in takes it.
    virtual void PushParameterChange (int32_t, float) {}
    // The parameters the selector of a knob cell lists: a hosted plug-in's tree, none without one.
    virtual const juce::AudioProcessorParameterGroup* GetParameterTree() const { return nullptr; }

    AbstractProcessor* GetProcessor() const { return processor.get(); }
    // The input slot's hexaphonic-tracker flag, which prefers same-string legato in the one-note-per-channel formats.
    void SetStringMatchLink (const std::atomic<bool>* flag);
    const SkelmorFrame::Voice& GetDisplayVoice() const { return displayVoice; }
    double GetSampleRate() const { return sampleRate; }
    // What a knob of parameters 2..16 showed for the display voice at the last panel drawing.
    float GetKnobDisplayValue (int32_t index) const { return knobDisplay[(size_t) (index - strikeParameter)]; }

    SettingSelector formatSelector { *this, (int32_t) formatItems.size(), FormatItem, &AbstractMIDIOutputModule::ChooseFormat,
                                     &AbstractMIDIOutputModule::CurrentFormatItem };
    SettingSelector channelSelector { *this, 16, ChannelItem, &AbstractMIDIOutputModule::ChooseChannel,
                                      &AbstractMIDIOutputModule::CurrentChannelItem };
    SettingSelector pressureSelector { *this, (int32_t) pressureItems.size(), PressureItem,
                                       &AbstractMIDIOutputModule::ChoosePressure,
                                       &AbstractMIDIOutputModule::CurrentPressureItem };
    SettingSelector bendRangeSelector { *this, (int32_t) bendRanges.size(), BendRangeItem,
                                        &AbstractMIDIOutputModule::ChooseBendRange,
                                        &AbstractMIDIOutputModule::CurrentBendRangeItem };
    Texture* colourBar = nullptr;
    Texture* formatReel = nullptr;
    Texture* channelReel = nullptr;
    Texture* pressureReel = nullptr;
    Texture* bendRangeReel = nullptr;
    // The "?" of each knob cell without a widget; made by the modules that show the cells.
    std::array<Texture*, knobCellCount> askTextures {};
    // The knob cell waiting for the parameter selector's choice, -1 when none.
    int32_t pendingKnob = -1;

protected:
    // The saved "enable" knob, which every subclass writes first.
    void WriteEnableSetting (ByteBuffer& writer);
    // The converter's saved settings after "enable": format, bend range, pressure mode, the channel (its cable when
    // cabled, else its number) and the note knobs.
    void WriteConverterSettings (ByteBuffer& writer, bool channelCabled);
    // One child of a saved state that belongs to the converter, its knobs or the knob cells ("widgets"); false when
    // it is none of them.
    bool ReadConverterSetting (const TextTreeNode& state, const TextTreeNode& child);

    // The right column of the panel, fractions of its width: the pressure, bend-range and channel reels over the
    // GLIDE and RELEASE knobs.
    struct Column
    {
        float x, w;
    };
    static constexpr Column outerRightColumn { 0.755f, 0.24f };
    // The panel in the area, which need not be the whole face, with its right column where the face has room for it.
    void RenderPanel (const Sprite& area, const MouseState& mouse, RenderLoop& loop,
                      Column right = outerRightColumn);
    // With the MIDI settings on a panel four units wide the header says, under its title bar, to set them to what
    // the synth expects: in the band from top, height high, in fractions of the header.
    void DrawSettingsHint (float top, float height);
    // Parameter 9's beat light in the header's right corner, lit for the first fifth of every quarter note from a
    // song position of 0 on.
    void PlaceBeatToggle (const Sprite& area, const MouseState& mouse, float songPosition);

    // The knob cells' "?" buttons, for a module that shows the cells.
    void CreateKnobCells();
    // The two-by-two grid of knob cells in the middle band of the panel: an assigned cell is a knob (a multiple click
    // removes it), an empty one a "?" that opens the parameter selector.
    void RenderKnobCells (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    // The saved "widgets" block: per knob cell its controller or parameter, label and value.
    void WriteKnobCells (ByteBuffer& writer);

    float SongPosition() const;
    // The converter's knob sources: the table the audio thread reads.
    const ModulationSource* KnobSources() const { return audioSources != nullptr ? audioSources : sources; }
    static void SilenceBlock (AudioBlock* block);

    ModuleEngine& engine;
    juce::PluginDescription description;
    double sampleRate = 0.0;
    bool showFormatSelector = true;
    bool showChannelSelector = false;
    bool showPressureAndBendSelectors = true;
    int32_t panelWidth = 4;
    SkelmorFrame::Voice displayVoice;
    // The display voice handed from the audio thread to the panel.
    TripleBuffer<SkelmorFrame::Voice> shownVoice;
    std::array<float, 15> knobDisplay {};
    std::unique_ptr<AbstractProcessor> processor;
    SkelmorFrame emptyFrame;
    juce::MidiBuffer echo;

private:
    void ReadKnobCells (const TextTreeNode& widgets);

    std::array<std::unique_ptr<KnobWidget>, knobCellCount> knobs;
};

// The legal file name for a plug-in name: separators and characters a file name may not hold become "_".
juce::String PluginPreferenceFileName (const juce::String& pluginName);
