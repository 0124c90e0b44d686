#pragma once

#include "rack_api/ModulationSource.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/RackLayoutNode.h"
#include "ui/rack/Layouter.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/ScrollState.h"
#include "ui/views/View.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The rack screen: every module's face in rows (placed by one of the layouters), the patch cables as hanging ropes,
// cables pulled from parameter to parameter, modules dragged from a chain's face and dropped elsewhere, sideways
// scrolling, the rack slid down and up, the special slots' views around it and the status strip. Render thread
// only; the whole frame runs under a try-lock of the player, and the rack changes only through module API requests.
class ModulesView final : public View, private LayoutSource
{
public:
    ModulesView (ModuleAPI& api, RenderComponent& component);
    ~ModulesView() override;

    bool IsTopLevel() const override { return false; }
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // A cable's rope: 30 points in units of the rack row, source end first, moved by one Verlet step and six
    // relaxation passes a frame while its ends follow the widgets.
    struct CableRope
    {
        static constexpr int pointCount = 30;

        CableRope (float ax, float ay, float bx, float by);
        void SetEnds (float ax, float ay, float bx, float by);
        void Step();

        float points[2 * pointCount];
        float previous[2 * pointCount];
        float restLength = 0.0f;
        float gravity = 1.0f;
    };

    // The parameter area under the point that can start a cable (the smallest; the first of equal ones), or -1.
    static int FindCableSource (const std::vector<ParameterArea>& areas, float x, float y);
    // The same among the areas that accept a cable from a source of the state.
    static int FindCableTarget (const std::vector<ParameterArea>& areas, float x, float y, int32_t sourceState);
    // Another knob under the point that refuses a cable from the source, or -1.
    static int FindRefusingKnob (const std::vector<ParameterArea>& areas, float x, float y, int32_t sourceHost,
                                 int32_t sourceParameter, int32_t sourceState);

    // Where a special slot's view stands on the screen, around the rack of scale rows whose first row is the row
    // sprite: slot 34 (the patch header) across the band above the rack, slot 32 (the controller strip) under the
    // rack at its left, slot 33 (the keyboard) beside the strip.
    static Sprite SpecialSlotPlace (int32_t slot, const Sprite& area, const Sprite& row, float scale,
                                    int32_t rowCount);

    static constexpr int cableHosts = 35;
    static constexpr int cableParameters = 20;

    // The last frame's placing.
    const std::vector<RackPlacement>& Placements() const { return placements; }
    const Texture* StatusTexture() const { return status; }

    std::array<std::unique_ptr<CableRope>, cableHosts * cableParameters> ropes;
    ScrollState scroll;
    float scale = -1.0f;

private:
    // LayoutSource
    const SlotInfo* GetSlot (int32_t slotIndex) override;
    bool IsChainOff (const SlotInfo& chain) override;

    void CollectHosts (ModuleAPI& api);
    View* ViewOf (int32_t hostId, int32_t slotIndex);
    void DrawPlacement (const RackPlacement& placed, const MouseState& mouse, const KeyState& keys, RenderLoop& loop,
                        float fill, bool escape);
    void MoveModule (ModuleAPI& api, const MouseState& mouse, RenderLoop& loop);
    void UpdateCables (ModuleAPI& api, RenderLoop& loop, const Sprite& row0);
    void PullCable (ModuleAPI& api, const MouseState& mouse, RenderLoop& loop, const Sprite& row0);
    // slidRack: the rack's first row while the rack is slid down, else null.
    void DrawStatus (ModuleAPI& api, const Sprite& area, RenderLoop& loop, int32_t rowCount, const Sprite* slidRack);

    CurrentPatch shownPatch;
    CurrentPatch patch;
    RackLayoutNode tree;
    HostMap hosts;
    std::vector<RackPlacement> placements;
    std::map<int32_t, std::unique_ptr<View>> specialViews;
    std::map<int32_t, std::unique_ptr<View>> moduleViews;
    Texture* background = nullptr;
    Texture* separator = nullptr;
    Texture* status = nullptr;
    int32_t movedId = 0;
    int32_t targetHost = 0;
    int32_t targetPosition = 0;
    float rubberBand[4] {};
    int32_t sourceHost = -1;
    int32_t sourceParameter = -1;
    int32_t sourceState = 0;
    // The source knob as the press found it: a refused cable gives it back what the drag turned.
    ModulationSource sourceBefore {};
    std::vector<ParameterArea> lastAreas;
    int32_t pressedHost = -1;
    int32_t pressedParameter = -1;
    ModulationSource pressedSource {};
    AdaptiveLayouter adaptive;
    ChainLayouter chains;
    TwoRowsLayouter twoRows;
    Layouter* lastLayouter = nullptr;
    std::string statusText;
};
