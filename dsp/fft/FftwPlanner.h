#pragma once

#include <mutex>

// FFTW's planner keeps global state; every plan of the process is made and destroyed under this lock.
std::mutex& FftwPlannerMutex();
