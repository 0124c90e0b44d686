#include "modules/framework/LoadedValueReport.h"

#include "state/ByteBuffer.h"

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
    // As a state text writes the number: whole, however large, and with a point whatever the locale.
    openReport->notes.push_back (key + " : " + text + " is not a value its control takes; it loads as "
                                 + FormatFixed2 (loadedAs));
}

void LoadedValueReport::NoteRefusal (const std::string& text)
{
    if (openReport != nullptr)
        openReport->notes.push_back (text);
}
