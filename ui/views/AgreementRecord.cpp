/*
 * Names the agreement record of a program version and appends a timed line of acceptance to it.
 */
#include "ui/views/AgreementRecord.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"

juce::File AgreementRecordFile (const std::string& folder, const std::string& version)
{
    return juce::File (TextFromUtf8 (folder)).getChildFile (TextFromUtf8 (version) + ".txt");
}

void RecordAgreement (const std::string& version)
{
    const auto folder = ResolveDataFolder (agreementFolderPath);
    if (folder.empty())
        return;
    // JUCE opens an existing file at its end, so a repeated acceptance adds a line.
    juce::FileOutputStream out (AgreementRecordFile (folder, version));
    if (out.openedOk())
        out << "EULA accepted " << juce::Time::getCurrentTime().toString (true, true, true, true) << "\n";
}
