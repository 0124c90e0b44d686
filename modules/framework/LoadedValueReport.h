#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The saved values a module could not take as they stood (a number out of its control's range, or no finite number
// at all, or values that together make nothing the module can use), collected while a loader has a report open on
// this thread, so that the loader can log each once with the module's name. Without an open report the readers' notes
// are dropped.
class LoadedValueReport
{
public:
    LoadedValueReport();
    ~LoadedValueReport();
    LoadedValueReport (const LoadedValueReport&) = delete;
    LoadedValueReport& operator= (const LoadedValueReport&) = delete;

    // key: the saved line's key; text: the value as saved (each cut short when it is long); loadedAs: what the
    // control took instead.
    static void Note (const std::string& key, const std::string& text, float loadedAs);
    // A saved list line that holds no list of as many values as its controls, which load as loadedAs.
    static void NoteList (const std::string& key, const std::string& text, const std::vector<int32_t>& loadedAs);
    // Saved values refused whole, what the module keeps instead said by the text, which stands as it is.
    static void NoteRefusal (const std::string& text);

    // One text per value: "key : text is not a value its control takes; it loads as v", "key : text is not a list of
    // n values its controls take; they load as [a,b]", or a refusal's text.
    const std::vector<std::string>& Notes() const { return notes; }

private:
    std::vector<std::string> notes;
    LoadedValueReport* outer;
};
