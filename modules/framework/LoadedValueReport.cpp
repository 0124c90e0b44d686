#include "modules/framework/LoadedValueReport.h"

#include <cstdio>

namespace
{
    thread_local LoadedValueReport* openReport = nullptr;
}

LoadedValueReport::LoadedValueReport() : outer (openReport)
{
    openReport = this;
}

LoadedValueReport::~LoadedValueReport()
{
    openReport = outer;
}

void LoadedValueReport::Note (const std::string& key, const std::string& text, float loadedAs)
{
    if (openReport == nullptr)
        return;
    char value[32];
    std::snprintf (value, sizeof (value), "%.2f", (double) loadedAs);
    openReport->notes.push_back (key + " : " + text + " is not a value its control takes; it loads as " + value);
}
