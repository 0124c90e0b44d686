/*
 * Checks how a knob is given a plug-in parameter or a controller, by clicking items and faking
 * editor gestures with no window open. SelectorRig builds the module over the grouped fake, and
 * Open marks the knob as pending before it makes the view for it. ClickItem takes an item and then
 * a column: learning and subgroups, parameters, controllers. The tests expect true while the
 * choice is still open and false once it is made.
 */
#include "modules/midi/ParameterSelectorView.h"
#include "tests/hosted/FakePluginInstance.h"
#include "tests/hosted/HostedTestRig.h"
#include "ui/views/RenderComponent.h"
#include "common/Utf8Text.h"

#include <gtest/gtest.h>

namespace
{
    struct SelectorRig
    {
        // A module's host id is the player slot it was made for.
        explicit SelectorRig (bool withPlugin = true, int32_t hostId = 9)
        {
            // With no plug-in a null pointer goes in and the processor has no external module, so
            // Module() must not be used on such a rig.
            auto made = withPlugin ? std::make_unique<FakePluginInstance> (0, 2, 0, false, true) : nullptr;
            plugin = made.get();
            processor = CreateExternalVSTProcessor (api, engine, hostId, juce::PluginDescription {}, std::move (made),
                                                    "Fake", nullptr);
        }

        ExternalVSTModule& Module() { return *processor->GetExternalModule(); }

        // The view gets the first entry of the parameter tree. Callers declare it after the rig,
        // so it is destroyed before the module and component it was given.
        std::unique_ptr<ExternalVSTModule::ParameterSelectorView> Open (int32_t knob)
        {
            Module().pendingKnob = knob;
            return std::make_unique<ExternalVSTModule::ParameterSelectorView> (
                Module(), knob, &processor->GetPluginInstanceInfo()->parameters[0], component);
        }

        MessageModuleAPI api;
        SkelmorEngine engine;
        FakePluginInstance* plugin = nullptr;
        std::unique_ptr<ExternalVSTProcessor> processor;
        RenderComponent component { nullptr };
    };
}

TEST (ParameterSelectorView, OpeningASubgroupShowsItsParametersAndKeepsTheSubgroups)
{
    SelectorRig rig;
    auto view = rig.Open (2);
    // Column 0 holds the learn item and the Filter subgroup, column 1 the three direct parameters,
    // column 2 the 128 controllers.
    EXPECT_EQ (view->GetItemCount (0), 2);
    EXPECT_EQ (view->GetItemCount (1), 3);
    EXPECT_EQ (view->GetItemCount (2), 128);

    EXPECT_TRUE (view->ClickItem (1, 0, 0.5f));
    EXPECT_EQ (view->GetItemCount (0), 2);
    ASSERT_EQ (view->GetItemCount (1), 2);
    EXPECT_EQ (view->ShownParameters()[0]->getName (100), "Cutoff Frequency");

    EXPECT_FALSE (view->ClickItem (0, 1, 0.5f));
    // The subgroup's first parameter follows alpha, beta and gamma, so its index is 3 and not its
    // place in the column. Its label is cut to ten characters, and the assignment clears the
    // pending knob.
    EXPECT_EQ (rig.Module().GetKnobAssignment (2), 3);
    EXPECT_EQ (rig.Module().GetKnobWidget (2)->label, "Cutoff Fre");
    EXPECT_EQ (rig.Module().pendingKnob, -1);
}

TEST (ParameterSelectorView, LabelsKeepTenCharactersWithoutSplittingOne)
{
    SelectorRig rig;
    auto view = rig.Open (0);
    view->ClickItem (1, 0, 0.5f);
    view->ClickItem (1, 1, 0.5f);
    const auto& label = rig.Module().GetKnobWidget (0)->label;
    // Ten characters but eleven bytes, as the accented letter takes two. The trailing space is the
    // tenth character.
    EXPECT_EQ (label, "R\xc3\xa9sonance ");
    EXPECT_EQ (TextFromUtf8 (label).length(), 10);
}

TEST (ParameterSelectorView, AControllerItemMakesTheKnobSendThatController)
{
    SelectorRig rig;
    auto view = rig.Open (1);
    // The item's position is the controller number, stored as -7.
    EXPECT_FALSE (view->ClickItem (7, 2, 0.5f));
    EXPECT_EQ (rig.Module().GetKnobWidget (1)->label, "CC 7");
    EXPECT_EQ (rig.Module().GetKnobAssignment (1), -7);
    EXPECT_FLOAT_EQ (StoredModulationValue (rig.api.table[AbstractMIDIOutputModule::firstKnobWidget + 1]), 0.5f);

    EXPECT_FALSE (view->ClickItem (0, 2, 0.5f));
    EXPECT_EQ (rig.Module().GetKnobWidget (3), nullptr);
}

TEST (ParameterSelectorView, ATouchedEditorControlIsAssignedWithinOneLearnPeriod)
{
    SelectorRig rig;
    auto view = rig.Open (3);
    EXPECT_TRUE (view->ClickItem (0, 0, 0.5f));
    EXPECT_EQ (rig.api.commands, (std::vector<std::pair<int, int>> { { 9, InterfaceCommandKind::showPluginWindow } }));

    // The gesture alone marks parameter 1 as touched; no value changes. At 50 the touch is only
    // held, and at 99 it becomes the assignment.
    rig.plugin->logging[1]->beginChangeGesture();
    EXPECT_TRUE (view->CheckLearned (50));
    EXPECT_EQ (rig.Module().GetKnobWidget (3), nullptr);
    EXPECT_FALSE (view->CheckLearned (99));
    EXPECT_EQ (rig.Module().GetKnobAssignment (3), 1);
    EXPECT_EQ (rig.Module().GetKnobWidget (3)->label, "beta");

    // An index outside the tree is dropped and the view closes without an assignment.
    auto second = rig.Open (0);
    // The fake has five parameters, 0 to 4, so 40 matches none of them.
    second->parameterGestureChanged (40, true);
    EXPECT_FALSE (second->CheckLearned (199));
    EXPECT_EQ (rig.Module().GetKnobWidget (0), nullptr);
    // The bad index was used up at 199, so nothing is waiting and the view stays open.
    EXPECT_TRUE (second->CheckLearned (299));
}

// In every slot "learn" asks for that slot's plug-in window and nothing else: no resource browser, file or folder
// chooser.
TEST (ParameterSelectorView, LearnOpensThePluginWindowOfTheModulesOwnSlot)
{
    for (int slot = 0; slot < 32; ++slot)
    {
        SelectorRig rig (true, slot);
        auto view = rig.Open (0);
        EXPECT_TRUE (view->ClickItem (0, 0, 0.5f));
        EXPECT_EQ (rig.api.commands, (std::vector<std::pair<int, int>> { { slot, InterfaceCommandKind::showPluginWindow } }))
            << "slot " << slot;
    }
}

TEST (ParameterSelectorView, WithoutAParameterTreeOnlyLearningAndControllersRemain)
{
    SelectorRig rig;
    // The module does have a plug-in here; only the tree is withheld. That leaves the learn item
    // in column 0 and nothing in column 1.
    ExternalVSTModule::ParameterSelectorView view (rig.Module(), 0, nullptr, rig.component);
    EXPECT_EQ (view.GetItemCount (0), 1);
    EXPECT_EQ (view.GetItemCount (1), 0);
    EXPECT_EQ (view.GetItemCount (2), 128);
    EXPECT_FALSE (view.ClickItem (5, 2, 0.5f));
    EXPECT_EQ (rig.Module().GetKnobAssignment (0), -5);

    SelectorRig empty (false);
    EXPECT_EQ (empty.processor->GetExternalModule(), nullptr);
    EXPECT_EQ (empty.processor->GetPluginInstanceInfo(), nullptr);
    EXPECT_EQ (empty.processor->GetEditor(), nullptr);
}
