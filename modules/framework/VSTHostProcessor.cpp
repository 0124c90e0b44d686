#include "modules/framework/VSTHostProcessor.h"

PanelSize VSTHostProcessor::GetPanelSize (int, int columns)
{
    const int count = GetNumParameters();
    PanelSize size;
    size.width = count > 0 && columns > 0 ? static_cast<float> ((count + columns - 1) / columns) : 2.0f;
    return size;
}

void VSTHostProcessor::PrepareModule (int, int)
{
    prepared.store (true);
}
