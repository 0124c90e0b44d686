#pragma once

#include "ui/views/RenderComponent.h"

#include <cstdint>
#include <utility>
#include <vector>

// A render loop that records the views a face asks for instead of opening them.
class ViewRecordingComponent : public RenderComponent
{
public:
    ViewRecordingComponent() : RenderComponent (nullptr) {}
    View* OpenView (int32_t kind, int32_t argument) override
    {
        opened.push_back ({ kind, argument });
        return nullptr;
    }
    std::vector<std::pair<int32_t, int32_t>> opened;
};
