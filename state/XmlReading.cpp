/*
 * Turns XML text, or a regular file of bounded size, into an element tree or null; file bytes go
 * through the same text checks.
 */
#include "state/XmlReading.h"

#include "common/Utf8Text.h"
#include "state/FileLoading.h"

#include <sys/stat.h>

std::unique_ptr<juce::XmlElement> ParseXmlText (const juce::String& text)
{
    // Matches anywhere and in any case, so even an XML comment holding either marker gives null.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;
    juce::XmlDocument document (text);
    auto root = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty())
        return nullptr;
    return root;
}

std::unique_ptr<juce::XmlElement> ReadXmlFile (const juce::File& file, int64_t maxBytes)
{
    // Checked before opening: opening a pipe for reading waits for a writer.
    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode)
        || status.st_size > maxBytes)
        return nullptr;
    juce::MemoryBlock bytes;
    // The file can grow after stat, so the bytes read are measured again.
    if (! ReadWholeFile (file, bytes) || (int64_t) bytes.getSize() > maxBytes)
        return nullptr;
    return ParseXmlText (TextFromUtf8 ({ static_cast<const char*> (bytes.getData()), bytes.getSize() }));
}
