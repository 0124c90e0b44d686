#pragma once

class ModuleAPI;
class RenderLoop;

// The tracker selector, on a render loop that shows views: nothing while a plug-in scan runs, a scan when none has
// found anything yet, else the list opens. Render thread only.
void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop);
