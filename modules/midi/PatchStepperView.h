#pragma once

#include "ui/views/View.h"

// The view that may lie above the rack while the arrow keys still step patches; the views subsystem gives its face.
class PatchStepperView : public View
{
public:
    using View::View;
};
