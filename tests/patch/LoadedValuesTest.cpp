#include "instruments/bow/BowModule.h"
#include "instruments/brass/BrassModule.h"
#include "instruments/brass/SoloBrassModule.h"
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/SaxModule.h"
#include "modules/catalogue/ModuleKinds.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/media/RecorderBackingMediaModule.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "modules/notes/BassFilterModule.h"
#include "modules/notes/ChordWheelProcessor.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/LegatoModule.h"
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/RetuningModule.h"
#include "modules/notes/ScaleFilterModule.h"
#include "modules/sequencing/KeyboardModule.h"
#include "modules/synths/keyboards/OrganModule.h"
#include "modules/synths/keyboards/VeskotronModule.h"
#include "rack_api/ModulationSource.h"
#include "shell/player/SkelmorPlayer.h"
#include "state/ByteBuffer.h"
#include "trackers/bass/Bolmar3Module.h"
#include "state/ArchivePacker.h"
#include "tests/patch/PatchRack.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

// Patches loaded through the plug-in's own loader into its real rack, for every kind the factory builds: what the
// patch says is what the audio thread plays, whatever the number.
namespace
{
    constexpr int knobCount = VeskModule::knobCount;
    constexpr int rate = 48000;
    constexpr int blockSize = 128;

    // A rack whose audio side the test steps itself, block by block.
    struct LoadingRack
    {
        explicit LoadingRack (const juce::String& kind) : owner (MakePatchInterfaceFor (kind, builder))
        {
            builder.player->Prepare (rate);
            builder.player->prepared.store (true);
        }

        bool Load (const std::string& text, std::string& error)
        {
            juce::String problems;
            const bool loaded = owner->LoadPatchData (PatchBytes (text), false, {}, problems);
            error = problems.toStdString();
            return loaded;
        }

        // One block of the rack: the audio thread takes over what was published for it.
        void RunBlock()
        {
            AudioBlock input;
            input.count = blockSize;
            input.GetMono()->count = blockSize;
            input.layout = AudioBlock::mono;
            StereoBuffer output;
            output.count = blockSize;
            builder.player->Process (input, output, -1, {}, nullptr, 0.0f, 0, rate, -1, -1, -1);
        }

        SkelmorRackBuilder builder;
        std::unique_ptr<TavrelInterface> owner;
    };

    std::string Describe (const ModulationSource& source)
    {
        std::ostringstream text;
        text << source.kind << "/" << StoredModulationValue (source);
        return text.str();
    }

    // The knobs whose audio-side record differs from the UI-side one in what they play.
    std::string AudioSideDifferences (TavrelInterface& owner, int slot)
    {
        auto& api = owner.GetModuleAPI();
        const auto* ui = api.GetParameterSources (slot);
        const auto* audio = api.GetAlternateParameterSources (slot);
        std::string differences;
        for (int i = 0; ui != nullptr && audio != nullptr && i < knobCount; ++i)
            if (ModulationSourceDiffers (ui[i], audio[i]) || ModulationSourceDiffers (audio[i], ui[i]))
                differences += " knob " + std::to_string (i) + " plays " + Describe (audio[i]) + " not "
                             + Describe (ui[i]) + ";";
        return differences;
    }

    // Every knob of the kind's slot turned to v as its face turns it (the knobs that take a value), or every
    // parameter of a processor without a module.
    void SetEveryKnob (TavrelInterface& owner, int slot, float v)
    {
        auto processor = owner.GetPlayer().GetSlotProcessor (slot);
        auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (processor);
        if (host == nullptr || host->GetModule() == nullptr)
        {
            for (int i = 0; i < processor->GetNumParameters(); ++i)
                processor->SetParameter (i, v);
            return;
        }
        auto& module = *host->GetModule();
        for (int i = 0; module.sources != nullptr && i < knobCount; ++i)
            if (module.sources[i].kind != ModulationSource::Controller && module.sources[i].kind != ModulationSource::Cable)
            {
                owner.GetModuleAPI().SetParameterValue (slot, i, v);
                module.SetParameterValue (i, v);
            }
    }

    std::vector<float> KnobValues (TavrelInterface& owner, int slot)
    {
        std::vector<float> values;
        if (! HasModule (owner, slot))
        {
            auto processor = owner.GetPlayer().GetSlotProcessor (slot);
            for (int i = 0; processor != nullptr && i < processor->GetNumParameters(); ++i)
                values.push_back ((float) processor->GetParameter (i));
            return values;
        }
        if (const auto* sources = owner.GetModuleAPI().GetParameterSources (slot))
            for (int i = 0; i < knobCount; ++i)
                values.push_back (StoredModulationValue (sources[i]));
        return values;
    }

    // The patch text with every number a line holds ("key : 0.42", "host : 6") replaced by the given text.
    std::string WithEveryNumber (const std::string& text, const std::string& replacement)
    {
        std::istringstream lines (text);
        std::string line, result;
        while (std::getline (lines, line))
        {
            const auto colon = line.find (" : ");
            if (colon != std::string::npos)
            {
                const auto value = line.substr (colon + 3);
                char* end = nullptr;
                std::strtod (value.c_str(), &end);
                if (! value.empty() && end != value.c_str() && *end == '\0')
                    line = line.substr (0, colon + 3) + replacement;
            }
            result += line + "\n";
        }
        return result;
    }

    bool AllFinite (const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (samples[i]))
                return false;
        return true;
    }

    // Four blocks of the slot's processor with a held note and a tone at its input: whether every sample it gave is
    // finite.
    bool PlaysFiniteAudio (TavrelInterface& owner, int slot)
    {
        auto processor = owner.GetPlayer().GetSlotProcessor (slot);
        if (processor == nullptr)
            return false;
        std::vector<NoteRow> rows;
        for (int b = 0; b < 4; ++b)
            rows.push_back ({ b, 1, b + 1, 0, 57, 57.0f, 0.5f, 90.0f });
        AudioBlock block;
        block.GetStereo();
        for (int b = 0; b < 4; ++b)
        {
            block.layout = AudioBlock::mono;
            block.count = blockSize;
            auto* mono = block.GetMono();
            mono->count = blockSize;
            for (int i = 0; i < blockSize; ++i)
                mono->samples[i] = 0.25f * std::sin (0.0288f * (float) (b * blockSize + i));
            SkelmorFrame frame = ScriptedFrame (rows, b);
            bool extra = false;
            processor->ProcessBlock (block, &frame, &extra);
            bool finite = true;
            if (block.layout == AudioBlock::mono)
                finite = AllFinite (block.monoPlane->samples, blockSize);
            else if (block.layout == AudioBlock::stereo)
                finite = AllFinite (block.stereoPlane->left, blockSize) && AllFinite (block.stereoPlane->right, blockSize);
            else if (block.layout == AudioBlock::eightChannels)
                for (const auto& pair : block.eightChannelPlane->pairs)
                    finite = finite && AllFinite (pair.left, blockSize) && AllFinite (pair.right, blockSize);
            if (! finite)
                return false;
        }
        return true;
    }

    bool AudioSideFinite (TavrelInterface& owner, int slot)
    {
        const auto* audio = owner.GetModuleAPI().GetAlternateParameterSources (slot);
        for (int i = 0; audio != nullptr && i < knobCount; ++i)
            for (const float field : { audio[i].value, audio[i].x1, audio[i].floor, audio[i].x2, audio[i].ceil,
                                       audio[i].x3, audio[i].curve })
                if (! std::isfinite (field))
                    return false;
        return true;
    }

    // The key under which the module's own lines save knob i, found by moving the knob alone: the one line of the
    // save that changes, unless that is a line of the framework's block of other knobs. Empty when there is none.
    std::string OwnKeyOfKnob (TavrelInterface& owner, int slot, int i, const std::string& before)
    {
        auto& api = owner.GetModuleAPI();
        const float kept = StoredModulationValue (api.GetParameterSources (slot)[i]);
        api.SetParameterValue (slot, i, std::abs (kept - 0.77f) > 0.1f ? 0.77f : 0.23f);
        const auto after = SavedPatchText (owner);
        api.SetParameterValue (slot, i, kept);
        std::istringstream lines (after), old (before);
        std::set<std::string> known;
        for (std::string line; std::getline (old, line);)
            known.insert (line);
        std::vector<std::string> changed;
        for (std::string line; std::getline (lines, line);)
            if (! known.contains (line))
                changed.push_back (line);
        if (changed.size() != 1 || changed[0].find (" : ") == std::string::npos)
            return {};
        const auto key = changed[0].substr (changed[0].find_first_not_of (' '));
        const auto name = key.substr (0, key.find (" : "));
        return name.rfind ("knob", 0) == 0 ? std::string() : name;
    }

    // The text with the line "key : ..." of the module's state rewritten in the cable form from (host, 0).
    std::string WithCableLine (const std::string& text, const std::string& key, int host)
    {
        std::istringstream lines (text);
        std::string result;
        for (std::string line; std::getline (lines, line);)
        {
            const auto start = line.find_first_not_of (' ');
            if (start != std::string::npos && line.compare (start, key.size() + 3, key + " : ") == 0)
                line = line.substr (0, start) + key + " : Cable\n{\nhost : " + std::to_string (host)
                     + "\nparameter : 0\n}";
            result += line + "\n";
        }
        return result;
    }

    std::string Report (const std::vector<std::string>& failures)
    {
        std::string report;
        for (const auto& failure : failures)
            report += failure + "\n";
        return report;
    }
}

// Every kind, its knobs all at 1, then 0, then a value between, saved, loaded into a rack and played there: the audio
// side takes every loaded value, and the patch saves as it was loaded. Every knob that takes a cable keeps it, on
// both sides. A patch whose numbers are nan, infinite, too large for a float or -0 loads and plays finite audio.
TEST (LoadedValues, EveryKindPlaysWhatItsPatchSays)
{
    // The fast hexaphonic tracker keeps its settings in the preferences, not in the patch.
    const std::set<std::string> knobsInPreferences { "Tavrel 3 HEX FLASH" };
    // The looper's switches and recording inputs start from their defaults when a patch is loaded, unless cabled.
    const std::map<std::string, std::set<size_t>> knobsAtDefaultsWhenLoaded { { "Looper", { 0, 1, 2, 3, 10, 11, 12, 13 } } };
    std::vector<std::string> failures;
    for (const auto& kind : BuildableModuleKindNames())
    {
        const auto name = kind.toStdString();
        auto source = MakePatchInterfaceFor (kind);
        std::string failure;
        const int slot = LoadKind (*source, kind, failure);
        if (slot < 0)
        {
            failures.push_back (failure);
            continue;
        }

        // The first load goes into a fresh rack, whose published records are all the default record (a knob at 1).
        LoadingRack rack (kind);
        std::string between;
        for (const float v : { 1.0f, 0.0f, 0.37f })
        {
            const auto at = name + " at " + juce::String (v, 2).toStdString();
            SetEveryKnob (*source, slot, v);
            const auto saved = SavedPatchText (*source);
            std::string problems;
            if (! rack.Load (saved, problems) || ! problems.empty())
            {
                failures.push_back (at + ": does not reopen: " + problems);
                continue;
            }
            const int loadedSlot = SlotOfKind (*rack.owner, kind);
            rack.RunBlock();
            if (const auto differences = AudioSideDifferences (*rack.owner, loadedSlot); ! differences.empty())
                failures.push_back (at + ": the audio side differs:" + differences);

            const auto again = SavedPatchText (*rack.owner);
            if (v == 0.37f)
                between = again;
            else
            {
                auto expected = KnobValues (*source, slot);
                const auto loaded = KnobValues (*rack.owner, loadedSlot);
                if (const auto reset = knobsAtDefaultsWhenLoaded.find (name); reset != knobsAtDefaultsWhenLoaded.end())
                    for (const size_t index : reset->second)
                        if (index < expected.size() && index < loaded.size())
                            expected[index] = loaded[index];
                for (size_t i = 0; i < loaded.size() && i < expected.size() && ! knobsInPreferences.contains (name); ++i)
                    if (std::lround (100.0f * loaded[i]) != std::lround (100.0f * expected[i]))
                        failures.push_back (at + ": knob " + std::to_string (i) + " loads as "
                                            + std::to_string (loaded[i]) + " not " + std::to_string (expected[i]));
                if (again != saved)
                    failures.push_back (at + ": saves\n" + again + "\n    instead of\n" + saved);
            }
            if (! rack.Load (again, problems) || SavedPatchText (*rack.owner) != again)
                failures.push_back (at + ": saved, reopened and saved again gives another text");
        }

        // Cables into every knob that takes one, first in the cable form of each key the module's own lines write.
        const int cableFrom = slot == 34 ? 5 : 34;
        const auto plain = SavedPatchText (*source);
        std::map<int, std::string> ownKeys;
        std::vector<int> cabled;
        if (HasModule (*source, slot))
        {
            auto& api = source->GetModuleAPI();
            for (int i = 0; i < knobCount; ++i)
            {
                if (auto key = OwnKeyOfKnob (*source, slot, i, plain); ! key.empty())
                    ownKeys[i] = key;
                int host = -1, parameter = -1;
                api.ConnectCable (cableFrom, 0, slot, i);
                if (api.GetCableSource (&api.GetParameterSources (slot)[i], host, parameter) && host == cableFrom
                    && parameter == 0)
                    cabled.push_back (i);
                else
                    ownKeys.erase (i);
            }
        }
        if (! ownKeys.empty())
        {
            auto text = plain;
            for (const auto& [i, key] : ownKeys)
                text = WithCableLine (text, key, cableFrom);
            std::string problems;
            rack.Load (text, problems);
            const int loadedSlot = SlotOfKind (*rack.owner, kind);
            auto& api = rack.owner->GetModuleAPI();
            for (const auto& [i, key] : ownKeys)
            {
                int host = -1, parameter = -1;
                if (loadedSlot < 0 || ! api.GetCableSource (&api.GetParameterSources (loadedSlot)[i], host, parameter)
                    || host != cableFrom)
                    failures.push_back (name + ": \"" + key + " : Cable\" does not cable knob " + std::to_string (i));
            }
        }
        if (! cabled.empty())
        {
            const auto saved = SavedPatchText (*source);
            std::string problems;
            if (rack.Load (saved, problems))
            {
                const int loadedSlot = SlotOfKind (*rack.owner, kind);
                rack.RunBlock();
                auto& api = rack.owner->GetModuleAPI();
                const auto* ui = api.GetParameterSources (loadedSlot);
                const auto* audio = api.GetAlternateParameterSources (loadedSlot);
                const auto* cableTarget = &api.GetAlternateParameterSources (cableFrom)[0];
                for (const int i : cabled)
                {
                    int host = -1, parameter = -1;
                    if (! api.GetCableSource (&ui[i], host, parameter) || host != cableFrom || parameter != 0)
                        failures.push_back (name + ": knob " + std::to_string (i) + " loses its cable\n" + saved);
                    else if (audio[i].kind != ModulationSource::Cable || audio[i].target != cableTarget)
                        failures.push_back (name + ": knob " + std::to_string (i) + " plays without its cable");
                }
                if (const auto again = SavedPatchText (*rack.owner); again != saved)
                    failures.push_back (name + " cabled: saves\n" + again + "\n    instead of\n" + saved);
            }
            else
                failures.push_back (name + " cabled: does not reopen: " + problems);
        }

        // (The patch text takes a '-' only before a digit, so a negative number too large is the negative infinity.)
        for (const std::string bad : { "nan", "inf", "-1e308", "1e308", "-0" })
        {
            std::string problems;
            const bool loaded = rack.Load (WithEveryNumber (between, bad), problems);
            const int loadedSlot = SlotOfKind (*rack.owner, kind);
            if (! loaded || loadedSlot < 0 || rack.owner->GetPlayer().GetSlotProcessor (loadedSlot) == nullptr)
            {
                failures.push_back (name + " with " + bad + ": does not load: " + problems);
                continue;
            }
            rack.RunBlock();
            if (! AudioSideFinite (*rack.owner, loadedSlot))
                failures.push_back (name + " with " + bad + ": a knob plays a number that is not finite");
            if (! PlaysFiniteAudio (*rack.owner, loadedSlot))
                failures.push_back (name + " with " + bad + ": plays audio that is not finite");
        }
    }
    EXPECT_TRUE (failures.empty()) << Report (failures);
}

namespace
{
    template <class Module>
    Module* ModuleIn (TavrelInterface& owner, int slot)
    {
        auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (owner.GetPlayer().GetSlotProcessor (slot));
        return host != nullptr ? dynamic_cast<Module*> (host->GetModule()) : nullptr;
    }

    // What the module's audio side plays of a setting, read from the module found in the slot; -1 without one.
    template <class Module>
    std::function<int (TavrelInterface&, int)> Plays (std::function<int (Module&)> read)
    {
        return [read] (TavrelInterface& owner, int slot) {
            auto* module = ModuleIn<Module> (owner, slot);
            return module != nullptr ? read (*module) : -1;
        };
    }

    // The kind of the audio-side source of the knob the module saves under key: what a pressure switch turns.
    std::function<int (TavrelInterface&, int)> KnobKind (const char* (*keyOf) (int32_t), const std::string& key)
    {
        return [keyOf, key] (TavrelInterface& owner, int slot) {
            for (int32_t i = 0; i < knobCount; ++i)
                if (key == keyOf (i))
                    return (int) owner.GetModuleAPI().GetAlternateParameterSources (slot)[i].kind;
            return -1;
        };
    }

    // Whether a line of the text, without its blanks either side, is the given one.
    bool HasLine (const std::string& text, const std::string& wanted)
    {
        std::istringstream lines (text);
        for (std::string line; std::getline (lines, line);)
            if (const auto start = line.find_first_not_of (' '); start != std::string::npos
                && line.substr (start, line.find_last_not_of (' ') + 1 - start) == wanted)
                return true;
        return false;
    }

    struct Choice
    {
        std::string text;
        int plays;
        // False for a choice the module saves by leaving its line out.
        bool written = true;
    };

    // A reel, mode or switch a module saves in a line of its own rather than as a knob; knobLine, when a switch
    // picks the source of a knob, is that knob's line.
    struct SettingRow
    {
        std::string kind, key;
        Choice first, last;
        std::function<int (TavrelInterface&, int)> plays;
        std::string knobLine = {};
    };
}

// Each reel, mode or switch that is not a knob, at its first and its last choice, loaded through the plug-in's own
// loader: the module plays it, saves it as it was written, and the patch saves again as it saved.
TEST (LoadedValues, EveryReelModeAndSwitchPlaysItsFirstAndLastChoice)
{
    using AudioOut = AbstractMIDIOutputModule::AbstractProcessor;
    const auto midiOut = [] (std::function<int (AudioOut&)> read) {
        return Plays<AbstractMIDIOutputModule> ([read] (AbstractMIDIOutputModule& module) {
            return module.GetProcessor() != nullptr ? read (*module.GetProcessor()) : -1;
        });
    };
    const auto chordWheel = [] (std::function<int (ChordWheelProcessor&)> read) {
        return [read] (TavrelInterface& owner, int slot) {
            auto processor = std::dynamic_pointer_cast<ChordWheelProcessor> (owner.GetPlayer().GetSlotProcessor (slot));
            return processor != nullptr ? read (*processor) : -1;
        };
    };
    const int scalar = ModulationSource::Scalar, pressure = ModulationSource::Pressure,
              brightness = ModulationSource::Brightness;
    const std::vector<SettingRow> rows {
        { "Legato", "stealing", { "0", 0 }, { "12", 12 }, Plays<LegatoModule> (&LegatoModule::Stealing) },
        { "Legato", "extending", { "0", 0 }, { "100", 100 }, Plays<LegatoModule> (&LegatoModule::Extending) },
        { "Auto Bassist", "to", { "28", 28 }, { "91", 91 }, Plays<BassFilterModule> (&BassFilterModule::SplitKey) },
        { "Pitch Filter", "from", { "0", 0 }, { "126", 126 }, Plays<PitchFilterModule> (&PitchFilterModule::FromKey) },
        { "Pitch Filter", "to", { "0", 0 }, { "126", 126 }, Plays<PitchFilterModule> (&PitchFilterModule::ToKey) },
        { "Scale Filter", "root", { "0", 0 }, { "11", 11 }, Plays<ScaleFilterModule> (&ScaleFilterModule::Root) },
        { "Scale Filter", "mode", { "0", 0 }, { "2", 2 }, Plays<ScaleFilterModule> (&ScaleFilterModule::Mode) },
        { "Whammy", "from", { "0", 0 }, { "-12", -12 }, Plays<HalvekWhammyModule> (&HalvekWhammyModule::From) },
        { "Whammy", "to", { "0", 0 }, { "12", 12 }, Plays<HalvekWhammyModule> (&HalvekWhammyModule::To) },
        { "Retuning", "notesInScale", { "6", 6 }, { "18", 18 }, Plays<RetuningModule> (&RetuningModule::NotesInScale) },
        { "Retuning", "keyCenter", { "28", 28 }, { "92", 92 }, Plays<RetuningModule> (&RetuningModule::KeyCenter) },
        { "Keyboard", "type", { "0", 0 }, { "3", 3 }, Plays<KeyboardModule> (&KeyboardModule::GetType) },
        { "Chord Wheel", "root", { "0", 0 }, { "11", 11 }, chordWheel (&ChordWheelProcessor::Root) },
        { "Chord Wheel", "mode", { "0", 0 }, { "1", 1 }, chordWheel (&ChordWheelProcessor::Mode) },
        { "MIDI Output", "mode", { "legacy", midiLegacy }, { "MPE", midiMPE },
          midiOut ([] (AudioOut& out) { return out.format.load(); }) },
        { "MIDI Output", "bendrange", { "0", 0 }, { "48", 48 }, midiOut ([] (AudioOut& out) { return out.bendRange.load(); }) },
        { "MIDI Output", "channelpressure", { "0", 0 }, { "2", 2 },
          midiOut ([] (AudioOut& out) { return out.pressureMode.load(); }) },
        { "Bolmar 3", "polyphony", { "1", 1 }, { "2", 2 },
          Plays<Bolmar3Module> ([] (Bolmar3Module& module) { return module.polyphony.load(); }) },
        { "Bolmar 3", "lowestnote", { "28", 28 }, { "40", 40 },
          Plays<Bolmar3Module> ([] (Bolmar3Module& module) { return module.GetLowestNote(); }) },
        { "Brass", "breathPressure", { "0", scalar }, { "1", pressure }, KnobKind (&BrassModule::Key, "breath"),
          "breath : 0.40" },
        { "Bb Trumpet", "breathPressure", { "0", scalar }, { "1", pressure }, KnobKind (&SoloTrumpetModule::Key, "breath"),
          "breath : 0.40" },
        { "Sax", "breathPressure", { "0", scalar }, { "1", pressure }, KnobKind (&SaxModule::Key, "breath"),
          "breath : 0.40" },
        { "Reed", "breathPressure", { "0", scalar }, { "1", pressure }, KnobKind (&ReedModule::Key, "breath"),
          "breath : 0.40" },
        { "Bow Section", "dynamicsPressure", { "0", scalar, false }, { "1", pressure }, KnobKind (&BowModule::Key, "dynamics"),
          "dynamics : 0.40" },
        { "Veskotron", "voicePressure", { "0", scalar }, { "1", pressure }, KnobKind (&VeskotronModule::Key, "pressure"),
          "pressure : 0.40" },
        { "Organ", "expressionPressure", { "0", scalar }, { "1", pressure },
          KnobKind (&OrganModule::Key, "expression"), "expression : 0.40" },
        { "Organ", "swellPressure", { "0", scalar }, { "1", pressure }, KnobKind (&OrganModule::Key, "comboSwell"),
          "comboSwell : 0.40" },
        { "Organ", "kneeBrightness", { "0", scalar }, { "1", brightness }, KnobKind (&OrganModule::Key, "boosterKnee"),
          "boosterKnee : 0.40" },
    };
    std::vector<std::string> failures;
    for (const auto& row : rows)
        for (const auto& choice : { row.first, row.last })
        {
            const auto line = row.key + " : " + choice.text;
            const auto at = row.kind + " " + line;
            const auto lines = "      " + line + "\n" + (row.knobLine.empty() ? "" : "      " + row.knobLine + "\n");
            const auto text = "\"Setting\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                            + PatchEntry (6, row.kind, lines) + "}";
            LoadingRack rack (row.kind);
            std::string problems;
            if (! rack.Load (text, problems) || ! problems.empty())
            {
                failures.push_back (at + ": does not load: " + problems);
                continue;
            }
            rack.RunBlock();
            const int slot = SlotOfKind (*rack.owner, row.kind);
            if (const int plays = row.plays (*rack.owner, slot); plays != choice.plays)
                failures.push_back (at + ": plays " + std::to_string (plays) + " not " + std::to_string (choice.plays));
            const auto saved = SavedPatchText (*rack.owner, "Setting");
            if (HasLine (saved, line) != choice.written)
                failures.push_back (at + ": saves\n" + saved);
            if (! rack.Load (saved, problems) || SavedPatchText (*rack.owner, "Setting") != saved)
                failures.push_back (at + ": saved, reopened and saved again gives another text");
        }
    EXPECT_TRUE (failures.empty()) << Report (failures);
}

namespace
{
    bool Logged (TavrelInterface& owner, const juce::String& text)
    {
        for (const auto& entry : owner.GetMessageList())
            if (entry.text == text)
                return true;
        return false;
    }

    // The Delay's feedback knob in the rack's slot 7, on the side given.
    const ModulationSource& DelayFeedback (TavrelInterface& owner, bool audioSide)
    {
        auto& api = owner.GetModuleAPI();
        return (audioSide ? api.GetAlternateParameterSources (7) : api.GetParameterSources (7))[1];
    }
}

// A number its control cannot take loads as the control would take it, and the log says so once, naming the module
// and the key.
TEST (LoadedValues, ANumberItsControlCannotTakeIsLoggedWithTheModuleAndItsKey)
{
    LoadingRack rack ("Delay");
    const std::string text = "\"Odd\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                           + "   host 6 : Delay\n   {\n      drywet : 7\n      feedback : nan\n      slapback : -0\n   }\n}";
    std::string problems;
    ASSERT_TRUE (rack.Load (text, problems)) << problems;
    rack.RunBlock();
    auto& api = rack.owner->GetModuleAPI();
    EXPECT_EQ (StoredModulationValue (api.GetAlternateParameterSources (6)[2]), 1.0f);
    EXPECT_EQ (StoredModulationValue (api.GetAlternateParameterSources (6)[1]), 0.25f);
    EXPECT_FALSE (std::signbit (StoredModulationValue (api.GetAlternateParameterSources (6)[3])));
    EXPECT_TRUE (Logged (*rack.owner, "Delay (host 6): drywet : 7 is not a value its control takes; it loads as 1.00"));
    EXPECT_TRUE (Logged (*rack.owner, "Delay (host 6): feedback : nan is not a value its control takes; it loads as 0.25"));
    int lines = 0;
    for (const auto& entry : rack.owner->GetMessageList())
        lines += entry.text.startsWith ("Delay (host 6): ") ? 1 : 0;
    EXPECT_EQ (lines, 2);
}

// A number too small for a double loads as 0 however it is written, unsaid, not as the top of its range; a number too
// large, an infinity of either sign and a text that only looks like a number load as the control takes them, each
// said in one line of a readable length, and the rest of the patch loads with them.
TEST (LoadedValues, ANumberLoadsAsWhatItSaysAndATextThatIsNoNumberIsSaid)
{
    const std::string tiny = "0." + std::string (1000000, '0') + "1", huge = "1" + std::string (1000000, '0');
    const struct
    {
        std::string text;
        float loads;
        bool said;
    } rows[] {
        { "0.25", 0.25f, false }, { "1e-400", 0.0f, false }, { "-1e-400", 0.0f, false }, { tiny, 0.0f, false },
        { "1e400", 1.0f, true },  { huge, 1.0f, true },      { "inf", 1.0f, true },      { "-inf", 0.0f, true },
        { "+-5", 0.0f, true },    { "-.", 0.0f, true },      { ".", 0.0f, true },        { "0x10", 0.0f, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text.substr (0, 12));
        LoadingRack rack ("Delay");
        const std::string text = "\"Odd\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                               + "   host 6 : Delay\n   {\n      drywet : " + row.text + "\n      feedback : 0.40\n   }\n}";
        std::string problems;
        ASSERT_TRUE (rack.Load (text, problems)) << problems;
        rack.RunBlock();
        const auto* audio = rack.owner->GetModuleAPI().GetAlternateParameterSources (6);
        EXPECT_EQ (StoredModulationValue (audio[2]), row.loads);
        EXPECT_FLOAT_EQ (StoredModulationValue (audio[1]), 0.40f);
        std::vector<juce::String> lines;
        for (const auto& entry : rack.owner->GetMessageList())
            if (entry.text.startsWith ("Delay (host 6): "))
                lines.push_back (entry.text);
        ASSERT_EQ (lines.size(), row.said ? 1u : 0u) << (lines.empty() ? juce::String() : lines[0].substring (0, 200));
        if (row.said)
        {
            EXPECT_TRUE (lines[0].endsWith ("is not a value its control takes; it loads as " + FormatFixed2 (row.loads)))
                << lines[0].substring (0, 200);
            EXPECT_LT (lines[0].length(), 160);
        }
    }
}

namespace
{
    // The lines the rack logged for the modules of the given slots, in order.
    std::vector<juce::String> ModuleLines (TavrelInterface& owner, std::initializer_list<int> slots)
    {
        std::vector<juce::String> lines;
        for (const auto& entry : owner.GetMessageList())
            for (const int slot : slots)
                if (entry.text.contains (" (host " + juce::String (slot) + "): "))
                    lines.push_back (entry.text);
        return lines;
    }

    // The patch text loaded as a file and as the state a host hands back, each into a fresh rack: the roads a
    // hand-edited patch takes into the plug-in.
    struct PatchRoad
    {
        const char* name;
        std::function<bool (TavrelInterface&, const std::string&, juce::String&)> load;
    };

    const PatchRoad patchRoads[] {
        { "file", [] (TavrelInterface& owner, const std::string& text, juce::String& problems)
          {
              const TempFolder folder;
              const auto file = folder.GetChild ("Odd.patch");
              return file.replaceWithData (text.data(), text.size()) && owner.LoadPatch (file.getFullPathName().toStdString(), problems);
          } },
        { "saved state", [] (TavrelInterface& owner, const std::string& text, juce::String&)
          {
              ArchiveFileTree archive;
              archive.WriteFile ("Odd.patch", text.data(), (int32_t) text.size());
              const auto state = ArchivePacker().Pack (archive, ArchivePacker::hostStateLevel).bytes;
              owner.LoadHostState (state.getData(), (int) state.getSize(), {});
              return owner.hostPatchPending.load() == 0 && owner.GetPatchRecord().name == "Odd";
          } },
    };
}

// A knob's saved number is its value's leading number, whatever follows it on its line, and a value with more than its
// number, or none, is said exactly as written with what it loads as; in a list, each element is its own leading
// number (taken in whole steps), an element that starts with none keeps its control's value, and each is said so. The
// rest of the patch loads with them, from a file and from a host's saved state. A number written whole is unsaid.
TEST (LoadedValues, AKnobReadsItsLeadingNumberAndSaysTheRestAsWritten)
{
    const std::string listRefused = " is not a list of 6 values its controls take; they load as [0,0,0,0,0,0]";
    const struct
    {
        std::string value;
        // The Delay's dry/wet (0..1), and the String Retuning's sixth string in semitones (-24..24) where the value
        // stands last in its list.
        float knob;
        int semitones;
        // The line said where the list is no list of six elements, "" where its element is said.
        std::string listSaid {};
    } rows[] {
        { "0.75", 0.75f, 0 },          { "0.75x", 0.75f, 0 },         { "12x", 1.0f, 12 },
        { "440Hz", 1.0f, 24 },         { "0.75 0.6", 0.75f, 0 },
        { "0.5 # louder", 0.5f, 0 },   { "f(1)", 0.0f, 0 },           { "f(1,2,3)", 0.0f, 0 },
        { "0.5,", 0.5f, 0, "semitones : [0,0,3,0,5,0.5,]" + listRefused },
        { "0.5)", 0.5f, 0 },           { "(0.5)", 0.0f, 0 },          { "0.5 ; c", 0.5f, 0 },
        { "0.5 // c", 0.5f, 0 },       { "0.5 \"x\"", 0.5f, 0 },     { "1 + 2 + 3", 1.0f, 1 },
        { "0x1p+3", 0.0f, 0 },         { "0.2+0.3", 0.2f, 0 },        { "0.5 + 0.1", 0.5f, 0 },
        { "[0.5]", 0.0f, 0 },          { "[]", 0.0f, 0 },             { "-2-", 0.0f, -2 },
        { "- 2", 0.0f, 0 },            { "1+", 1.0f, 1 },             { "5-", 1.0f, 5 },
        { "0.5-", 0.5f, 0 },           { "1-2", 1.0f, 1 },            { "1e--5", 1.0f, 1 },
        { "0x1p-3", 0.0f, 0 },         { "-", 0.0f, 0 },              { "+", 0.0f, 0 },
        { "- 0.5", 0.0f, 0 },          { "information", 0.0f, 0 },
    };
    for (const auto& road : patchRoads)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (road.name) + ": " + row.value);
            LoadingRack rack ("Delay");
            const std::string text = "\"Odd\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                                   + PatchEntry (6, "Delay", "      drywet : " + row.value + "\n      feedback : 0.40\n")
                                   + PatchEntry (7, "String Retuning", "      semitones : [0,0,3,0,5," + row.value
                                                                           + "]\n      cents : [1,2,3,4,5,6]\n")
                                   + PatchEntry (8, "Delay", "      drywet : 0.30\n") + "}";
            juce::String problems;
            ASSERT_TRUE (road.load (*rack.owner, text, problems)) << problems;
            rack.RunBlock();
            auto& api = rack.owner->GetModuleAPI();
            EXPECT_FLOAT_EQ (StoredModulationValue (api.GetAlternateParameterSources (6)[2]), row.knob);
            EXPECT_FLOAT_EQ (StoredModulationValue (api.GetAlternateParameterSources (6)[1]), 0.40f);
            EXPECT_FLOAT_EQ (StoredModulationValue (api.GetAlternateParameterSources (8)[2]), 0.30f);
            const auto saved = SavedPatchText (*rack.owner, "Odd");
            const std::string list = row.listSaid.empty() ? "semitones : [0,0,3,0,5," + std::to_string (row.semitones) + "]"
                                                          : "semitones : [0,0,0,0,0,0]";
            EXPECT_TRUE (HasLine (saved, list)) << saved;
            EXPECT_TRUE (HasLine (saved, "cents : [1,2,3,4,5,6]")) << saved;
            std::vector<juce::String> said;
            if (row.value != "0.75")
                said = {
                    "Delay (host 6): drywet : " + row.value + " is not a value its control takes; it loads as "
                        + FormatFixed2 (row.knob),
                    "String Retuning (host 7): "
                        + (row.listSaid.empty() ? "semitones : " + row.value + " is not a value its control takes; it loads as "
                                                      + FormatFixed2 ((float) row.semitones)
                                                : row.listSaid),
                };
            EXPECT_EQ (ModuleLines (*rack.owner, { 6, 7, 8 }), said);
        }
}

// Whatever follows a list on its line makes the line one text, which the list's controls refuse whole, and the patch
// loads: "# drop D" is no comment, which the state text has none of. A list of the wrong length is refused and said
// too; it was passed over unsaid. A number out of an element's range is held to it and said, as a knob's is, and an
// element that is no number keeps its own control's default (a Chord Shifter's heel -8, its toe 5).
TEST (LoadedValues, AListLineThatIsNoListOfItsValuesIsRefusedAndSaid)
{
    const auto example = [] (const char* name)
    { return juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile (name).loadFileAsString(); };
    const juce::String retuning = example ("hex/string-retuning.patch"), shifter = example ("hex/chord-shifter.patch");
    const juce::String semitones = "semitones : [0,0,0,0,0,-2]", heel = "heel : [-8,-8,-8,-8,-8,-8]",
                       toe = "toe : [5,5,5,5,5,5]";
    ASSERT_TRUE (retuning.contains (semitones) && shifter.contains (heel) && shifter.contains (toe));
    const struct
    {
        const juce::String& patch;
        const juce::String& line;
        const char* given;
        const char* saved;
        const char* said;
    } rows[] {
        { retuning, semitones, "semitones : [0,0,3,0,5,-2] # drop D", "semitones : [0,0,0,0,0,0]",
          "semitones : [0,0,3,0,5,-2] # drop D is not a list of 6 values its controls take; they load as [0,0,0,0,0,0]" },
        { retuning, semitones, "semitones : [0,0,3]", "semitones : [0,0,0,0,0,0]",
          "semitones : [0,0,3] is not a list of 6 values its controls take; they load as [0,0,0,0,0,0]" },
        { retuning, semitones, "semitones : 0", "semitones : [0,0,0,0,0,0]",
          "semitones : 0 is not a list of 6 values its controls take; they load as [0,0,0,0,0,0]" },
        { retuning, semitones, "semitones : [0,0,3,0,5,30]", "semitones : [0,0,3,0,5,24]",
          "semitones : 30 is not a value its control takes; it loads as 24.00" },
        { retuning, semitones, "semitones : [0,0,3,0,5,nan]", "semitones : [0,0,3,0,5,0]",
          "semitones : nan is not a value its control takes; it loads as 0.00" },
        { retuning, semitones, "semitones : [0,0,3,0,5,-2.7]", "semitones : [0,0,3,0,5,-2]", "" },
        { shifter, heel, "heel : [0,-3,-8,-8,-8,x+]", "heel : [0,-3,-8,-8,-8,-8]",
          "heel : x+ is not a value its control takes; it loads as -8.00" },
        { shifter, toe, "toe : [5,5,5,5,5,x+]", "toe : [5,5,5,5,5,5]",
          "toe : x+ is not a value its control takes; it loads as 5.00" },
        { shifter, toe, "toe : [5,5,5,5,5,20]", "toe : [5,5,5,5,5,12]",
          "toe : 20 is not a value its control takes; it loads as 12.00" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.given);
        const bool retunes = &row.patch == &retuning;
        LoadingRack rack (retunes ? "String Retuning" : "Chord Shifter");
        std::string problems;
        ASSERT_TRUE (rack.Load (row.patch.replace (row.line, row.given).toStdString(), problems)) << problems;
        const auto saved = SavedPatchText (*rack.owner, "Lists");
        EXPECT_TRUE (HasLine (saved, row.saved)) << saved;
        EXPECT_TRUE (HasLine (saved, retunes ? "cents : [0,0,0,0,0,0]" : "middle : [0,0,0,0,0,0]")) << saved;
        const auto lines = ModuleLines (*rack.owner, { 6 });
        EXPECT_EQ (lines, *row.said == 0 ? std::vector<juce::String> {}
                                         : std::vector<juce::String> { (retunes ? "String Retuning (host 6): "
                                                                                : "Chord Shifter (host 6): ")
                                                                       + juce::String (row.said) });
    }
}

// The other modules that read a number of their own say so in the same one line: the trackers' gate and dynamics,
// the bow's knobs (refused, not clamped), the chain's colour and the MIDI control's curves.
TEST (LoadedValues, EveryModuleLogsTheNumbersItCannotTake)
{
    struct Row
    {
        std::string kind, lines, logged;
    };
    const std::vector<Row> rows {
        { "Tavrel 2", "gate : 7", "gate : 7 is not a value its control takes; it loads as 1.00" },
        { "Tavrel 3 HEX", "gate : 0.3\n      dynamics : -1e308",
          "dynamics : -1e308 is not a value its control takes; it loads as 0.00" },
        { "Bow Section", "technique : nan\n      weight : 0.5",
          "technique : nan is not a value its control takes; it loads as 0.00" },
        { "Bow Section", "tightness : 1.5", "tightness : 1.5 is not a value its control takes; it loads as 0.62" },
        { "Chain", "color :\n      {\n         red : 1e308\n         green : 0.5\n      }",
          "red : 1e308 is not a value its control takes; it loads as 1.00" },
        { "MIDI Control", "pressure1 : PressureModulation\n      {\n         floor : 0.1\n         curve : -3\n      }",
          "curve : -3 is not a value its control takes; it loads as -1.00" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.kind + ": " + row.lines);
        LoadingRack rack (row.kind);
        const int host = row.kind == "Chain" ? 5 : row.kind == "MIDI Control" ? 32 : 6;
        const auto entry = PatchEntry (host, row.kind, "      " + row.lines + "\n");
        const std::string text = "\"Odd\" : Patch\n{\n" + PatchEntry (34, "Patch Settings")
                               + (host == 5 ? entry : PatchEntry (5, "Chain") + entry) + "}";
        std::string problems;
        ASSERT_TRUE (rack.Load (text, problems)) << problems;
        std::vector<juce::String> lines;
        for (const auto& logged : rack.owner->GetMessageList())
            if (logged.text.startsWith (row.kind + " (host "))
                lines.push_back (logged.text);
        ASSERT_EQ (lines.size(), 1u) << (lines.empty() ? "" : lines.back());
        EXPECT_TRUE (lines[0].endsWith ("): " + row.logged)) << lines[0];
    }
}

// A whole number a reel or tab row cannot take (the organ's tab masks, the bass tracker's polyphony) is clamped to
// what it can take, as a knob's number is, said in the same one line, played and saved clamped. A mask too large or
// below zero silenced the combo organ without a word, and the tracker kept a polyphony of -5 or 2^31 and wrote it back.
TEST (LoadedValues, AWholeNumberItsReelCannotTakeIsClampedAndLogged)
{
    struct Row
    {
        std::string kind, line, logged;
        int plays;
        std::string saved;
    };
    const auto toneTabs = [] (TavrelInterface& owner, int slot) {
        const auto* audio = owner.GetModuleAPI().GetAlternateParameterSources (slot);
        return (int) std::lround (StoredModulationValue (audio[OrganModule::toneTabs]) * 511.0f);
    };
    const auto polyphony = Plays<Bolmar3Module> ([] (Bolmar3Module& module) { return module.polyphony.load(); });
    const std::vector<Row> rows {
        { "Organ", "toneTabs : 99999999999", "toneTabs : 99999999999 is not a value its control takes; it loads as 511.00",
          511, "toneTabs : 511" },
        { "Organ", "toneTabs : -5", "toneTabs : -5 is not a value its control takes; it loads as 0.00", 0, "toneTabs : 0" },
        { "Organ", "toneTabs : 300.7", "", 300, "toneTabs : 300" },
        { "Bolmar 3", "polyphony : -5", "polyphony : -5 is not a value its control takes; it loads as 0.00", 0,
          "polyphony : 0" },
        { "Bolmar 3", "polyphony : 2147483648",
          "polyphony : 2147483648 is not a value its control takes; it loads as 2.00", 2, "polyphony : 2" },
        { "Bolmar 3", "polyphony : 1", "", 1, "polyphony : 1" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.kind + ": " + row.line);
        LoadingRack rack (row.kind);
        const std::string text = "\"Odd\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                               + PatchEntry (6, row.kind, "      " + row.line + "\n") + "}";
        std::string problems;
        ASSERT_TRUE (rack.Load (text, problems)) << problems;
        rack.RunBlock();
        std::vector<juce::String> lines;
        for (const auto& logged : rack.owner->GetMessageList())
            if (logged.text.startsWith (row.kind + " (host "))
                lines.push_back (logged.text);
        if (row.logged.empty())
            EXPECT_TRUE (lines.empty()) << lines.front();
        else
        {
            ASSERT_EQ (lines.size(), 1u) << (lines.empty() ? "" : lines.back());
            EXPECT_TRUE (lines[0].endsWith ("): " + row.logged)) << lines[0];
        }
        const int slot = SlotOfKind (*rack.owner, row.kind);
        EXPECT_EQ (row.kind == "Organ" ? toneTabs (*rack.owner, slot) : polyphony (*rack.owner, slot), row.plays);
        const auto saved = SavedPatchText (*rack.owner, "Odd");
        EXPECT_TRUE (HasLine (saved, row.saved)) << saved;
    }
}

// A scale degree below the unison is saved like any other and comes back in its place.
TEST (LoadedValues, AMicrotonalScaleKeepsItsNegativeCents)
{
    LoadingRack rack ("Microtonal");
    const std::string text = "\"Scale\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                           + "   host 6 : Microtonal\n   {\n      cents 1 : -31.50\n      cents 2 : 701.96\n"
                             "      cents 3 : 1200.00\n   }\n}";
    std::string problems;
    ASSERT_TRUE (rack.Load (text, problems)) << problems;
    const auto saved = SavedPatchText (*rack.owner);
    EXPECT_NE (saved.find ("cents 1 : -31.50"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("cents 2 : 701.96"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("cents 3 : 1200.00"), std::string::npos) << saved;
}

// The modulators example drives the delay's feedback through a cable written in the knob's own key: both sides of
// the rack follow it, and so does the patch saved and opened again.
TEST (LoadedValues, TheModulatorsExampleKeepsItsFeedbackCable)
{
    const auto example = juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile ("sequencing/modulators.patch");
    LoadingRack rack ("Delay");
    std::string problems;
    ASSERT_TRUE (rack.Load (example.loadFileAsString().toStdString(), problems)) << problems;
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass == 0 ? "loaded" : "saved and opened again");
        rack.RunBlock();
        int host = -1, parameter = -1;
        EXPECT_TRUE (rack.owner->GetModuleAPI().GetCableSource (&DelayFeedback (*rack.owner, false), host, parameter));
        EXPECT_EQ (host, 6);
        EXPECT_EQ (parameter, 3);
        EXPECT_EQ (DelayFeedback (*rack.owner, true).kind, ModulationSource::Cable);
        EXPECT_EQ (DelayFeedback (*rack.owner, true).target, &rack.owner->GetModuleAPI().GetAlternateParameterSources (6)[3]);
        ASSERT_TRUE (rack.Load (SavedPatchText (*rack.owner, "Modulators"), problems)) << problems;
    }
}

namespace
{
    // The recorder's tap of the system's sound, counting its starts and stops.
    struct CountedTap final : AppleTap
    {
        int32_t Start (uint32_t, Callback) override
        {
            ++starts;
            return 0;
        }
        void Stop() override { ++stops; }
        std::string FailureText() const override { return {}; }
        static inline std::atomic<int> starts { 0 }, stops { 0 };
    };
}

// A recorder of the system's sound records from the block its switch turns on, whatever turns it: the patch that
// loads it on, a cable from another module's knob, or a value set from outside its face (published to the audio side
// as the interface does); the capture stops when the switch goes off. Before, only the face's button started the capture, and the take stayed empty.
TEST (LoadedValues, ARecordSwitchTurnedAnyWayRunsTheRecordersCapture)
{
    const AppleTapFactory kept = RecorderBackingMediaModule::systemAudioTaps;
    RecorderBackingMediaModule::systemAudioTaps = [] (void*) -> std::unique_ptr<AppleTap> {
        return std::make_unique<CountedTap>();
    };
    const std::string delay = PatchEntry (7, "Delay", "      drywet : 1.00\n");
    const std::pair<std::string, std::string> cases[] {
        { "loaded on", "      knobs :\n      {\n         knob1 : 1.00\n      }\n" },
        { "cabled", "      knobs :\n      {\n         knob1 : Cable\n         {\n            host : 7\n"
                    "            parameter : 2\n         }\n      }\n" },
        { "set", "" },
    };
    for (const auto& [name, lines] : cases)
    {
        SCOPED_TRACE (name);
        CountedTap::starts = 0;
        CountedTap::stops = 0;
        LoadingRack rack ("Recorder");
        const std::string text = "\"Recording\" : Patch\n{\n" + PatchEntry (34, "Patch Settings") + PatchEntry (5, "Chain")
                               + PatchEntry (6, "Recorder", lines) + delay + "}";
        std::string problems;
        ASSERT_TRUE (rack.Load (text, problems)) << problems;
        auto processor = std::dynamic_pointer_cast<RecorderProcessor> (rack.owner->GetPlayer().GetSlotProcessor (6));
        ASSERT_NE (processor, nullptr);
        RecorderBackingMediaModule& recorder = processor->GetRecorder();
        ASSERT_EQ (recorder.GetRecordingInput(), RecorderTake::recordSystem);
        auto& api = rack.owner->GetModuleAPI();
        if (lines.empty())
        {
            rack.RunBlock();
            ASSERT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
            EXPECT_EQ (CountedTap::starts.load(), 0) << "the switch is off";
            api.SetParameterValue (6, RecorderBackingMediaModule::recordSwitch, 1.0f);
            rack.owner->GetPlayer().PublishSources();
        }
        rack.RunBlock();
        ASSERT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
        EXPECT_EQ (CountedTap::starts.load(), 1);
        EXPECT_EQ (CountedTap::stops.load(), 0);

        // A cabled switch goes off with the knob at the cable's other end.
        if (name == "cabled")
            api.SetParameterValue (7, 2, 0.0f);
        else
            api.SetParameterValue (6, RecorderBackingMediaModule::recordSwitch, 0.0f);
        rack.owner->GetPlayer().PublishSources();
        rack.RunBlock();
        ASSERT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
        EXPECT_EQ (CountedTap::stops.load(), 1);
    }
    RecorderBackingMediaModule::systemAudioTaps = kept;
}
