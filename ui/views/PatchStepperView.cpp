/*
 * Shows the patches in one column on the right and highlights the one that the step count from the
 * ModuleAPI points at. The constructor notes the current patch as the starting point; each
 * DrawRows then compares the patch and the step with what it noted. It closes when the step
 * returns to 0, when the current patch changes or after a click.
 */
#include "ui/views/PatchStepperView.h"

#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "state/ResourceLocation.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/SpritePlacement.h"

PatchStepperView::PatchStepperView (ModuleAPI& api, RenderComponent& component) : ListView (api, component, 1, true)
{
    slideOffset = 0.0f;
    slideDecay = 0.0f;
    if (cursorHighlight != nullptr)
        cursorHighlight->Clear();

    CurrentPatch current;
    api.ReadCurrentPatch (current);
    openingName = current.name;
    openingNumber = current.number;

    if (const auto location = api.CreateResourceLocation ("patches", false))
        CollectPatchNames (*location, patches, "*.patch", false);
    // Only a full path is looked up in the list, ignoring case. A patch that is not found gives
    // -1, from which a step of 1 leads to the first item.
    if (! openingName.empty() && (openingName[0] == '/' || openingName[0] == '~'))
        currentIndex = patches.indexOf (TextFromUtf8 (openingName), true);

    lastStep = api.GetPatchStep();
    Highlight (lastStep);
    currentItem = currentIndex;
}

int32_t PatchStepperView::TargetOf (int32_t step, int32_t current, int32_t count)
{
    // Wraps at both ends: with 10 patches, a step of -3 from item 1 gives 9998, and so item 8. The
    // added thousand rounds keep the remainder positive for backward steps, in 64 bits so that the
    // product cannot overflow. The count must not be zero, which Highlight checks beforehand.
    const int64_t i = (static_cast<int64_t> (count) * 1000 + step + current) % count;
    return i < 0 ? 0 : static_cast<int32_t> (i);
}

void PatchStepperView::Highlight (int32_t step)
{
    if (patches.isEmpty())
        return;
    const int32_t target = TargetOf (step, currentIndex, patches.size());
    highlighted = patches[target];
    CentreOn (0, target);
}

bool PatchStepperView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    // The keys are withheld, so neither the cursor nor the type-ahead search reacts here.
    return ListView::_Draw (area, mouse, KeyState {}, loop);
}

bool PatchStepperView::DrawRows (const Sprite& columnArea, const MouseState& mouse, Column& column, int32_t index,
                                 RenderLoop& loop)
{
    if (Api() == nullptr)
        return false;
    CurrentPatch current;
    Api()->ReadCurrentPatch (current);
    // A committed step or a click loaded another patch, or the same one again.
    if (current.name != openingName || current.number != openingNumber)
        return false;

    const bool keep = ListView::DrawRows (columnArea, mouse, column, index, loop);
    const int32_t step = Api()->GetPatchStep();
    if (step == 0)
        return false;
    // The highlight is painted into the row textures, so a new target needs them all drawn again,
    // which happens in the next frame.
    if (step != lastStep)
    {
        Highlight (step);
        lastStep = step;
        ForgetRows();
    }
    return keep;
}

void PatchStepperView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    if (column != 0 || item < 0 || item >= patches.size() || texture == nullptr)
        return;
    const auto label = juce::File::createFileWithoutCheckingPath (patches[item]).getFileNameWithoutExtension();
    const bool isTarget = patches[item] == highlighted;
    if (isTarget)
    {
        texture->SetColour (Grey (170));
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    texture->SetColour (isTarget ? 0xff000000u : 0xffffffffu);
    texture->DrawText (label.toRawUTF8(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

bool PatchStepperView::ClickItem (int32_t item, int32_t column, float)
{
    // The item is checked against the list because a row number alone does not prove that a patch
    // stands there.
    if (column == 0 && item >= 0 && item < patches.size() && patches[item].endsWithIgnoreCase (".patch")
        && Api() != nullptr)
        Api()->PostInterfaceCommand (0, InterfaceCommandKind::loadPatch, patches[item].toStdString());
    return false;
}

int32_t PatchStepperView::GetItemCount (int32_t column)
{
    return column == 0 ? patches.size() : 0;
}
