#pragma once

class ModuleAPI;
class RenderLoop;

// A click on a tracker's title: opens the tracker selector once plug-ins have been scanned, starts the scan when
// none have been, and does nothing while a scan runs. Render thread only.
void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop);
