#pragma once

#include "modules/notes/NoteFilterModule.h"
#include "modules/notes/NoteModuleProcessors.h"

// "Mute Open Strings": on a guitar with string separation, drops the notes that start on an open string (judged
// against standard tuning) and silences the channel of every string that carries no passing note.
class OpenStringsFilterModule final : public NoteFilterModule
{
public:
    static constexpr int32_t openKeys[6] = { 40, 45, 50, 55, 59, 64 };

    OpenStringsFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 0.01f, 0, 0xff000000 }; }

private:
    bool BeginBlock() override;
    bool Passes (const SkelmorFrame::Voice& voice) override;
};

class OpenStringsFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    OpenStringsFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
