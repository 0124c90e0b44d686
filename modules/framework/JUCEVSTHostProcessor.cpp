/*
 * Divides the parameter count by the page size, rounding up: 17 by 8 gives 3.
 */
#include "modules/framework/JUCEVSTHostProcessor.h"

int JUCEVSTHostProcessor::GetLayoutColumns (int pageSize)
{
    const int count = GetNumParameters();
    if (count == 0 || pageSize <= 0)
        return pageSize;
    return (count + pageSize - 1) / pageSize;
}
