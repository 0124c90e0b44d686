/*
 * Runs a section of bowed or plucked strings as an instrument module, from knob sources and
 * tracked notes to stereo sound and a picture for the panel. In each block Process chooses the
 * players, then a lead and perhaps a partner note, seats notes on chairs, and hands over to
 * RenderSolo or RenderSection. chairVoices carries that seating to the renderer and the display,
 * while the ensemble remembers note ids and ages so that the next block can leave players on their
 * notes. sources serves the panel and saved patches, audioSources the rendering. Prepare has to
 * build the ensemble first; without one Process gives silence.
 */
#include "instruments/bow/BowModule.h"

#include "instruments/bow/BowPickAnalyser.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace
{
    struct BowKnob
    {
        // The name under which SaveSettings writes the knob and LoadState looks for it; changing
        // one loses that setting in saved patches.
        const char* key;
        float value;
        // May be null; HelpText then gives an empty string.
        const char* help;
    };

    // Row i belongs to knob i, so the rows must stay in the order of the knob constants. Defaults
    // for selectors are places on 0..1: 3/7 for players is item 3, Quartet, and 1 for the line-up
    // is item 4, Mixed.
    const BowKnob bowKnobs[BowModule::knobCount] = {
        { "enable", 1.0f, nullptr },
        { "technique", 0.0f, "Technique \xe2\x80\x93 bowed or pizzicato" },
        { "dynamics", 0.5f, "Each note's pressure sets its bowed level. Dynamics shapes the bow tone from round to bright and follows pressure by default. Also sets pluck strength." },
        { "weight", 0.5f, "Bow weight or pizzicato pull speed" },
        { "contact", 0.5f, "Toward the fingerboard or bridge when bowing. Sets the plucking point in pizzicato." },
        { "separation", 0.0f, "Tapers a held bow from a continuous draw to a short on-string stop. Sets damping for pizzicato." },
        { "pickAttack", 0.0f, "How strongly a Halvek Amp pick excites the wood and drives the bow or plucked string. Muted picks brush the body even during a slow bowed crescendo." },
        { "fretNoise", 0.0f, "How strongly fret and string noise excites the body between tracked notes." },
        { "divisi", 1.0f, "One player can bow a double stop on adjacent strings. With two or more players, Unison plays one line together. Divisi assigns each playable chord note a player before doubling parts." },
        { "players", 3.0f / 7.0f, "One dry solo player, or two to eight players in a shared room." },
        { "tightness", 0.62f, "Coordinate the bow attacks, bow weight and vibrato more closely as you turn up." },
        { "crescendo", 0.0f, "Time for a bowed stroke to swell. Zero gives the natural attack. The midpoint is 0.9 seconds and the maximum is 3.6 seconds." },
        { "harmonicTouch", 0.0f, "Lightly touch the bowed string. Start at zero for ordinary bowing. The second, third, fourth and fifth harmonics sit at 25%, 50%, 75% and 100%." },
        { "lineup", 1.0f, "Choose one string family or Mixed. Mixed seats cello, violin, viola, then double bass. The bass takes notes below C2 and lower entrances under a held cello." },
    };

    // Knob 0 is left out because it has no help text.
    constexpr int32_t helpOrder[] { 1, 2, 11, 12, 3, 4, 5, 6, 7, 8, 9, 10, 13 };

    // The order of these lists is the order of the numbers that SelectorIndex returns.
    const char* const lineupItems[] { "Double Basses", "Cellos", "Violas", "Violins", "Mixed" };
    const char* const playerItems[] { "Solo", "Duet", "Trio", "Quartet", "5 players", "6 players", "7 players", "8 players" };
    const char* const soloDivisiItems[] { "Monophonic", "Double stops" };
    const char* const sectionDivisiItems[] { "Unison", "Divisi" };
    const char* const techniqueItems[] { "Bowed", "Pizzicato" };

    // Infinities and NaN become 0, so what comes out can be used without further checks.
    float Unit (float v)
    {
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
    }

    int32_t NoteOffset (const SkelmorFrame::Voice* voice)
    {
        // An age counts steps of 128 samples starting at 1, so age 3 gives 256. The upper limit
        // keeps the product in 32 bits: 16777214 · 128 is 2147483392, just below the largest
        // int32_t.
        return voice != nullptr ? (std::clamp (voice->age, 1, 16777215) - 1) * 128 : 0;
    }

    // Ids of 0 or less mark a voice without a note.
    bool Playable (const SkelmorFrame::Voice& v)
    {
        return v.nid > 0 && std::isfinite (v.NewestPitch());
    }

    // The pitch must be finite; AssignChord calls this only for voices that passed Playable.
    int32_t RoundedPitch (const SkelmorFrame::Voice& v)
    {
        return (int32_t) std::lround (v.NewestPitch());
    }

    // Steps a level towards its target by at most step, landing on the target once within reach.
    float Ramp (float level, float target, float step)
    {
        const float difference = target - level;
        return std::abs (difference) <= step ? target : level + std::copysign (step, difference);
    }

    // The knob's own value in a loaded patch must be a finite number in 0..1, and a cable must name a knob.
    bool LoadedSourceValid (const ModulationSource& source)
    {
        // A cable carries no number of its own to check, so only its knob index is judged.
        if (source.kind == ModulationSource::Cable)
            return source.cableParameter >= 0 && source.cableParameter < VeskModule::knobCount;
        const float stored = StoredModulationValue (source);
        return std::isfinite (stored);
    }

    // A plain saved value must be a number in 0..1, else the knob keeps refusedAs; a cable is judged once connected.
    bool PlainValueValid (const TextTreeNode& node, float refusedAs)
    {
        // A node with a source or a type name is not a plain number. It passes here and is judged
        // by LoadedSourceValid after it has been read.
        if (node.FindChild ("source") != nullptr || ! node.typeName.empty())
            return true;
        return node.childCount == 1 && node.children[0] != nullptr && SavedNumberWithin (node, 0.0f, 1.0f, refusedAs);
    }
}

const char* BowModule::Key (int32_t index)
{
    // An empty string and not null, so that a std::string can be built from the result.
    return index >= 0 && index < knobCount ? bowKnobs[index].key : "";
}

const char* BowModule::HelpText (int32_t index)
{
    return index >= 0 && index < knobCount && bowKnobs[index].help != nullptr ? bowKnobs[index].help : "";
}

float BowModule::DefaultValue (int32_t index)
{
    return index >= 0 && index < knobCount ? bowKnobs[index].value : 0.0f;
}

// The one mapping from a knob's place to an item, and its thresholds have to agree with those used
// in Process, SaveSettings and LoadState.
int32_t BowModule::SelectorIndex (int32_t knob, float value)
{
    const bool finite = std::isfinite (value);
    const float v = finite ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    switch (knob)
    {
        // Five items spaced 0.25 apart, each taking the places nearest to it: 0.6 gives 2.4 + 0.5,
        // cut to 2, Violas. A value that is not finite shows as Mixed.
        case lineup: return finite ? (int32_t) (4.0f * v + 0.5f) : 4;
        // Eight items: 0.62 gives 4.34 and so item 4, five players.
        case players: return finite ? (int32_t) std::lround (7.0f * v) : 3;
        case divisi: return v >= 0.5f ? 1 : 0;
        case technique: return v >= 0.75f ? 1 : 0;
        default: return 0;
    }
}

BowModule::BowSelector::BowSelector (BowModule& module, int32_t knobIndex)
    : DarkSlotMachineSelector (1), owner (module), knob (knobIndex)
{
}

int32_t BowModule::BowSelector::Count()
{
    switch (knob)
    {
        case lineup: return 5;
        case players: return 8;
        default: return 2;
    }
}

std::string BowModule::BowSelector::ItemText (int32_t item)
{
    if (item < 0 || item >= Count())
        return {};
    switch (knob)
    {
        case lineup: return lineupItems[item];
        case players: return playerItems[item];
        // The same two settings have different words for one player and for a section, so this
        // selector's texts depend on the players knob too.
        case divisi: return owner.Selector (players).Current() == 0 ? soloDivisiItems[item] : sectionDivisiItems[item];
        default: return techniqueItems[item];
    }
}

void BowModule::BowSelector::DoAction (int32_t item)
{
    // A knob driven by a cable or a note keeps its source; choosing an item does nothing then.
    if (owner.sources == nullptr || owner.sources[knob].kind != ModulationSource::Scalar)
        return;
    // Puts the item at the place SelectorIndex reads back as the same item: 3 of 8 players becomes
    // 3/7, and 7 · 3/7 rounds to 3.
    StoreModulationValue (owner.sources[knob], std::clamp ((float) item / (float) (Count() - 1), 0.0f, 1.0f));
}

int32_t BowModule::BowSelector::Current()
{
    return SelectorIndex (knob, owner.ShownValue (knob));
}

BowModule::BowModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi),
      lineupSelector (*this, lineup),
      playersSelector (*this, players),
      divisiSelector (*this, divisi),
      techniqueSelector (*this, technique)
{
    cableIcon = api->CreateTexture (1);
    PublishEmpty();
    for (Texture** texture : { &barImage, &fingerImage, &openStringImage, &touchImage, &pluckImage, &seatingChart, &idleDot })
        *texture = api->CreateTexture (1);
    for (auto& texture : familyPictures)
        texture = api->CreateTexture (1);
    for (auto& texture : playerTexts)
        texture = api->CreateTexture (1);
    for (auto& notes : playerTextNotes)
        notes = { -1, -1 };
    DrawMarkerImages();
    // From here on Publish and Prepare may fill the display; before it they leave the snapshots
    // alone.
    faceReady = true;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        // Either table may be missing. Both get the same defaults, so panel and sound start out
        // alike.
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                StoreModulationValue (table[i], bowKnobs[i].value);
        knobValues[(size_t) i].store (bowKnobs[i].value);
        api->SetParameterState (0, i, i >= dynamics && i <= contact ? 6 : 3);
    }
    // Has to follow the loop, which gave dynamics a plain 0.5. Its source now is the note's
    // pressure, and 0.72 is the value held until a note is evaluated.
    knobValues[dynamics].store (0.72f);
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
            table[dynamics] = NoteDrivenSource (ModulationSource::Pressure);
    const PluginHostID host = api->GetHostId();
    for (const int32_t i : helpOrder)
        api->SetParameterHelpText (host, i, bowKnobs[i].help);
}

BowModule::~BowModule() = default;

// Any knob without a selector of its own gets the technique selector.
BowModule::BowSelector& BowModule::Selector (int32_t knob)
{
    switch (knob)
    {
        case lineup: return lineupSelector;
        case players: return playersSelector;
        case divisi: return divisiSelector;
        default: return techniqueSelector;
    }
}

float BowModule::GetParameterValue (int32_t index, bool audioSide)
{
    const ModulationSource* table = audioSide ? audioSources : sources;
    if (index < 0 || index >= knobCount || table == nullptr)
        return 0.0f;
    // There is no note here, so this suits plain values and not sources that follow a note;
    // Evaluate takes those.
    return EvaluateModulationSource (&table[index], api->GetSongPosition());
}

float BowModule::ShownValue (int32_t index)
{
    // A plain setting is read from the panel's table. Anything driven from outside has no fixed
    // value there, so KnobValue answers for it. index must be a valid knob.
    if (sources != nullptr && sources[index].kind == ModulationSource::Scalar)
        return GetParameterValue (index, false);
    return KnobValue (index);
}

PanelSize BowModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 5.0f;
    size.colour = 0xff000000;
    return size;
}

bool BowModule::ParameterChanged (int32_t index)
{
    for (BowSelector* selector : { &lineupSelector, &playersSelector, &divisiSelector, &techniqueSelector })
        if (selector->knob == index)
        {
            // The divisi texts change when the players knob goes from one to more, even if the
            // chosen item does not. Comparing what was drawn with what is due catches that case.
            const bool ensembleTexts = index == divisi && playersSelector.Current() != 0;
            if (selector->Current() != selector->drawnIndex || ensembleTexts != selector->drawnEnsembleTexts)
                return true;
        }
    if (SkelmorModule::ParameterChanged (index))
        return true;
    // These knobs are drawn for the technique in use, so a switch between bowed and plucked makes
    // them due even when their own values stand still. drawnTechnique starts at dynamics.
    if (index >= dynamics && index <= separation)
        return TechniqueClass (ShownValue (technique)) != drawnTechnique[(size_t) (index - dynamics)];
    return false;
}

bool BowModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        // A cable is written by the framework's own routine, since one number cannot describe it.
        if (sources[i].kind == ModulationSource::Cable)
        {
            WriteModuleParameter (*this, writer, Key (i), i);
            continue;
        }
        char number[64] {};
        const double value = sources[i].value;
        // Fixed notation with nine decimals and no locale, so 0.5 is written as 0.500000000 with a
        // point everywhere. A value that is not finite is written as 0.
        const auto end = std::to_chars (number, number + sizeof (number) - 1, std::isfinite (value) ? value : 0.0,
                                        std::chars_format::fixed, 9).ptr;
        AppendText (writer, (std::string (Key (i)) + " : " + std::string (number, end) + "\n").c_str());
        // A loaded technique snaps to its two items; the framework keeps any place between them.
        if (i == technique)
            MarkSteppedModuleParameterSaved (*this, i, value >= 0.75 ? 1.0f : 0.0f);
        else
            MarkPlainModuleParameterSaved (*this, i);
    }
    // The loop has written dynamics as a plain number, which does not say that pressure drives it.
    // This extra line lets LoadState rebuild the source.
    if (sources[dynamics].kind == ModulationSource::Pressure)
        AppendIntLine (writer, "dynamicsPressure : ", 1, true);
    return true;
}

// Each knob is read on its own, so one bad entry does not stop the others. Only a missing tree or
// table makes the load fail as a whole.
bool BowModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        const bool pressure = i == dynamics && ReadIntSetting (node, "dynamicsPressure", 0) != 0;
        // Tells the reader which kind of source the number belongs to: one driven by pressure if
        // the patch says so, otherwise a plain one.
        const ModulationSource shape = pressure ? NoteDrivenSource (ModulationSource::Pressure) : ScalarSource (0.0f);
        // A copy for the case that the source read below turns out to be unusable.
        const ModulationSource kept = sources[i];
        // When refused, knobs from pickAttack on go back to their defaults, while the earlier ones
        // keep their present setting.
        const float refusedAs = i >= pickAttack ? bowKnobs[i].value : StoredModulationValue (kept);
        // The order matters: a plain value is judged before ReadModuleParameter may change the
        // source.
        bool read = child != nullptr && PlainValueValid (*child, refusedAs) && ReadModuleParameter (*this, *child, i, shape);
        if (read && ! LoadedSourceValid (sources[i]))
        {
            sources[i] = kept;
            read = false;
        }
        // Uses the same 0.75 as SelectorIndex, so a saved 0.6 loads as Bowed and is stored as 0.
        if (read && i == technique && sources[i].kind == ModulationSource::Scalar)
            StoreModulationValue (sources[i], sources[i].value >= 0.75f ? 1.0f : 0.0f);
        // A patch without these entries resets them, so nothing of the previous patch lingers in
        // the knobs from pickAttack on.
        if (! read && i >= pickAttack)
            sources[i] = ScalarSource (bowKnobs[i].value);
    }
    return true;
}

void BowModule::PublishSnapshot (const BowDisplaySnapshot& snapshot)
{
    // The slot named by writeSnapshot belongs to the writer until the exchange, so it can be
    // filled without a lock.
    displaySnapshots[(size_t) writeSnapshot.load (std::memory_order_relaxed)] = snapshot;
    HandOverSnapshot();
}

void BowModule::HandOverSnapshot()
{
    // The writer gives its slot away and takes back whichever was shared. With write 0 and shared
    // 1, shared becomes 4 (slot 0 plus the mark 4 for new) and the writer goes on with slot 1. If
    // the reader had not yet taken the last picture, that one is overwritten next, so the reader
    // sees only the newest. Calls must not overlap, since there is a single write slot.
    const int32_t previous = sharedSnapshot.exchange (writeSnapshot.load (std::memory_order_relaxed) | 4);
    writeSnapshot.store (previous & 3, std::memory_order_relaxed);
}

void BowModule::PublishEmpty()
{
    PublishSnapshot ({});
}

void BowModule::Publish (const BowSnapshotVoices& voices)
{
    if (! faceReady || ensemble == nullptr)
        return;
    // Fills the writer's slot in place, which saves a copy of the snapshot.
    FillDisplaySnapshot (displaySnapshots[(size_t) writeSnapshot.load (std::memory_order_relaxed)], *ensemble, voices);
    HandOverSnapshot();
}

const BowDisplaySnapshot& BowModule::ReadSnapshot()
{
    // Swaps only when the mark says something new is there; without the test a second read would
    // bring back an older slot. The slot returned to the exchange carries no mark. The reference
    // stays good until the next call swaps again.
    if ((sharedSnapshot.load() & 4) != 0)
        readSnapshot.store (sharedSnapshot.exchange (readSnapshot.load (std::memory_order_relaxed)) & 3,
                            std::memory_order_relaxed);
    return displaySnapshots[(size_t) readSnapshot.load (std::memory_order_relaxed)];
}

void BowModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    // The host holds this module's blocks off while it prepares, so the old section can go at once.
    if (sampleRate < 22050 || sampleRate > 192000)
    {
        // Outside the supported rates there is no ensemble and Process gives silence. A
        // preparedRate of 0 makes the next supported rate build a new one.
        ensemble.reset();
        preparedRate = 0;
    }
    else if (sampleRate == preparedRate)
        ResetModel();
    else
    {
        // The new ensemble is complete before it takes the old one's place, and preparedRate
        // follows last. At an unchanged rate the branch above only resets, which spares the
        // allocation.
        auto built = std::make_unique<BowEnsemble> ((double) sampleRate);
        ensemble = std::move (built);
        preparedRate = sampleRate;
    }
    // The ensemble is fresh or reset at this point, so a following disabled block has no need to
    // reset it again.
    wasEnabled = false;
    if (faceReady)
        PublishEmpty();
}

void BowModule::ResetModel()
{
    if (ensemble != nullptr)
        ensemble->Reset();
}

float BowModule::Evaluate (int32_t knob, const SkelmorFrame::Voice* voice, bool store)
{
    float value = 0.0f;
    // A missing table or a failed evaluation counts as 0, and Unit then keeps the result within
    // 0..1, so the model does not meet a NaN from a knob.
    if (audioSources == nullptr
        || ! EvaluateModulationSourceForNote (&audioSources[knob], voice, &value, 1, NoteOffset (voice), (float) preparedRate,
                                             api->GetSongPosition()))
        value = 0.0f;
    value = Unit (value);
    // Many notes can have a value of their own for one knob; callers ask for storage with the
    // leading note, so that the panel shows a single one. Relaxed order is enough because no other
    // data hangs on it.
    if (store)
        knobValues[(size_t) knob].store (value, std::memory_order_relaxed);
    return value;
}

BowNoteControls BowModule::EvaluateNoteControls (const SkelmorFrame::Voice* voice, bool lead, bool noteFlag)
{
    BowNoteControls c;
    // Without a note, technique and separation are used for this block but not shown on the knobs.
    const bool store = voice != nullptr && lead;
    // String sound can need a technique before any note is tracked, so the flag alone is enough
    // here.
    if (voice != nullptr || noteFlag)
        c.technique = TechniqueClass (Evaluate (technique, voice, store));
    c.separation = Evaluate (separation, voice, store);
    // Crescendo and harmonic touch apply to the bow only and stay at their defaults for pizzicato.
    if (c.technique == 0)
        c.crescendo = Evaluate (crescendo, voice, lead);
    // The remaining controls describe a sounding note and keep their defaults without one.
    if (voice == nullptr)
        return c;
    c.dynamics = Evaluate (dynamics, voice, lead);
    if (c.technique == 0)
        c.harmonicTouch = Evaluate (harmonicTouch, voice, lead);
    c.weight = Evaluate (weight, voice, lead);
    c.contact = Evaluate (contact, voice, lead);
    c.bowing = c.technique == 0 ? 1 : 0;
    // Only a plain contact setting is moved by the note's brightness; a driven one is used as it
    // comes. Brightness 1 adds 0.22, 0 takes 0.22 away and 0.5 changes nothing, so a knob at 0.5
    // under full brightness gives 0.72.
    if (audioSources != nullptr && audioSources[contact].kind == ModulationSource::Scalar)
    {
        const float b = voice->NewestBrightness();
        if (std::isfinite (b))
            c.contact = std::clamp (c.contact + 0.44 * (std::min (std::max (b, 0.0f), 1.0f) - 0.5), 0.0, 1.0);
    }
    return c;
}

namespace
{
    using Voice = SkelmorFrame::Voice;

    // Which chairs play which voices and what the players of the section fit, for one block.
    struct ChairView
    {
        // Until Process rewrites chairState after the seating, it describes the previous block,
        // which is what makes Plays a test for held notes.
        const BowEnsemble& e;
        int32_t seated;

        bool Plays (int32_t k, const Voice& v) const
        {
            const BowChairState& st = e.chairState[(size_t) k];
            // The age tells a held note from a restarted one with the same id: if the chair
            // remembers note 7 at age 40, note 7 at age 1 does not count as still played.
            return st.nid > 0 && st.nid == v.nid && v.age >= st.age;
        }
        bool Fits (int32_t k, const Voice& v) const
        {
            return FitsInstrument (e.activePlayers[(size_t) k]->instrument, v.NewestPitch());
        }
        bool AnyPlays (const Voice& v) const
        {
            for (int32_t k = 0; k < seated; ++k)
                if (Plays (k, v))
                    return true;
            return false;
        }
        bool PlaysOrFits (const Voice& v) const
        {
            // A note already in hand stays acceptable when its pitch has slid out of the
            // instrument's range.
            for (int32_t k = 0; k < seated; ++k)
                if (Plays (k, v) || Fits (k, v))
                    return true;
            return false;
        }
        BowFamily Family (int32_t k) const { return e.activePlayers[(size_t) k]->family; }
    };

    // The voice of chair k in one family without a chord: the lead on even chairs, the partner on odd ones.
    const Voice* UnisonVoice (int32_t k, const Voice* lead, const Voice* partner)
    {
        // With five chairs and two notes, chairs 0, 2 and 4 take the lead and 1 and 3 the partner.
        return (k & 1) == 0 || partner == nullptr ? lead : partner;
    }

    struct ChordEntry
    {
        // -1 marks a set of chairs that no seating has reached yet.
        int32_t score = -1;
        std::array<uint8_t, BowEnsemble::chairCount> chairs {}; // candidate index + 1, 0 for none
    };
}

// Seats one or two notes and leaves the result in chairVoices. In a mixed section with a partner,
// both families must have a value; Process accepts a partner there only when both were found.
void BowModule::AssignChairsWithoutChord (const Voice* lead, const Voice* partner, std::optional<BowFamily> leadFamily,
                                          std::optional<BowFamily> partnerFamily, bool divisiMode)
{
    const BowEnsemble& e = *ensemble;
    const ChairView chairs { e, e.playerCount };
    chairVoices.fill (nullptr);
    if (lead == nullptr)
        return;
    if (e.instrumentChoice != BowEnsemble::mixedChoice)
    {
        for (int32_t k = 0; k < chairs.seated; ++k)
            chairVoices[(size_t) k] = UnisonVoice (k, lead, partner);
        return;
    }
    if (partner == nullptr)
    {
        // For a lone note in a mixed section the chosen family plays, and the other chairs join if
        // they hold or can reach it. In divisi nobody joins, nor when the choice is the double
        // bass. Basses do not join another family's note.
        const auto family = ChooseMixedFamily (e, *lead, nullptr, std::nullopt);
        const bool familyOnly = family == BowFamily::DoubleBass || divisiMode;
        for (int32_t k = 0; k < chairs.seated; ++k)
        {
            const bool ofFamily = family.has_value() && chairs.Family (k) == *family;
            const bool joins = ! familyOnly && chairs.Family (k) != BowFamily::DoubleBass
                               && (chairs.Plays (k, *lead) || chairs.Fits (k, *lead));
            if (ofFamily || joins)
                chairVoices[(size_t) k] = lead;
        }
        return;
    }
    // Two notes in one family alternate over that family's chairs beginning with the lead. In
    // different families each takes its own, and the remaining families rest.
    bool nextIsLead = true;
    for (int32_t k = 0; k < chairs.seated; ++k)
    {
        const BowFamily f = chairs.Family (k);
        if (leadFamily == partnerFamily)
        {
            if (f == *leadFamily)
            {
                chairVoices[(size_t) k] = nextIsLead ? lead : partner;
                nextIsLead = ! nextIsLead;
            }
        }
        else if (f == *leadFamily)
            chairVoices[(size_t) k] = lead;
        else if (f == *partnerFamily)
            chairVoices[(size_t) k] = partner;
    }
}

// Collects the notes, keeps the last seating if it still holds, and otherwise scores every note
// against every chair and searches for the best seating. Returning false leaves chairVoices
// untouched, so the seating of AssignChairsWithoutChord, which must have run before, stays in
// force.
bool BowModule::AssignChord (const SkelmorFrame& frame, int32_t frameCount, const Voice* lead, bool partnerFound,
                             bool stringInput)
{
    BowEnsemble& e = *ensemble;
    const ChairView chairs { e, e.playerCount };
    const bool mixed = e.instrumentChoice == BowEnsemble::mixedChoice;

    std::array<const Voice*, BowEnsemble::chairCount> candidates {};
    int32_t count = 0;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const Voice& v = frame.voices[i];
        if (! Playable (v) || ! chairs.PlaysOrFits (v))
            continue;
        // One candidate per note id and, with string input, one per string, since a string sounds
        // one note at a time.
        int32_t same = -1;
        for (int32_t c = 0; c < count && same < 0; ++c)
            if (candidates[(size_t) c]->nid == v.nid || (stringInput && v.string >= 0 && candidates[(size_t) c]->string == v.string))
                same = c;
        if (same >= 0)
        {
            const Voice* listed = candidates[(size_t) same];
            // The lead displaces whatever was listed and is not displaced itself. Otherwise the
            // younger note wins, and at equal age the higher id.
            if (&v == lead || (listed != lead && (v.age < listed->age || (v.age == listed->age && v.nid > listed->nid))))
                candidates[(size_t) same] = &v;
        }
        else if (count < BowEnsemble::chairCount)
            candidates[(size_t) count++] = &v;
    }
    // Two notes that already form lead and partner are left to the simpler seating, so a chord
    // starts at three. Without a partner, or once latched, two are enough: a chord that shrinks
    // from three notes to two does not change its way of seating.
    if (count < (partnerFound && e.chordLatch == 0 ? 3 : 2))
    {
        e.chordLatch = 0;
        return false;
    }

    const auto finish = [&] {
        e.chordLatch = 1;
        return true;
    };

    // An unchanged chord skips the search. Each occupied chair must find its note again, no
    // younger than remembered, and each candidate must have a chair; one new or ended note brings
    // on a full search.
    if (e.chordLatch != 0)
    {
        std::array<const Voice*, BowEnsemble::chairCount> kept {};
        std::array<bool, BowEnsemble::chairCount> used {};
        bool keep = true;
        for (int32_t k = 0; k < chairs.seated && keep; ++k)
        {
            const BowChairState& st = e.chairState[(size_t) k];
            if (st.nid <= 0)
                continue;
            int32_t found = -1;
            for (int32_t c = 0; c < count && found < 0; ++c)
                if (candidates[(size_t) c]->nid == st.nid && candidates[(size_t) c]->age >= st.age)
                    found = c;
            keep = found >= 0;
            if (keep)
            {
                kept[(size_t) k] = candidates[(size_t) found];
                used[(size_t) found] = true;
            }
        }
        for (int32_t c = 0; c < count; ++c)
            keep = keep && used[(size_t) c];
        if (keep)
        {
            chairVoices = kept;
            return finish();
        }
    }

    // Insertion sort, short for at most chairCount notes. It brings equal rounded pitches together
    // for the next loop and sets the order in which the search takes the notes.
    for (int32_t c = 1; c < count; ++c)
        for (int32_t d = c; d > 0 && VoicePitchOrder (*candidates[(size_t) d], *candidates[(size_t) d - 1]); --d)
            std::swap (candidates[(size_t) d], candidates[(size_t) d - 1]);

    std::array<bool, BowEnsemble::chairCount> marked {};
    for (int32_t start = 0; start < count;)
    {
        // Of the notes that round to one pitch, such as 59.8 and 60.1, one is marked to stand for
        // it: the lead if present, else one that is already played, then the younger, then the
        // higher id.
        int32_t end = start + 1;
        while (end < count && RoundedPitch (*candidates[(size_t) end]) == RoundedPitch (*candidates[(size_t) start]))
            ++end;
        int32_t best = start;
        const auto rank = [&] (const Voice& v) { return std::array<int32_t, 2> { &v == lead ? 1 : 0, chairs.AnyPlays (v) ? 1 : 0 }; };
        for (int32_t c = start + 1; c < end; ++c)
        {
            const Voice& v = *candidates[(size_t) c];
            const Voice& b = *candidates[(size_t) best];
            const auto rv = rank (v), rb = rank (b);
            if (rv != rb ? rv > rb : (v.age != b.age ? v.age < b.age : v.nid > b.nid))
                best = c;
        }
        marked[(size_t) best] = true;
        start = end;
    }

    std::array<std::array<int32_t, BowEnsemble::chairCount>, BowEnsemble::chairCount> scores {};
    for (int32_t c = 0; c < count; ++c)
    {
        const Voice& n = *candidates[(size_t) c];
        const int32_t rounded = RoundedPitch (n);
        const bool anyPlays = chairs.AnyPlays (n);
        // The parts are of different size so that the larger decide first: a distinct pitch, then
        // any note at all, then the lead, then a note already sounding. A marked lead that is
        // being played starts at 1154500. Chair preferences below are smaller still.
        const int32_t base = (marked[(size_t) c] ? 1000000 : 0) + 100000 + (anyPlays ? 4500 : 0) + (&n == lead ? 50000 : 0);
        for (int32_t p = 0; p < chairs.seated; ++p)
        {
            int32_t& s = scores[(size_t) c][(size_t) p];
            const bool plays = chairs.Plays (p, n);
            if (! plays && ! chairs.Fits (p, n))
            {
                // Takes the pair out of the search: this chair neither holds the note nor reaches
                // it.
                s = -1;
                continue;
            }
            // A small push towards the chair that the seating without a chord gave, enough to
            // settle ties.
            const int32_t own = chairVoices[(size_t) p] == &n ? 8 : 0;
            const BowFamily f = chairs.Family (p);
            if (mixed && f == BowFamily::DoubleBass && ! plays && anyPlays)
            {
                // A bass does not take over a note that another chair already holds if the note is
                // below 36 or the chord has only two notes. Otherwise it may, though without the
                // bonuses below.
                s = n.NewestPitch() < 36.0f || count == 2 ? -1 : base + own;
                continue;
            }
            // The 1000 for a chair already on the note keeps players in place when a chord changes
            // around them.
            s = base + (plays ? 1000 : 0) + own;
            if (mixed && f == BowFamily::DoubleBass && rounded < 36)
                s += 400;
            // Each semitone above 24 counts more for families later in the enumeration, which
            // draws high notes to them. At pitch 60 the bonus is 36 times the family's number plus
            // 1.
            if (mixed && f != BowFamily::DoubleBass)
                s += ((int32_t) f + 1) * std::clamp (rounded - 24, 0, 80);
        }
    }

    // Entry mask holds the best seating found that fills exactly the chairs whose bits are set.
    // 256 entries cover eight chairs; entry 0, nobody seated, starts at 0.
    std::array<ChordEntry, 256> table {};
    table[0].score = 0;
    const int32_t full = (1 << chairs.seated) - 1;
    for (int32_t c = 0; c < count; ++c)
    {
        const Voice& n = *candidates[(size_t) c];
        // Growing a seating always gives a larger mask, so walking downwards prevents the same
        // note from being given a second chair in its own round. The full mask is left out because
        // it has no free chair.
        for (int32_t mask = full - 1; mask >= 0; --mask)
        {
            const ChordEntry entry = table[(size_t) mask];
            if (entry.score < 0)
                continue;
            for (int32_t p = 0; p < chairs.seated; ++p)
            {
                const int32_t score = scores[(size_t) c][(size_t) p];
                if ((mask >> p & 1) != 0 || score < 0)
                    continue;
                const BowFamily f = chairs.Family (p);
                // A bass newly taking a note of 36 or above that chair 0 could also play is
                // allowed only beneath a cello: some cello in this partial seating must have a
                // higher note, from a candidate earlier in the order.
                if (mixed && f == BowFamily::DoubleBass && ! chairs.Plays (p, n) && RoundedPitch (n) >= 36 && chairs.Fits (0, n))
                {
                    bool underCello = false;
                    for (int32_t q = 0; q < chairs.seated; ++q)
                        underCello = underCello
                                     || (entry.chairs[(size_t) q] != 0 && chairs.Family (q) == BowFamily::Cello
                                         && candidates[(size_t) entry.chairs[(size_t) q] - 1]->NewestPitch() > n.NewestPitch());
                    if (! underCello)
                        continue;
                }
                bool familySeated = false;
                for (int32_t q = 0; q < chairs.seated; ++q)
                    familySeated = familySeated || ((mask >> q & 1) != 0 && chairs.Family (q) == f);
                // The first chair of each family earns 150 in a mixed section, which spreads a
                // chord over the families when larger parts are equal.
                const int32_t total = entry.score + score + (mixed && ! familySeated ? 150 : 0);
                ChordEntry& grown = table[(size_t) (mask | 1 << p)];
                // Only a strictly better total replaces an entry, so ties go to the one found
                // first and the same input gives the same seating.
                if (total > grown.score)
                {
                    grown = entry;
                    grown.score = total;
                    grown.chairs[(size_t) p] = (uint8_t) (c + 1);
                }
            }
        }
    }
    // Starts from the empty seating with its score of 0.
    int32_t best = 0;
    for (int32_t mask = 1; mask <= full; ++mask)
        if (table[(size_t) mask].score > table[(size_t) best].score)
            best = mask;

    const ChordEntry& chosen = table[(size_t) best];
    std::array<int32_t, BowEnsemble::chairCount> chairsOf {};
    // Asks about the seating found by the search only, so chairs filled by the passes below do not
    // widen a family's choice of notes.
    const auto givenToFamily = [&] (int32_t c, BowFamily f) {
        for (int32_t q = 0; q < chairs.seated; ++q)
            if (chosen.chairs[(size_t) q] == c + 1 && chairs.Family (q) == f)
                return true;
        return false;
    };
    chairVoices.fill (nullptr);
    for (int32_t p = 0; p < chairs.seated; ++p)
        if (chosen.chairs[(size_t) p] != 0)
        {
            chairVoices[(size_t) p] = candidates[(size_t) chosen.chairs[(size_t) p] - 1];
            ++chairsOf[(size_t) chosen.chairs[(size_t) p] - 1];
        }
    // The search gives each note at most one chair; this pass lets spare chairs stay on the note
    // they played last.
    for (int32_t p = 0; p < chairs.seated; ++p)
    {
        if (chosen.chairs[(size_t) p] != 0)
            continue;
        const BowFamily f = chairs.Family (p);
        int32_t given = 0;
        for (int32_t c = 0; c < count; ++c)
            given += givenToFamily (c, f) ? 1 : 0;
        for (int32_t c = 0; c < count && given > 0; ++c)
        {
            // The family's chairs divided by its notes, rounded up: four chairs and three notes
            // allow two chairs on a note. The loop's test that given is above 0 protects the
            // division.
            const int32_t share = (e.familyCounts[(size_t) f] + given - 1) / given;
            if (candidates[(size_t) c]->nid == e.chairState[(size_t) p].nid && e.chairState[(size_t) p].nid > 0
                && givenToFamily (c, f) && chairsOf[(size_t) c] < share)
            {
                chairVoices[(size_t) p] = candidates[(size_t) c];
                ++chairsOf[(size_t) c];
                break;
            }
        }
    }
    // Chairs still empty double the note of their own family that has the fewest players, the
    // first in order on a tie. If the family was given no note within reach, the chair rests.
    for (int32_t p = 0; p < chairs.seated; ++p)
    {
        if (chosen.chairs[(size_t) p] != 0 || chairVoices[(size_t) p] != nullptr)
            continue;
        int32_t pick = -1;
        for (int32_t c = 0; c < count; ++c)
        {
            const Voice& n = *candidates[(size_t) c];
            if (givenToFamily (c, chairs.Family (p)) && (chairs.Plays (p, n) || chairs.Fits (p, n))
                && (pick < 0 || chairsOf[(size_t) c] < chairsOf[(size_t) pick]))
                pick = c;
        }
        if (pick >= 0)
        {
            chairVoices[(size_t) p] = candidates[(size_t) pick];
            ++chairsOf[(size_t) pick];
        }
    }
    return finish();
}

// The order of work matters: knobs that choose the section come first, then lead, partner and
// seating, which still read the previous block's chair state, then the rendering. A null audio
// block is passed over.
SkelmorFrame* BowModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    // Decided before silentStereo changes the layout, which this test reads.
    StringBuffer* strings = audio->layout == AudioBlock::sixStrings ? audio->stringPlane : nullptr;
    const auto silentStereo = [audio]() -> StereoBuffer& {
        StereoBuffer& out = *audio->GetStereo();
        audio->layout = AudioBlock::stereo;
        std::fill (std::begin (out.left), std::end (out.left), 0.0f);
        std::fill (std::begin (out.right), std::end (out.right), 0.0f);
        return out;
    };
    if (ensemble == nullptr)
    {
        silentStereo();
        return frame;
    }
    BowEnsemble& e = *ensemble;
    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;

    // The players and line-up knobs may themselves follow a note, but the lead cannot be found
    // until the section is known. The youngest note with a usable pitch therefore serves for these
    // two, whatever its range.
    const Voice* chooser = nullptr;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const Voice& v = frame->voices[i];
        if (Playable (v) && (chooser == nullptr || v.age < chooser->age || (v.age == chooser->age && v.nid > chooser->nid)))
            chooser = &v;
    }
    const float playersValue = Evaluate (players, chooser, true);
    const float lineupValue = Evaluate (lineup, chooser, true);
    // The same rounding as in SelectorIndex, with 1 added to turn an item into a number of
    // players: 3/7 gives 4.
    e.SelectPlayers ((int32_t) (4.0f * lineupValue + 0.5f), (int32_t) std::lround (7.0f * playersValue) + 1);
    const int32_t seated = e.playerCount;
    const bool mixed = e.instrumentChoice == BowEnsemble::mixedChoice;
    const ChairView chairs { e, seated };
    BowInstrument& first = e.activePlayers[0]->instrument;

    // The lead: the youngest note the section can play.
    const Voice* lead = nullptr;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const Voice& v = frame->voices[i];
        if (v.nid <= 0)
            continue;
        // In a mixed or latched section any seated chair may qualify a note. Otherwise chair 0's
        // instrument speaks for all, and a note it already holds remains eligible outside the
        // range.
        const bool eligible = mixed || e.chordLatch != 0
                                ? Playable (v) && chairs.PlaysOrFits (v)
                                : ((v.nid == e.previousPartnerNid || v.nid == first.playState.mainNid) && std::isfinite (v.NewestPitch()))
                                      || FitsInstrument (first, v.NewestPitch());
        if (! eligible)
            continue;
        // At equal age the note that led before keeps the lead, so notes starting together do not
        // swap places from block to block; failing that, the higher id wins.
        const int32_t favoured = mixed || e.chordLatch != 0 ? e.previousLeadNid : first.playState.mainNid;
        if (lead == nullptr || v.age < lead->age
            || (v.age == lead->age && (lead->nid != favoured && (v.nid == favoured || v.nid > lead->nid))))
            lead = &v;
    }

    const float enabled = Evaluate (enable, lead, lead != nullptr);
    if (enabled < 0.5f)
    {
        // Resets once on the way from on to off, so that no old sound returns when the module is
        // switched on again. The audio goes through unchanged, since silentStereo has not run yet.
        if (wasEnabled)
            ResetModel();
        wasEnabled = false;
        Publish ({});
        return frame;
    }
    wasEnabled = true;

    const bool stringInput = strings != nullptr;
    float pickLevel = 0.0f, fretAmount = 0.0f;
    if (stringInput)
    {
        pickLevel = Evaluate (pickAttack, lead, true);
        // Fret and string noise counts only while no note is tracked.
        fretAmount = frameCount > 0 ? 0.0f : Evaluate (fretNoise, lead, true);
    }
    const float divisiValue = Evaluate (divisi, lead, true);
    // Needs at least two players. With one, the same knob setting enables double stops further
    // down.
    const bool divisiMode = seated >= 2 && divisiValue >= 0.5f;

    // The partner: a second note played beside the lead.
    const Voice* partner = nullptr;
    std::optional<BowFamily> leadFamily, partnerFamily;
    if (divisiMode && lead != nullptr)
        for (int32_t i = 0; i < frameCount; ++i)
        {
            const Voice& v = frame->voices[i];
            if (v.nid == lead->nid || v.nid <= 0 || ! std::isfinite (v.NewestPitch()))
                continue;
            // Two notes reported on one string cannot sound together, so the second is no partner.
            if (stringInput && v.string >= 0 && v.string == lead->string)
                continue;
            const bool eligible = mixed ? chairs.PlaysOrFits (v)
                                        : v.nid == e.previousLeadNid || v.nid == e.previousPartnerNid || FitsInstrument (first, v.NewestPitch());
            if (! eligible)
                continue;
            if (partner != nullptr)
            {
                const auto rank = [&] (const Voice& a) {
                    // The arrays compare from left to right: the previous partner first, then the
                    // previous lead, then the greater age, then the higher id. Keeping the old
                    // partner ahead stops chairs from changing notes when another one joins.
                    return std::array<int32_t, 4> { a.nid == e.previousPartnerNid, a.nid == e.previousLeadNid, a.age, a.nid };
                };
                if (rank (v) <= rank (*partner))
                    continue;
            }
            std::optional<BowFamily> lf, pf;
            if (mixed)
            {
                // One of the two notes chooses its family first and the other has to fit around
                // it. A note already played goes first, otherwise the older one.
                const bool leadPlayed = chairs.AnyPlays (*lead), otherPlayed = chairs.AnyPlays (v);
                bool leadFirst;
                if (leadPlayed != otherPlayed)
                    leadFirst = leadPlayed;
                else if (lead->age != v.age)
                    leadFirst = lead->age > v.age;
                else
                {
                    // For notes of equal standing with both keys below 36 the lower one chooses
                    // first; in all other cases the higher.
                    const bool leadLower = lead->NewestPitch() < v.NewestPitch();
                    leadFirst = std::max (lead->key, v.key) < 36 ? leadLower : ! leadLower;
                }
                const Voice& placed = leadFirst ? *lead : v;
                const Voice& second = leadFirst ? v : *lead;
                // The second choice is told which family the first one took. A note for which no
                // family is left is passed over, so an accepted partner in a mixed section comes
                // with both families.
                const auto firstFamily = ChooseMixedFamily (e, placed, &second, std::nullopt);
                const auto secondFamily = firstFamily.has_value() ? ChooseMixedFamily (e, second, &placed, firstFamily) : std::nullopt;
                if (! secondFamily.has_value())
                    continue;
                lf = leadFirst ? firstFamily : secondFamily;
                pf = leadFirst ? secondFamily : firstFamily;
            }
            partner = &v;
            leadFamily = lf;
            partnerFamily = pf;
        }
    // Keeps the youngest note for the controls and the display, whatever the swap below does to
    // the seating.
    const Voice* blockLead = lead;
    // Keeps players on their parts. If notes 5 and 6 were lead and partner and 6 gives way to a
    // new 7, then 7 is found as lead and 5 as partner; swapping leaves 5 with its old chairs.
    if (partner != nullptr && e.previousPartnerNid != 0 && (lead->nid == e.previousPartnerNid || partner->nid == e.previousLeadNid))
    {
        std::swap (lead, partner);
        std::swap (leadFamily, partnerFamily);
    }

    // Runs in every case: AssignChord may decline, and it reads this seating for its tie-breaks.
    AssignChairsWithoutChord (lead, partner, leadFamily, partnerFamily, divisiMode);
    bool chordAssigned = false;
    // The latch lives only while notes are held in divisi. A chord is tried for more than two
    // notes, for one already latched, and for two notes of which neither could be made a partner.
    if (frameCount == 0 || ! divisiMode)
        e.chordLatch = 0;
    else if (frameCount > 2 || e.chordLatch != 0 || (frameCount == 2 && partner == nullptr))
        chordAssigned = AssignChord (*frame, frameCount, lead, partner != nullptr, stringInput);
    const Voice* focus = blockLead;
    // If the chord left the lead without a chair, the youngest note that did get one takes its
    // place as focus.
    if (chordAssigned && std::find (chairVoices.begin(), chairVoices.begin() + seated, lead) == chairVoices.begin() + seated)
    {
        focus = nullptr;
        for (int32_t k = 0; k < seated; ++k)
        {
            const Voice* v = chairVoices[(size_t) k];
            if (v != nullptr && (focus == nullptr || v->age < focus->age || (v->age == focus->age && v->nid > focus->nid)))
                focus = v;
        }
    }

    // Written only now, because the seating above compares against the previous block. It covers
    // the chairs beyond the seated ones too, so they do not remember old notes.
    for (int32_t k = 0; k < BowEnsemble::chairCount; ++k)
    {
        const Voice* v = k < seated ? chairVoices[(size_t) k] : nullptr;
        e.chairState[(size_t) k] = v != nullptr ? BowChairState { v->nid, v->age } : BowChairState {};
    }
    e.previousLeadNid = lead != nullptr ? lead->nid : 0;
    e.previousPartnerNid = partner != nullptr ? partner->nid : 0;

    StereoBuffer& out = silentStereo();
    const int32_t n = std::clamp (out.count, 0, AudioBlock::maxSamples);
    const SkelmorFrame* doubleStops = divisiValue >= 0.5f && seated == 1 ? frame : nullptr;
    const float looseness = 1.0f - Evaluate (tightness, blockLead, true);

    if (mixed)
    {
        // Power sum for independent players: four sounding chairs give a gain of 0.5. While a
        // mixed section of two or more is silent the last gain stays, so that its fading tails do
        // not jump in level.
        int32_t voiced = 0;
        for (int32_t k = 0; k < seated; ++k)
            voiced += chairVoices[(size_t) k] != nullptr ? 1 : 0;
        if (seated < 2 || voiced != 0)
            e.outputGain = 1.0f / std::sqrt ((float) std::max (1, voiced));
    }
    else
        e.outputGain = 1.0f / std::sqrt ((float) std::max (1, seated));
    const float roomTarget = seated < 2 ? 0.0f : 1.0f;
    // The very first block begins at the target level, with nothing to fade from.
    if (e.renderedSamples == 0)
        e.roomGain = roomTarget;

    bool solo = false;
    if (seated < 2)
    {
        // The direct path is open on the first block, or once the fade from a section is complete:
        // no room, this player at full level and every other at 0. Until then even a single player
        // goes through RenderSection, which does the fading.
        solo = e.renderedSamples == 0;
        if (! solo && e.roomGain == 0.0f && e.activePlayers[0]->level == 1.0f)
        {
            solo = true;
            for (const BowPlayer& player : e.players)
                solo = solo && (&player == e.activePlayers[0] || player.level == 0.0f);
        }
    }
    BlockInput input { strings, doubleStops, blockLead, pickLevel, fretAmount };
    if (solo)
    {
        e.activePlayers[0]->level = 1.0f;
        RenderSolo (out, n, lead, input);
    }
    else
        RenderSection (out, n, focus, input, looseness, roomTarget);

    BowSnapshotVoices shown;
    shown.lead = lead;
    shown.partner = partner;
    shown.focus = focus;
    shown.chordAssigned = chordAssigned;
    // A plain seating follows from lead and partner alone, so the chairs are passed on only where
    // it does not.
    if (mixed || chordAssigned)
        shown.chairs = chairVoices;
    Publish (shown);
    return frame;
}

void BowModule::RenderSolo (StereoBuffer& out, int32_t n, const Voice* lead, const BlockInput& input)
{
    BowEnsemble& e = *ensemble;
    const bool stringInput = input.strings != nullptr;
    // lead can differ from the block's lead after the swap in Process. Its pick level is then
    // evaluated anew, without storing it, so the knob keeps showing the block's lead.
    const double pick = lead == input.lead || ! stringInput ? input.pickAttack : Evaluate (pickAttack, lead, false);
    const BowNoteControls controls = EvaluateNoteControls (lead, lead == input.lead, stringInput);
    e.activePlayers[0]->instrument.PlaySolo (lead, controls, out.left, n, input.strings, pick, input.fretNoise, input.doubleStops);
    std::copy (out.left, out.left + n, out.right);
    const auto size = (int32_t) e.roomLine.size();
    for (int32_t j = 0; j < n; ++j)
    {
        // The room's delay line is fed though no room is heard, so it holds recent sound when a
        // section takes over.
        e.roomLine[(size_t) e.roomWriteIndex] = { out.left[j], out.left[j] };
        e.roomWriteIndex = (e.roomWriteIndex + 1) % size;
    }
    e.renderedSamples += (uint64_t) n;
}

void BowModule::RenderSection (StereoBuffer& out, int32_t n, const Voice* groupLead, const BlockInput& input,
                               float looseness, float roomTarget)
{
    BowEnsemble& e = *ensemble;
    const bool stringInput = input.strings != nullptr;
    const SkelmorFrame* doubleStops = input.doubleStops;
    const int32_t seated = e.playerCount;
    const double rate = e.sampleRate;

    // Note groups: chairs playing the same note share its controls.
    struct Group
    {
        const Voice* voice = nullptr;
        BowNoteControls controls;
        int32_t firstChair = 0;
    };
    std::array<Group, BowEnsemble::chairCount> groups {};
    std::array<int32_t, BowEnsemble::chairCount> chairGroup {};
    chairGroup.fill (-1);
    // Group 0 exists even when nobody has a note, because resting and fading players take their
    // controls from it. It belongs to groupLead if that note is seated, otherwise to the first
    // chair with a voice.
    int32_t groupCount = 1;
    if (const auto chair = std::find (chairVoices.begin(), chairVoices.begin() + seated, groupLead);
        groupLead != nullptr && chair != chairVoices.begin() + seated)
    {
        groups[0].voice = groupLead;
        groups[0].firstChair = (int32_t) (chair - chairVoices.begin());
    }
    else
        for (int32_t k = 0; k < seated && groups[0].voice == nullptr; ++k)
        {
            groups[0].voice = chairVoices[(size_t) k];
            groups[0].firstChair = k;
        }
    for (int32_t k = 0; k < seated; ++k)
    {
        const Voice* v = chairVoices[(size_t) k];
        if (v == nullptr)
            continue;
        // Compares ids, so chairs on one note share a single evaluation of its controls.
        for (int32_t g = 0; g < groupCount && chairGroup[(size_t) k] < 0; ++g)
            if (groups[(size_t) g].voice != nullptr && groups[(size_t) g].voice->nid == v->nid)
                chairGroup[(size_t) k] = g;
        if (chairGroup[(size_t) k] < 0)
        {
            groups[(size_t) groupCount].voice = v;
            groups[(size_t) groupCount].firstChair = k;
            chairGroup[(size_t) k] = groupCount++;
        }
    }
    BowNoteEntries entries;
    entries.count = groupCount;
    for (int32_t g = 0; g < groupCount; ++g)
    {
        Group& group = groups[(size_t) g];
        const bool lead = group.voice == input.lead;
        // Process has already evaluated the pick for the block's lead; other notes need their own,
        // and only when there is string sound to pick from.
        const double pick = lead ? input.pickAttack : stringInput ? Evaluate (pickAttack, group.voice, false) : 0.0;
        group.controls = EvaluateNoteControls (group.voice, lead, stringInput);
        // A pointer to the one shared event, which AnalyseArticulation fills below before any
        // player renders.
        group.controls.pick = &pickEvent;
        entries.entries[(size_t) g] = { group.voice, 1, pick, 0.0, 1.0 };
    }
    BowedCello& leader = e.activePlayers[0]->instrument.cello;
    AnalyseArticulation (pickEvent, leader.articulation, input.strings, entries, n);

    // Works in pieces of 128 samples: a block of 300 is rendered as 128, 128 and 44. The slow
    // movements take one value per piece.
    for (int32_t start = 0; start < n; start += 128)
    {
        const int32_t length = std::min (128, n - start);
        // Counted from the samples rendered, so the oscillators run on smoothly across blocks of
        // any size.
        const double t = (double) e.renderedSamples / rate;
        for (size_t i = 0; i < e.players.size(); ++i)
        {
            BowPlayer& player = e.players[i];
            // A player's place modulo chairCount is its chair, so several players share one. Only
            // the player named in activePlayers is active; the others are skipped once they have
            // faded out.
            const auto k = (int32_t) (i % BowEnsemble::chairCount);
            const bool active = k < seated && e.activePlayers[(size_t) k] == &player;
            if (! active && player.level == 0.0f)
                continue;
            // A player that has left the section gets no voice and a target of 0, but renders on
            // until its level is gone.
            const Voice* voice = active ? chairVoices[(size_t) k] : nullptr;
            const int32_t g = active ? std::max (chairGroup[(size_t) k], 0) : 0;
            BowNoteControls controls = groups[(size_t) g].controls;
            const float target = active ? e.outputGain : 0.0f;
            const BowSeat& seat = bowSeats[(size_t) k];
            // Chair 0 plays the controls exactly as given; only the chairs around it vary.
            if (active && k != 0 && voice != nullptr)
            {
                const double s = std::sin (2.1 * t + seat.vibratoPhase);
                // With looseness 0.38 and a spread of 1 the seat alone shifts dynamics by 3.6 %.
                // Full tightness makes looseness 0 and removes these differences.
                controls.dynamics = std::clamp (controls.dynamics * (1.0 + looseness * (0.095 * seat.spread + 0.025 * s)), 0.0, 1.0);
                controls.weight = std::clamp (controls.weight + looseness * (0.085 * seat.spread + 0.018 * s), 0.0, 1.0);
                controls.contact = std::clamp (controls.contact + 0.095 * looseness * seat.spread, 0.0, 1.0);
                // The vibrato waits for the first 65 ms of the note and is full after 285 ms,
                // which leaves the attack in tune.
                if (controls.technique == 0)
                    controls.pitchOffset = (0.095 * std::sin (2.0 * std::numbers::pi * seat.vibratoRate * t + seat.vibratoPhase) + 0.012 * s)
                                           * looseness * std::clamp ((voice->age * 128.0 / rate - 0.065) / 0.22, 0.0, 1.0);
            }
            // Full tightness still leaves 12 % of the seat's delay: 20 ms at 48000 Hz is 960
            // samples when loose and 115 when tight.
            const auto d = (int32_t) std::lround (seat.entryDelayMs * 0.001 * rate * (0.88 * looseness + 0.12));
            // A silent player can take the new delay at once. One that sounds glides to it below.
            if (active && player.level == 0.0f)
                player.delaySamples = d;
            // The section's first block starts at full level, without a fade.
            if (e.renderedSamples == 0)
                player.level = target;

            if (! player.halfRate.has_value())
                player.instrument.PlayNote (voice, scratch.data(), length, active ? doubleStops : nullptr, stringInput, controls);
            else
            {
                // Asks first how many input samples this piece needs, because the upsampler has to
                // deliver exactly length samples. These players get neither double stops nor the
                // string flag.
                const int32_t inputs = player.halfRate->InputsFor (length);
                player.instrument.PlayNote (voice, halfScratch.data(), inputs, nullptr, false, controls);
                player.halfRate->Upsample (halfScratch.data(), inputs, scratch.data(), length);
            }

            const auto lineLength = (int32_t) player.entryDelay.size();
            int32_t w = player.delayWriteIndex;
            for (int32_t j = 0; j < length; ++j)
            {
                // Written before it is read, so a delay of 0 gives back the current sample. Adding
                // lineLength keeps the index from going negative, provided a delay does not exceed
                // the line.
                player.entryDelay[(size_t) w] = scratch[(size_t) j];
                const float a = player.entryDelay[(size_t) ((w - player.delaySamples + lineLength) % lineLength)];
                const float b = player.entryDelay[(size_t) ((w - d + lineLength) % lineLength)];
                // Fades from the old delay to the new over the piece. At the last sample the
                // factor is exactly 1, so the next piece continues from the new delay without a
                // click.
                const float y = a + ((float) (j + 1) / (float) length) * (b - a);
                // The level moves by at most one step per sample, so players enter and leave
                // without a jump.
                player.level = Ramp (player.level, target, e.roomRampStep);
                out.left[start + j] += player.level * player.gainLeft * y;
                out.right[start + j] += player.level * player.gainRight * y;
                w = (w + 1) % lineLength;
            }
            player.delayWriteIndex = w;
            player.delaySamples = d;
            // Starts the player clean for its next entry, so that no remainder of an old note is
            // heard then.
            if (target == 0.0f && player.level == 0.0f)
                player.Reset();
        }
        e.renderedSamples += (uint64_t) length;
    }

    // The excitation is made once for the whole block in scratch, after the players are done with
    // it, and goes equally to both sides.
    if (stringInput && n <= 128)
    {
        // Has to follow the rendering, because it reads the envelope that each group's first chair
        // has reached in this block.
        for (int32_t g = 0; g < groupCount; ++g)
            SetExcitationWeights (entries.entries[(size_t) g], groups[(size_t) g].controls,
                                  e.activePlayers[(size_t) groups[(size_t) g].firstChair]->instrument.playState.envelope);
        std::fill (scratch.begin(), scratch.begin() + n, 0.0f);
        RenderBodyExcitation (leader.articulation, leader, entries, scratch.data(), input.fretNoise);
        for (int32_t j = 0; j < n; ++j)
        {
            out.left[j] += scratch[(size_t) j];
            out.right[j] += scratch[(size_t) j];
        }
    }
    // Comes last, so that the room receives the complete dry mix. Its level moves towards
    // roomTarget, which is 0 for a single player.
    e.AddRoom (out.left, out.right, n, roomTarget);
}
