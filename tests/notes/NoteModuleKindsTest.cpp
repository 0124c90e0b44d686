/*
 * Checks which processor CreateModuleByName builds for a module name, and which 64-bit capability
 * word that processor reports. A table of names, several of them aliases or spelled in another
 * case, goes through the factory with empty saved data, and each word is compared whole. Single
 * lookups then pin three refused spellings and the display names that aliases lead to. Two
 * processor kinds are constructed directly, without the factory, and get the same check of their
 * words.
 */
#include "modules/catalogue/ModuleKinds.h"
#include "modules/notes/NoteModuleProcessors.h"
#include "modules/notes/OpenStringsFilterModule.h"
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/StrikeFilterModule.h"
#include "modules/notes/StringFilterModule.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"

#include "tests/tracker_modules/TavrelTestAPI.h"

#include <gtest/gtest.h>

TEST (NoteModuleKinds, TheFactoryBuildsTheFiltersWithTheirCapabilityWords)
{
    TavrelTestAPI api;
    SkelmorEngine engine;
    const LoadData none;
    const std::pair<const char*, uint64_t> kinds[] = {
        { "String Filter", 0x200 },
        { "mute open strings", 0x100020200 },
        { "Pitch Filter", 0x100020100 },
        { "NOTE FILTER", 0x100020100 },
        { "Strike Filter", 0x100020100 },
        { "Retuning", 0x100020100 },
        { "microtonal", 0x100020100 },
        { "Transpose", 0x2020200 },
        { "transposer", 0x2020200 },
        { "String Retuning", 0x101020200 },
        { "STRING TUNING", 0x101020200 },
        { "Chromatic", 0x101020200 },
        { "Chord Shifter", 0x101020200 },
        { "CHORD SHIFTER", 0x101020200 },
        { "Whammy", 0x2020200 },
        { "Vibrato", 0x2000200 },
        { "xy pad", 0 },
        { "Auto Bassist", 0x100020100 },
        { "bass filter", 0x100020100 },
        { "AUTO MELODY", 0x100020100 },
        { "Scale Filter", 0x100020100 },
        { "Legato", 0 },
        { "chord wheel", 0 },
    };
    for (const auto& [name, word] : kinds)
    {
        juce::String error;
        auto processor = CreateModuleByName (api, name, none, engine, 4, error);
        // The next line reads through the pointer, so a null one has to end the test here; the
        // name and the factory's error text tell which row failed.
        ASSERT_NE (processor, nullptr) << name << error;
        EXPECT_EQ (processor->GetCapabilities().ToWord(), word) << name;
    }
    juce::String error;
    auto pitch = CreateModuleByName (api, "note filter", none, engine, 4, error);
    EXPECT_NE (dynamic_cast<PitchFilterProcessor*> (pitch.get()), nullptr);
    EXPECT_EQ (pitch->GetDisplayName(), "Pitch Filter");
    // Letter case matters for some names: "chromatic" gives null although "Chromatic" built a
    // processor above, while "note filter" and "NOTE FILTER" both find theirs.
    EXPECT_EQ (CreateModuleByName (api, "chromatic", none, engine, 4, error), nullptr);
    EXPECT_EQ (CreateModuleByName (api, "whammy", none, engine, 4, error), nullptr);
    EXPECT_EQ (CreateModuleByName (api, "legato", none, engine, 4, error), nullptr);
    EXPECT_EQ (CreateModuleByName (api, "Bass Filter", none, engine, 4, error)->GetDisplayName(), "Auto Bassist");
    EXPECT_EQ (CreateModuleByName (api, "XY Pad", none, engine, 4, error)->GetDisplayName(), "XY Pad");
    EXPECT_EQ (CreateModuleByName (api, "Transpose", none, engine, 4, error)->GetDisplayName(), "Transposer");
}

TEST (NoteModuleKinds, ProcessorKindsWithoutAModule)
{
    TavrelTestAPI api;
    BeforeInstrumentProcessor before (api, "Before", 4);
    StringPitchModifier modifier (api, "Modifier", 5);
    // The two words differ in a single bit, 0x1000000, so comparing whole words is what tells
    // these kinds apart.
    EXPECT_EQ (before.GetCapabilities().ToWord(), 0x100020100u);
    EXPECT_EQ (modifier.GetCapabilities().ToWord(), 0x101020100u);
}
