/*
 * Maps module names to the code that constructs their processors. Three tables hold the rows: one
 * searched by CreateModuleByName, one searched by FindFactoryKind, and one indexed by FileKind for
 * modules made from a file. A caller finds a row by name or by kind, and ConstructModuleKind then
 * runs its construct function with the ModuleConstruction arguments, turning an exception into a
 * null result and an error text. The remaining functions list the names or rows of these tables,
 * or tell whether a name is known. The tables are constant, so the pointers and references to rows
 * that are handed out stay valid.
 */
#include "modules/catalogue/ModuleKinds.h"

#include "instruments/bow/BowModule.h"
#include "instruments/brass/BrassModule.h"
#include "instruments/brass/SoloBrassModule.h"
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/SaxModule.h"
#include "modules/amps/halvek/HalvekAmpModule.h"
#include "modules/amps/nam/NAMModule.h"
#include "modules/catalogue/ChainModule.h"
#include "modules/catalogue/PatchSettingsModule.h"
#include "modules/effects/cabinet/ConvolverModule.h"
#include "modules/effects/chorus/ATKChorusModule.h"
#include "modules/effects/delay/ATKDelayModule.h"
#include "modules/effects/duroridiz/DurorIdizModule.h"
#include "modules/effects/flanger/MDAFlangerModule.h"
#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/effects/halvek/HalvekHarmonicsModule.h"
#include "modules/effects/ladder/RediriMoogModule.h"
#include "modules/effects/ladder/VALadderModule.h"
#include "modules/effects/mixer/MixerModule.h"
#include "modules/effects/overdrive/OverdriveModule.h"
#include "modules/effects/pitchshift/PitchShifterModule.h"
#include "modules/effects/reverb/ReverbModule.h"
#include "modules/effects/soundstage/SoundstageModule.h"
#include "modules/effects/sustainer/SustainerModule.h"
#include "modules/effects/tubeamp/PreAmpModule.h"
#include "modules/effects/unison/UnisonModule.h"
#include "modules/media/BackingMediaModule.h"
#include "modules/media/RecorderBackingMediaModule.h"
#include "modules/media/LooperModule.h"
#include "modules/media/SFZSamplerModule.h"
#include "modules/midi/AudioDeviceModule.h"
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MIDIDeviceModule.h"
#include "modules/midi/MIDIOutputModule.h"
#include "modules/midi/MIDITroubleshootModule.h"
#include "modules/notes/BassFilterModule.h"
#include "modules/notes/ChordShifterModule.h"
#include "modules/notes/ChordWheelProcessor.h"
#include "modules/notes/ChromaticModule.h"
#include "modules/notes/DynamicsModule.h"
#include "modules/notes/GainModule.h"
#include "modules/notes/HalvekCompressorModule.h"
#include "modules/notes/HalvekSustainerProcessor.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/LegatoModule.h"
#include "modules/notes/OpenStringsFilterModule.h"
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/RetuningModule.h"
#include "modules/notes/ScaleFilterModule.h"
#include "modules/notes/StrikeFilterModule.h"
#include "modules/notes/StringFilterModule.h"
#include "modules/notes/StringRetuningModule.h"
#include "modules/notes/TransposeModule.h"
#include "modules/notes/VibratoModule.h"
#include "modules/notes/XYPadModule.h"
#include "modules/scripting/CodeModule.h"
#include "modules/scripting/CppModule.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/RemoteModule.h"
#include "modules/scripting/NetworkModule.h"
#include "modules/sequencing/ArpeggiatorModule.h"
#include "modules/sequencing/KeyboardModule.h"
#include "modules/sequencing/ModulatorsModule.h"
#include "modules/sequencing/SequencerModule.h"
#include "modules/sequencing/ShredderModule.h"
#include "modules/synths/generator/StringsModule.h"
#include "modules/synths/keyboards/OrganModule.h"
#include "modules/synths/keyboards/VeskotronModule.h"
#include "modules/synths/ported/DX10SynthModule.h"
#include "modules/synths/ported/EPianoModule.h"
#include "modules/synths/ported/JX10SynthModule.h"
#include "modules/synths/ported/PianoSynth.h"
#include "modules/synths/splitter/HalvekSawModule.h"
#include "trackers/modules/LatencyMeasureModule.h"
#include "trackers/modules/PolyTunerModule.h"
#include "trackers/modules/QuilletProcessor.h"
#include "trackers/modules/StringDetectionModule.h"
#include "trackers/bass/Bolmar3Processor.h"
#include "trackers/cello/Pennow1Processor.h"
#include "trackers/flash/Tavrel31Processor.h"
#include "trackers/hex/HexGuitar31Processor.h"
#include "trackers/hex/HexGuitarProcessor.h"
#include "trackers/modules/Tavrel3Processor.h"
#include "trackers/modules/Tavrel4Processor.h"
#include "trackers/wind/Flosk3Processor.h"

#include <cstdlib>
#include <type_traits>
#include <exception>
#include <iterator>
#include <new>
#include <span>

namespace
{
    // These two give the anyCase value of a row a readable name in the tables. With exact, "gain"
    // does not find "Gain"; with anyCase, "poly tuner" does find "Poly Tuner".
    constexpr bool exact = false;
    constexpr bool anyCase = true;

    // A response file, a numbered cabinet "1_<seed>" or the built-in "Cabinet" with its saved state.
    std::unique_ptr<CabinetProcessor> MakeCabinetKind (const ModuleConstruction& a)
    {
        // The sources are tried in a fixed order: a file wins over a numbered identifier, and the
        // saved state is used when neither is present. A row reached with both a file and a "1_"
        // identifier therefore loads the file.
        if (a.file.isNotEmpty())
            return std::make_unique<CabinetProcessor> (a.api, a.hostId, a.file);
        const auto& identifier = a.description.fileOrIdentifier;
        // Both tests are needed. The prefix alone would also accept an identifier such as
        // "1_Room", which has letters in it and falls through to the saved state instead. Digits
        // without the leading "1_", such as "25_7", fall through as well.
        if (identifier.startsWith ("1_") && identifier.containsOnly ("0123456789_"))
        {
            // Takes what follows the first underscore, so "1_12345" leaves "12345". The text is
            // kept in a local string because strtoll reads from its buffer on the next line.
            const auto digits = identifier.fromFirstOccurrenceOf ("_", false, false).toStdString();
            // The argument's type selects the constructor: a string for a file, a 64-bit number
            // for a seed, LoadData for saved state. strtoll stops at the first character that is
            // not a digit, so "1_20_3" gives 20, and "1_" with nothing after it gives 0. A number
            // too large for the type comes out as the largest long long value.
            return std::make_unique<CabinetProcessor> (a.api, a.hostId,
                                                       static_cast<int64_t> (std::strtoll (digits.c_str(), nullptr, 10)));
        }
        // Reached for the plain "Cabinet" identifier and for any other one that is not in the
        // numbered form. The identifier itself is not passed on, so the state alone decides what
        // the cabinet holds.
        return std::make_unique<CabinetProcessor> (a.api, a.hostId, a.state);
    }

    // Wraps MakeCabinetKind so that the engine is set in one place, whichever of its three
    // constructors ran. The helper returns the concrete type because GetCabinet is called on it
    // here, before the processor is handed on as a VSTHostProcessor.
    std::unique_ptr<VSTHostProcessor> MakeCabinet (const ModuleConstruction& a)
    {
        auto cabinet = MakeCabinetKind (a);
        // Passes the engine's address, not a copy, so the cabinet refers to the same engine that
        // the caller supplied. The processor is already owned by the unique_ptr, so an exception
        // here would release it.
        cabinet->GetCabinet().SetRenderEngine (&a.engine);
        return cabinet;
    }

    // A media player's render that is not real time waits for a movie's decoding.
    template <typename Processor, typename Argument>
    std::unique_ptr<VSTHostProcessor> MakeMediaPlayer (const ModuleConstruction& a, const Argument& argument)
    {
        // The argument is either the saved state or a file path, and its type picks the
        // constructor. The Loop row of the file table passes a.file; the Recorder, Backing Track
        // and Backing Loop rows pass a.state.
        auto media = std::make_unique<Processor> (a.api, a.hostId, argument);
        // The choice has to be made at compile time. The recorder is reached through GetRecorder
        // and the other players through GetMedia, and an ordinary if would require each processor
        // type to compile with both calls. A further processor type used with this template takes
        // the GetMedia branch unless it is added to the test.
        if constexpr (std::is_same_v<Processor, RecorderProcessor>)
            media->GetRecorder().SetRenderEngine (&a.engine);
        else
            media->GetMedia().SetRenderEngine (&a.engine);
        // The return type is already the base pointer, which is why the table rows that call this
        // template can use a lambda without spelling out a return type.
        return media;
    }

    // Shared by three rows of the file table. It passes both the state and the file, whereas the
    // Sampler row of the by-name table passes the state alone.
    std::unique_ptr<VSTHostProcessor> MakeSamplerForFile (const ModuleConstruction& a)
    {
        return std::make_unique<SamplerProcessor> (a.api, a.hostId, a.state, a.file);
    }

    // Builds from the saved state and then sets the engine, as MakeCabinet does. The engine is
    // given in a separate call because the constructor takes just the api, the host id and the
    // state.
    std::unique_ptr<VSTHostProcessor> MakeReverb (const ModuleConstruction& a)
    {
        auto reverb = std::make_unique<ReverbProcessor> (a.api, a.hostId, a.state);
        reverb->GetReverb().SetRenderEngine (&a.engine);
        return reverb;
    }

    // One processor class serves three rows that differ in the mode: 0 for "Halvek Sustainer", 1
    // for "Sustain" and "Sustainer", 2 for "Freeze". The number has to stay tied to its row, since
    // a changed mode would give the same name a different module.
    std::unique_ptr<VSTHostProcessor> MakeSustainer (const ModuleConstruction& a, int32_t mode)
    {
        // The processor receives the mode itself and also a function that makes the inner module
        // from an api and a mode. The lambda captures nothing and takes both as parameters, so it
        // does not depend on the arguments of this call and can be run after MakeSustainer has
        // returned. It yields a plain pointer made with new.
        return std::make_unique<HalvekSustainerProcessor> (
            a.api, a.hostId, a.state, mode,
            [] (ModuleAPI& api, int32_t m) -> SkelmorModule* { return new SustainerModule (api, m); });
    }

    // In comparison order. The comment names the processor and the constructor's argument code (A: api, host id,
    // state; B: api, host id; C: api, engine, host id, state; D: api, engine, host id; E: A plus the engine rate;
    // F: A plus a mode; G: api, host id, engine, state; H: state; I: none; J: built by the factory itself).
    const ModuleKind moduleKinds[] = {
        { { "Halvek Compressor" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekCompressorProcessor> (a.api, a.hostId, a.state); } }, // HalvekCompressorProcessor, J
        { { "Halvek Amp" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekAmpProcessor> (a.api, a.hostId, a.state); }, true }, // HalvekAmpProcessor, J
        { { "Chain" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ChainProcessor> (a.api, a.hostId, a.state); } }, // ChainProcessor, J
        { { "Lua" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<LuaProcessor> (a.api, a.hostId, a.state, std::string(), &a.engine); } }, // LuaProcessor, J
        { { "Remote" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<RemoteProcessor> (a.api, a.hostId, RemoteModule::defaultListenPort, RemoteModule::defaultAnswerPort, std::string(), &a.engine); } }, // RemoteProcessor, J
        { { "Dynamics" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<DynamicsProcessor> (a.api, a.hostId, a.state); } }, // DynamicsProcessor, A
        { { "Chromatic" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ChromaticProcessor> (a.api, a.hostId, a.state); } }, // ChromaticProcessor, A
        { { "Vibrato" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<VibratoProcessor> (a.api, a.hostId, a.state); } }, // VibratoProcessor, A
        { { "Sequencer" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<SequencerProcessor> (a.api, a.hostId, a.state); } }, // SequencerProcessor, A
        { { "Arpeggiator" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ArpeggiatorProcessor> (a.api, a.hostId, a.state); } }, // ArpeggiatorProcessor, A
        { { "Shredder" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ShredderProcessor> (a.api, a.hostId, a.state); } }, // ShredderProcessor, A
        { { "Looper" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<LooperProcessor> (a.api, a.hostId, a.state); } }, // LooperProcessor, A
        { { "Legato" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<LegatoProcessor> (a.api, a.hostId, a.state); } }, // LegatoProcessor, A
        { { "Patch Settings" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<PatchSettingsProcessor> (a.api, a.engine, a.hostId, a.state); } }, // PatchSettingsProcessor, C
        { { "Keyboard" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<KeyboardProcessor> (a.api, a.hostId, a.state); } }, // KeyboardProcessor, A
        { { "MIDI Control", "MIDI Controller" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MIDIControlProcessor> (a.api, a.hostId, a.engine, a.state); } }, // MIDIControlProcessor, C
        { { "Modulators", "Modulation" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ModulatorsProcessor> (a.api, a.hostId, a.state); } }, // ModulatorsProcessor, A
        { { "VA Ladder" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<VALadderProcessor> (a.api, a.hostId); } }, // VALadderProcessor, B
        { { "VARU Zurere" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<SynthFilterProcessor> (a.api, a.hostId); } }, // SynthFilterProcessor, B
        { { "mda Piano", "MDA Piano" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<PianoSynth> (a.state); } }, // PianoSynth, H
        { { "mda ePiano", "MDA E-Piano" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<EPianoProcessor> (a.api, a.hostId, a.state); } }, // EPianoProcessor, A
        { { "mda JX10", "JX10 AM Synth" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<JX10Processor> (a.api, a.hostId, a.state); } }, // JX10Processor, A
        { { "mda DX10", "DX10 FM Synth" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<DX10Processor> (a.api, a.hostId, a.state); } }, // DX10Processor, A
        { { "String Filter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StringFilterProcessor> (a.api, a.hostId, a.state); } }, // StringFilterProcessor, A
        { { "Mute Open Strings" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<OpenStringsFilterProcessor> (a.api, a.hostId, a.state); } }, // OpenStringsFilterProcessor, A
        { { "Auto Bassist", "Bass Filter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<BassFilterProcessor> (a.api, a.hostId, a.state); } }, // BassFilterProcessor, A
        { { "Auto Melody" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MelodyFilterProcessor> (a.api, a.hostId, a.state); } }, // MelodyFilterProcessor, A
        { { "Pitch Filter", "Note Filter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<PitchFilterProcessor> (a.api, a.hostId, a.state); } }, // PitchFilterProcessor, A
        { { "Scale Filter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ScaleFilterProcessor> (a.api, a.hostId, a.state); } }, // ScaleFilterProcessor, A
        { { "Strike Filter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StrikeFilterProcessor> (a.api, a.hostId, a.state); } }, // StrikeFilterProcessor, A
        { { "Halvek Sustainer" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return MakeSustainer (a, 0); } }, // HalvekSustainerProcessor, F mode 0
        { { "Sustain", "Sustainer" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return MakeSustainer (a, 1); } }, // HalvekSustainerProcessor, F mode 1
        { { "Freeze" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return MakeSustainer (a, 2); } }, // HalvekSustainerProcessor, F mode 2
        { { "Transpose", "Transposer" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<TransposeProcessor> (a.api, a.hostId, a.state); } }, // TransposeProcessor, A
        { { "String Retuning", "String Tuning" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StringRetuningProcessor> (a.api, a.hostId, a.state); } }, // StringRetuningProcessor, A
        { { "Chord Shifter" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ChordShifterProcessor> (a.api, a.hostId, a.state); } }, // ChordShifterProcessor, A
        { { "XY Pad" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<XYPadProcessor> (a.api, a.hostId); } }, // XYPadProcessor, B
        { { "Retuning", "Microtonal" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<RetuningProcessor> (a.api, a.hostId, a.state); } }, // RetuningProcessor, A
        { { "Code" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<CodeProcessor> (a.api, a.hostId, a.state); } }, // CodeProcessor, A
        { { "Veskotron" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<VeskotronProcessor> (a.api, a.hostId, a.state, rate); } }, // KeyboardInstrumentProcessor<VeskotronModule, 1>, E
        { { "Organ" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<OrganProcessor> (a.api, a.hostId, a.state, rate); } }, // KeyboardInstrumentProcessor<OrganModule, 2>, E
        { { "Brass" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<BrassProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<BrassModule>, E
        { { "Tenor Trombone" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloTenorTromboneProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "Bass Trombone" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloBassTromboneProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "Bb Trumpet" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloTrumpetProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "Flugelhorn" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloFlugelhornProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "French Horn" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloFrenchHornProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "Tuba" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SoloTubaProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SoloBrassModule<...>>, E
        { { "Sax", "Tenor Sax" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<SaxProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<SaxModule>, E
        { { "Reed" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<ReedProcessor> (a.api, a.hostId, a.state, rate); } }, // VoiceInstrumentProcessor<ReedModule>, E
        { { "Bow Section" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { int rate = 0, block = 0; a.api.GetAudioFormat (rate, block); return std::make_unique<BowProcessor> (a.api, a.hostId, a.state, rate); } }, // BowProcessor, E
        { { "Test Synth" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StringsProcessor> (a.api, a.hostId); } }, // StringsProcessor, B
        { { "Poly Tuner" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<PolyTunerProcessor> (a.api, a.hostId); } }, // PolyTunerProcessor, B
        { { "Chord Wheel" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { auto wheel = std::make_unique<ChordWheelProcessor>(); wheel->LoadState (a.state); return wheel; } }, // ChordWheelProcessor, I plus its saved state
        { { "Tavrel 4" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Tavrel4Processor> (a.api, a.engine, a.hostId, a.state); } }, // Tavrel4Processor, C
        { { "Tavrel 2", "Tavrel 3" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Tavrel3Processor> (a.api, a.engine, a.hostId, a.state); } }, // Tavrel3Processor, C
        { { "Tavrel 3.1" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Tavrel31Processor> (a.api, a.hostId); } }, // Tavrel31Processor, B
        { { "Flosk 3" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Flosk3Processor> (a.api, a.engine, a.hostId, a.state); } }, // Flosk3Processor, C
        { { "Bolmar 3", "Bolmar 2" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Bolmar3Processor> (a.api, a.engine, a.hostId, a.state); } }, // Bolmar3Processor, C
        { { "Ruskel 3", "Ruskel" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<Pennow1Processor> (a.api, a.engine, a.hostId, a.state); } }, // Pennow1Processor, A
        { { "Tavrel 3 HEX", "Tavrel HEX" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HexGuitarProcessor> (a.api, a.engine, a.hostId, a.state); } }, // HexGuitarProcessor, D
        { { "Tavrel 3 HEX FLASH" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HexGuitar31Processor> (a.api, a.engine, a.hostId); } }, // HexGuitar31Processor, D
        { { "Tavrel Network" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<QuilletProcessor> (a.api, a.hostId); } }, // QuilletProcessor, B
        { { "String Detection" }, anyCase, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { auto detection = std::make_unique<StringDetectionProcessor> (a.api, a.hostId); detection->LoadState (a.state); return detection; } }, // StringDetectionProcessor, B plus its saved state
        { { "Gain" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<GainProcessor> (a.api, a.hostId, a.state); } }, // GainProcessor, A
        { { "String Gain" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StringGainProcessor> (a.api, a.hostId, a.state); } }, // StringGainProcessor, A
        { { "Audio Device" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<AudioDeviceProcessor> (a.api, a.hostId, a.state); } }, // AudioDeviceProcessor, A
        { { "Sampler" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<SamplerProcessor> (a.api, a.hostId, a.state); } }, // SamplerProcessor, G
        { { "Overdrive" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<OverdriveProcessor> (a.api, a.hostId, a.state); } }, // OverdriveProcessor, B
        { { "Tube Amp", "Tube Amp (HQ)" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<TubeAmpProcessor> (a.api, a.hostId, a.state); } }, // TubeAmpProcessor, A
        { { "Neural Amp" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<NAMProcessor> (a.api, a.hostId, a.state, std::string(), &a.engine); } }, // NAMProcessor, A
        { { "Delay" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<DelayProcessor> (a.api, a.hostId, a.state); } }, // DelayProcessor, A
        { { "Flanger" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<FlangerProcessor> (a.api, a.hostId); } }, // FlangerProcessor, B
        { { "Chorus" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<ChorusProcessor> (a.api, a.hostId); } }, // ChorusProcessor, B
        { { "Pitch Shifter" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<PitchShifterProcessor> (a.api, a.hostId, a.state); } }, // PitchShifterProcessor, A
        { { "Harmonics" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekHarmonicsProcessor> (a.api, a.hostId, a.state); } }, // HalvekHarmonicsProcessor, A
        { { "Whammy" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekWhammyProcessor> (a.api, a.hostId, a.state); } }, // HalvekWhammyProcessor, A
        { { "Stereo Unison" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<StereoUnisonProcessor> (a.api, a.hostId, a.state); } }, // StereoUnisonProcessor, A
        { { "Halvek Expressor" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekExpressorProcessor> (a.api, a.hostId, a.state); } }, // HalvekExpressorProcessor, A
        { { "Halvek Synth" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<HalvekSynthProcessor> (a.api, a.hostId, a.state); } }, // HalvekSynthProcessor, A
        { { "DurorIdiz" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<DurorIdizProcessor> (a.api, a.hostId, a.state); } }, // DurorIdizProcessor
    };

    // The kinds the factory builds itself, all compared exactly. The comment names the processor and its arguments.
    const ModuleKind factoryKinds[] = {
        { { "Soundstage" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<SoundstageProcessor> (a.api, a.engine, a.hostId); } }, // SoundstageProcessor pair
        { { "Latency Measure" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<LatencyMeasureProcessor> (a.api, a.hostId); } }, // LatencyMeasureProcessor pair
        { { "Mixer" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MixerProcessor> (a.api, a.hostId, a.state); } }, // MixerProcessor: api, host id, state
        { { "Reverb" }, exact, MakeReverb },                      // ReverbModule pair: api, state
        { { "Recorder" }, exact, [] (const ModuleConstruction& a) { return MakeMediaPlayer<RecorderProcessor> (a, a.state); } }, // RecorderProcessor: api, host id, state
        { { "Backing Track", "Media Player" }, exact, [] (const ModuleConstruction& a) { return MakeMediaPlayer<BackingTrackProcessor> (a, a.state); } }, // BackingTrackProcessor: api, host id, state
        { { "Backing Loop" }, exact, [] (const ModuleConstruction& a) { return MakeMediaPlayer<BackingLoopProcessor> (a, a.state); } }, // BackingLoopProcessor: api, host id, state
        { { "MIDI Device" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MIDIDeviceProcessor> (a.api, a.hostId, a.state); } }, // MIDIDeviceProcessor: api, engine, host id, state
        { { "MIDI Output" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MIDIOutputProcessor> (a.api, a.hostId, a.engine, a.description, a.state); } }, // MIDIOutputProcessor: api, engine, description, host id, state
        { { "MIDI Troubleshooter" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<MIDITroubleshootProcessor> (a.api, a.hostId, a.engine, a.description); } }, // MIDITroubleshootProcessor: api, engine, description, host id
        { { "Quillet" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<NetworkProcessor> (a.api, a.hostId); } }, // NetworkProcessor: api, host id
    };

    // In FileKind order; the name is what the user is told when the kind is missing.
    const ModuleKind fileKinds[] = {
        { { "Sampler" }, exact, MakeSamplerForFile },             // ModuleHostProcessor with SFZSamplerModule
        { { "Neural Amp" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<NAMProcessor> (a.api, a.hostId, a.state, a.file.toStdString(), &a.engine); } }, // ThreadedModuleHostProcessor with NAMModule
        { { "Sampler" }, exact, MakeSamplerForFile },             // ModuleHostProcessor "Sampler" with SFZSamplerModule
        { { "Sampler" }, exact, MakeSamplerForFile },             // ModuleHostProcessor with SFZSamplerModule
        { { "Loop" }, exact, [] (const ModuleConstruction& a) { return MakeMediaPlayer<LoopFileProcessor> (a, a.file); } }, // ModuleHostProcessor with LoopMediaModule
        { { "Lua" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<LuaProcessor> (a.api, a.hostId, a.state, a.file.toStdString(), &a.engine); } }, // LuaProcessor "Lua" with LuaModule on the file
        { { "Code" }, exact, [] (const ModuleConstruction& a) -> std::unique_ptr<VSTHostProcessor> { return std::make_unique<CppProcessor> (a.api, a.hostId, a.state, a.file.toStdString(), a.library.toStdString()); } }, // CppProcessor "Code" with CppModule on the compiled library
        { { "Cabinet" }, exact, MakeCabinet },                    // ConvolverModule pair "Cabinet": state, file or number
    };

    // Decides whether a row answers to a name; the searches by name in the by-name and factory
    // tables all go through it. The whole name has to agree, so "Tavrel 3.1" and "Tavrel 3 HEX"
    // are not caught by the row for "Tavrel 3", although they begin with the same text.
    bool Matches (const ModuleKind& kind, const juce::String& name)
    {
        // A row may list several names that lead to the same processor, for example "Retuning" and
        // "Microtonal". They count equally here; the functions that list names report the first
        // one.
        for (const char* candidate : kind.names)
        {
            // Rows with fewer names than the array has room for leave the rest null, and a null
            // pointer must not reach fromUTF8 below.
            if (candidate == nullptr)
                continue;
            const auto text = juce::String::fromUTF8 (candidate);
            // The row's own flag picks the comparison. In the case-blind branch the lengths are
            // compared first, which turns away most candidates before any letters are looked at.
            // With "bass filter" the row for "Auto Bassist" fails on its first name, 12 characters
            // against 11, and matches on its second, "Bass Filter". In the exact branch the same
            // lower-case spelling would be refused.
            if (kind.anyCase ? (text.length() == name.length() && text.equalsIgnoreCase (name)) : text == name)
                return true;
        }
        return false;
    }
}

// Gives the text for a kind that is listed but has no construct function. For the name "Lua" it
// reads: The Lua module isn't available in this version.
juce::String UnavailableModuleText (const juce::String& name)
{
    return "The " + name + " module isn't available in this version.";
}

// Runs a row's construct function and keeps exceptions from reaching the caller. After a null
// result caused by a missing construct function or an exception, error holds a text; on success
// error is left as the caller passed it and is not cleared. The name serves the messages alone and
// has no influence on what is built.
std::unique_ptr<VSTHostProcessor> ConstructModuleKind (const ModuleKind& kind, const ModuleConstruction& arguments,
                                                       const juce::String& name, juce::String& error)
{
    // Checked before the call, because a row may exist just to make its name known. The user is
    // then told that the module is unavailable, not that building it failed.
    if (kind.construct == nullptr)
    {
        error = UnavailableModuleText (name);
        return nullptr;
    }
    // A kind that fails to build, for want of memory or over a resource file it could not read, fails alone: the
    // slot keeps the module's text and the rest of the patch loads.
    try
    {
        // The saved state is read inside this call for the kinds that take one, so an exception
        // thrown over bad state is caught below as well. The rows that need the engine rate, such
        // as Organ and Brass, ask the api for it at this moment and pass the rate on to the
        // constructor.
        return kind.construct (arguments);
    }
    catch (const std::bad_alloc&)
    {
        // This handler has to stand before the one for std::exception. bad_alloc derives from that
        // class, so in the other order the more general handler would take it and this text would
        // not appear.
        error = "The " + name + " module could not be made: not enough memory.";
    }
    catch (const std::exception& failure)
    {
        const auto reason = juce::String::fromUTF8 (failure.what());
        // A kind with reportsExceptions set has its exception text shown as it is, which suits a
        // message already written as a full sentence. For other kinds the reason is placed after
        // the module's name, as in: The Delay module could not be made: file not found.
        error = kind.reportsExceptions ? reason : "The " + name + " module could not be made: " + reason;
    }
    catch (...)
    {
        // Catches thrown objects that are not derived from std::exception. They carry no text that
        // could be read here, so the message gives no reason.
        error = "The " + name + " module could not be made.";
    }
    // The three handlers all end up here with error filled in.
    return nullptr;
}

// Searches the first table alone, so names from the factory table, such as "Mixer" or "Reverb",
// are not found here. Two kinds of null result are possible: a name that no row accepts leaves
// error untouched, while a row that was found but could not be built sets it. A caller that starts
// with an empty error can tell them apart.
std::unique_ptr<VSTHostProcessor> CreateModuleByName (ModuleAPI& api, const juce::String& name, const LoadData& state,
                                                      ModuleEngine& engine, PluginHostID hostId, juce::String& error)
{
    // The first matching row ends the search, even when its construction fails. If two rows
    // accepted the same name, the later one would be unreachable, so a new name has to be checked
    // against the rows above it.
    for (const auto& kind : moduleKinds)
        if (Matches (kind, name))
        {
            // No description is known when a module is made by name, so an empty one stands in,
            // and the file and library arguments are left at their defaults. Rows that read the
            // description, such as MIDI Output, or a file therefore belong in the other two
            // tables. It is a named local so that it exists for the whole call.
            const juce::PluginDescription none;
            // Passes the name as the caller wrote it, not the row's first name. A request for
            // "Media Controller" style aliases such as "MIDI Controller" is therefore reported
            // under the name that was asked for.
            return ConstructModuleKind (kind, { api, engine, hostId, state, none }, name, error);
        }
    return nullptr;
}

// Lists the first name of each row that can be built, in table order: the by-name table, then the
// factory table, then the cabinet. Second names such as "Microtonal" or "Media Player" are left
// out, so a name missing from this list may still be accepted by IsModuleKindName.
std::vector<juce::String> BuildableModuleKindNames()
{
    std::vector<juce::String> names;
    // The parameter is generic because the two tables are arrays of different lengths and so have
    // different types. Taking the table by reference keeps its length, which the loop inside
    // needs.
    const auto add = [&names] (const auto& table) {
        for (const auto& kind : table)
            if (kind.construct != nullptr)
                names.push_back (juce::String::fromUTF8 (kind.names[0]));
    };
    add (moduleKinds);
    add (factoryKinds);
    // The cabinet is built by its node name alone, from its saved seed.
    names.push_back (juce::String::fromUTF8 (GetFileKind (FileKind::cabinet).names[0]));
    return names;
}

// Uses the enumerator's value as the row index, so the order of FileKind and the order of the
// table have to change together. The table has eight rows, which makes 0 to 7 the valid range,
// with the cabinet row last. Inserting a row in the middle without a matching enumerator would
// shift the later kinds to the wrong constructor.
const ModuleKind& GetFileKind (FileKind kind)
{
    return fileKinds[(size_t) kind];
}

// Gives the same names in the same order as BuildableModuleKindNames, but walks the tables through
// spans. A change to what counts as a buildable name has to be made in both functions for them to
// keep agreeing.
std::vector<juce::String> BuiltModuleKindNames()
{
    std::vector<juce::String> names;
    // Wrapping the tables in spans gives arrays of different lengths one common type, so that a
    // single loop can run over both.
    for (const auto table : { std::span<const ModuleKind> (moduleKinds), std::span<const ModuleKind> (factoryKinds) })
        for (const auto& kind : table)
            if (kind.construct != nullptr)
                names.push_back (juce::String::fromUTF8 (kind.names[0]));
    // Added separately because the cabinet row is in the file table, and the other rows of that
    // table are not wanted here. Unlike the rows above, it is added without a look at its
    // construct function.
    names.push_back (juce::String::fromUTF8 (GetFileKind (FileKind::cabinet).names[0]));
    return names;
}

// Answers for both tables that are searched by name, and second names count too: "Microtonal" and
// "Media Player" are both known. The file table is not consulted, so "Cabinet" and "Loop" give
// false, while "Lua" and "Sampler" give true because the by-name table has rows for them. A true
// result says that the name is listed, not that the module can be built.
bool IsModuleKindName (const juce::String& name)
{
    for (const auto& kind : moduleKinds)
        if (Matches (kind, name))
            return true;
    return FindFactoryKind (name) != nullptr;
}

// Finds a row of the factory table, or null when there is none. The rows there are all marked
// exact, so "Reverb" is found and "reverb" is not. Nothing is constructed here; the caller passes
// the row to ConstructModuleKind together with whatever the kind needs, for instance the
// description that MIDI Output reads.
const ModuleKind* FindFactoryKind (const juce::String& identifier)
{
    // The loop variable has to be a reference, because the address of the row is returned. With a
    // copy, the pointer would refer to an object that is gone once the loop ends.
    for (const auto& kind : factoryKinds)
        if (Matches (kind, identifier))
            return &kind;
    return nullptr;
}

// Returns the rows themselves rather than names, and takes in the file table as well. Names can
// repeat in the result: "Sampler" is the first name of one by-name row and of three file rows, so
// it turns up four times. A caller that uses the names as keys has to allow for that.
std::vector<const ModuleKind*> ConstructibleModuleKinds()
{
    std::vector<const ModuleKind*> kinds;
    // The spans refer to the static tables and copy nothing, so the addresses collected below are
    // those of the rows themselves and remain valid after the function returns.
    for (const auto table : { std::span<const ModuleKind> (moduleKinds), std::span<const ModuleKind> (factoryKinds),
                              std::span<const ModuleKind> (fileKinds) })
        for (const auto& kind : table)
            if (kind.construct != nullptr)
                kinds.push_back (&kind);
    return kinds;
}
