#include "modules/framework/LoadedValueReport.h"

#include "state/ByteBuffer.h"

namespace
{
    thread_local LoadedValueReport* openReport = nullptr;

    // A saved text as a log line can hold it: a text of any length (a number of a million digits) is cut after its
    // first bytes, at a character's start, and says how long it was.
    std::string Shortened (const std::string& text)
    {
        constexpr size_t kept = 40;
        if (text.size() <= kept + 24)
            return text;
        size_t end = kept;
        while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xc0) == 0x80)
            --end;
        return text.substr (0, end) + "... (" + std::to_string (text.size()) + " bytes)";
    }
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
    openReport->notes.push_back (Shortened (key) + " : " + Shortened (text) + " is not a value its control takes; it loads as "
                                 + FormatFixed2 (loadedAs));
}

void LoadedValueReport::NoteList (const std::string& key, const std::string& text, const std::vector<int32_t>& loadedAs)
{
    if (openReport == nullptr)
        return;
    std::string list;
    for (const int32_t value : loadedAs)
        list += (list.empty() ? "[" : ",") + std::to_string (value);
    openReport->notes.push_back (Shortened (key) + " : " + Shortened (text) + " is not a list of "
                                 + std::to_string (loadedAs.size()) + " values its controls take; they load as "
                                 + (list.empty() ? "[" : list) + "]");
}

void LoadedValueReport::NoteRefusal (const std::string& text)
{
    if (openReport != nullptr)
        openReport->notes.push_back (text);
}
