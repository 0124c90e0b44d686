#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

class AudioBlock;
class ByteBuffer;
class RenderLoop;
class Texture;
class TextTreeNode;
struct MouseState;
struct Sprite;

namespace reed
{
    // The face shared by the multi-instrument wind modules: an instrument reel, a solo/poly reel, the picture of
    // the sounding instrument with live breath-pressure and brightness bars and its marks, six knobs around it and
    // one knob of the module's own. The module fills the instrument slots, and its audio processing publishes the
    // knob values it evaluated and one panel word, which the face reads without a lock. The audio side's knob
    // evaluation, note order and pick mix that every such module shares live here too.
    class ReedPanel : public SkelmorModule
    {
    public:
        enum Parameter : int32_t
        {
            enable = 0,
            breath = 1,
            embouchure = 2,
            tongue = 3,
            crescendo = 4,
            pickAttack = 5,
            vibrato = 6,
            instrument = 7,
            polyphony = 8,
            panelKnobCount = 9
        };

        // A row of a wind module's knob table: its key, default, parameter state and help text.
        struct Knob
        {
            const char* key;
            float value;
            int32_t state;
            const char* help;
        };

        // The row at index of a knob table of count rows, its help never null; a blank row outside the table.
        static Knob KnobAt (const Knob* knobs, int32_t count, int32_t index)
        {
            if (index < 0 || index >= count)
                return { "", 0.0f, 0, "" };
            Knob row = knobs[index];
            row.help = row.help != nullptr ? row.help : "";
            return row;
        }

        static constexpr uint64_t initialPanelState = 0xffff0000u;
        static constexpr double crescendoScale = 0.408248290463863;
        static const char* const knobLabels[panelKnobCount];

        // The panel word: the shown instrument's key (valve, slide) state, the chosen and the shown instrument,
        // whether notes sound, and the two bar levels.
        struct PanelWord
        {
            uint32_t keyState = 0;
            int32_t selectedInstrument = 0;
            int32_t shownInstrument = -1;
            bool notesSounding = false;
            int32_t pressureLevel = 0;
            int32_t brightnessLevel = 0;

            uint64_t Pack() const;
            static PanelWord Unpack (uint64_t word);
        };

        // One of the panel's two reels: the instrument (parameter 7) or solo/poly (parameter 8).
        class Selector final : public SkelmorModule::DarkSlotMachineSelector
        {
        public:
            Selector (ReedPanel& owner, int32_t parameter, int32_t count);
            int32_t Count() override { return count; }
            std::string ItemText (int32_t item) override;
            void DoAction (int32_t item) override;
            int32_t Current() override;

            ReedPanel& panel;
            const int32_t parameter;
            const int32_t count;
        };

        // The sum of several voices: a soft knee above 0.84 that approaches 0.99.
        static float Limit (float x);

        // Crescendo knob k stands for an attack of 3(k/√6)² = k²/2 seconds; the pair is (3c², 3c).
        static std::pair<double, double> CrescendoSeconds (double c) { return { 3.0 * c * c, 3.0 * c }; }
        // The crescendo knob's text: "Natural" under 10 ms, else the attack in whole milliseconds.
        static std::string CrescendoText (float value);

        virtual int32_t CurrentInstrument() = 0;
        virtual const char* InstrumentName (int32_t i) = 0;
        // Draws instrument i into the texture; returns the rectangle used (x, y, w, h) in texture units.
        virtual std::array<float, 4> DrawInstrumentPicture (Texture* texture, int32_t i) = 0;
        virtual void DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState,
                                          Texture* texture) = 0;
        virtual void DrawExtras (const Sprite& cell, const MouseState& mouse);
        virtual bool InstrumentIsSwitch() { return false; }

        float GetParameterValue (int32_t index, bool audioSide) override;
        void DrawHeader (const std::string& title) override;
        bool ParameterChanged (int32_t index) override;
        void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
        void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
        PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

        // The knob's value for the face: the last evaluated one for a modulated knob, else the knob's own.
        float ShownValue (int32_t index);
        void PublishKnob (int32_t index, float value) { knobValues[(size_t) index].store (value, std::memory_order_relaxed); }
        float KnobValue (int32_t index) const { return knobValues[(size_t) index].load (std::memory_order_relaxed); }

        std::array<std::atomic<float>, panelKnobCount> knobValues {};
        std::atomic<uint64_t> panelState { initialPanelState };
        Texture* pictureTexture = nullptr;
        Texture* barTexture = nullptr;
        std::array<float, 4> pictureRect {};
        int32_t pictureInstrument = -1;
        Texture* cableTexture = nullptr;
        Selector instrumentSelector;
        Selector polyphonySelector;

    protected:
        ReedPanel (ModuleAPI& moduleApi, int32_t instrumentCount);

        // Each of the count knobs at its default, the breath knob following each note's pressure, and the help
        // texts set in helpOrder.
        void InitialiseKnobs (const Knob* knobs, int32_t count, std::initializer_list<int32_t> helpOrder);
        // Each knob's saved line: a plain instrument knob at the value snap gives its evaluated value, a plain
        // polyphony knob as 0 or 1.
        void SaveKnobs (ByteBuffer& writer, double (*snap) (float value));
        // A knob's audio-side value for a note (or none), 0 to 1 and 0 when not a number; a panel knob's is
        // published for the face.
        float EvaluateKnob (int32_t index, const SkelmorFrame::Voice* note, int32_t sampleRate);
        // The note a modulated instrument or polyphony knob follows: the newest of the frame's first count notes
        // that has a pitch; none while both knobs are plain.
        const SkelmorFrame::Voice* KnobNote (const SkelmorFrame* frame, int32_t count) const;
        // Newest first: the smaller age, then the larger note id.
        static bool Newer (const SkelmorFrame::Voice& a, const SkelmorFrame::Voice& b);
        // The notes to play into listed, newest first, at most capacity: the frame's first count notes that have a
        // pitch and that keep (note) takes, each note id once at its youngest. Returns how many.
        template <typename Keep>
        static int32_t ListNotes (const SkelmorFrame* frame, int32_t count, int32_t capacity, Keep keep,
                                  const SkelmorFrame::Voice** listed)
        {
            std::array<const SkelmorFrame::Voice*, SkelmorFrame::voiceCapacity> candidates {};
            int32_t candidateCount = 0;
            for (int32_t i = 0; frame != nullptr && i < count; ++i)
            {
                const auto& v = frame->voices[i];
                if (v.nid < 1 || ! std::isfinite (v.NewestPitch()) || ! keep (v))
                    continue;
                int32_t same = -1;
                for (int32_t c = 0; c < candidateCount; ++c)
                    if (candidates[(size_t) c]->nid == v.nid)
                        same = c;
                if (same >= 0)
                {
                    if (v.age < candidates[(size_t) same]->age)
                        candidates[(size_t) same] = &v;
                    continue;
                }
                candidates[(size_t) candidateCount++] = &v;
            }
            // An insertion keeps equal notes in frame order and needs no buffer on the audio thread.
            for (int32_t c = 1; c < candidateCount; ++c)
                for (int32_t d = c; d > 0 && Newer (*candidates[(size_t) d], *candidates[(size_t) d - 1]); --d)
                    std::swap (candidates[(size_t) d], candidates[(size_t) d - 1]);
            const int32_t listedCount = std::min (candidateCount, capacity);
            std::copy_n (candidates.begin(), listedCount, listed);
            return listedCount;
        }
        // The guitar's first count samples mixed to mono at the level of one channel into pick, which holds a
        // whole block of the largest size.
        static void MixPick (const AudioBlock& audio, float* pick, int32_t count);
        // The host and parameter of a saved knob's cable, or none when the knob was saved without one.
        static std::optional<std::pair<int32_t, int32_t>> SavedCable (const TextTreeNode& knob);
        // A cable's host and parameter in one number, the host in the low half.
        static int64_t CableIdentity (std::pair<int32_t, int32_t> cable)
        {
            return (int64_t) ((uint64_t) (uint32_t) cable.first | (uint64_t) (uint32_t) cable.second << 32);
        }

    private:
        void PlaceWindSelector (Selector& selector, const Sprite& area, const MouseState& mouse, RenderLoop& loop);

        const Knob* knobTable = nullptr;
        int32_t knobTotal = panelKnobCount;
    };
}
