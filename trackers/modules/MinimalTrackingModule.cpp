#include "trackers/modules/MinimalTrackingModule.h"

MinimalTrackingModule::~MinimalTrackingModule() = default;
