#include "ui/views/MoveToTrashWarningView.h"

MoveToTrashWarningView::MoveToTrashWarningView (ModuleAPI& api, RenderComponent& component, const juce::String& file)
    : QuestionWarningView (api, component,
                           "Move \"" + juce::File::createFileWithoutCheckingPath (file).getFileName().toStdString()
                               + "\" to the trash?",
                           "Move to Trash", "Keep"),
      path (file)
{
}
