#pragma once

#include "tests/support/AudioThreadAllocations.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <vector>

// Times each benchmark iteration as one hop on a thread marked as the audio thread, then reports the mean and 99th
// percentile and the longest time of a hop, the median, 99th percentile and longest processor time the thread spent in
// one (which a loaded machine's scheduling does not lengthen), and the heap allocations per hop.
class HopTimer
{
public:
    HopTimer()
    {
        nanoseconds.reserve (1 << 20);
        processorNanoseconds.reserve (1 << 20);
        AudioThreadAllocations::Reset();
    }

    template <typename Hop>
    void Time (Hop&& hop)
    {
        const double processorStart = ThreadProcessorNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            hop();
        }
        const auto stop = std::chrono::steady_clock::now();
        const double processor = ThreadProcessorNanoseconds() - processorStart;
        if (processor > longestProcessor)
        {
            longestProcessor = processor;
            longestProcessorHop = hops;
        }
        ++hops;
        if (nanoseconds.size() < nanoseconds.capacity())
        {
            nanoseconds.push_back (std::chrono::duration<double, std::nano> (stop - start).count());
            processorNanoseconds.push_back (processor);
        }
    }

    // The hop (counted from 0) that took the longest processor time.
    size_t LongestProcessorHop() const noexcept { return longestProcessorHop; }

    void Report (benchmark::State& state)
    {
        const auto hops = static_cast<double> (state.iterations());
        state.counters["allocations_per_hop"] = static_cast<double> (AudioThreadAllocations::Count()) / hops;
        if (nanoseconds.empty())
            return;
        double sum = 0.0;
        for (const double value : nanoseconds)
            sum += value;
        state.counters["mean_ns"] = sum / static_cast<double> (nanoseconds.size());
        const auto p99 = nanoseconds.begin()
                         + static_cast<std::ptrdiff_t> (0.99 * static_cast<double> (nanoseconds.size() - 1));
        std::nth_element (nanoseconds.begin(), p99, nanoseconds.end());
        state.counters["p99_ns"] = *p99;
        state.counters["max_ns"] = *std::max_element (p99, nanoseconds.end());
        state.counters["max_cpu_ns"] = longestProcessor;
        const auto median = processorNanoseconds.begin() + static_cast<std::ptrdiff_t> (processorNanoseconds.size() / 2);
        std::nth_element (processorNanoseconds.begin(), median, processorNanoseconds.end());
        state.counters["median_cpu_ns"] = *median;
        const auto cpuP99 = processorNanoseconds.begin() + (p99 - nanoseconds.begin());
        std::nth_element (processorNanoseconds.begin(), cpuP99, processorNanoseconds.end());
        state.counters["p99_cpu_ns"] = *cpuP99;
    }

    // As Report, with the mean and the 99th percentile in microseconds too, for hops that take that long.
    void ReportWithMicroseconds (benchmark::State& state)
    {
        Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
    }

private:
    static double ThreadProcessorNanoseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double> (now.tv_sec) * 1e9 + static_cast<double> (now.tv_nsec);
    }

    std::vector<double> nanoseconds;
    std::vector<double> processorNanoseconds;
    double longestProcessor = 0.0;
    size_t hops = 0;
    size_t longestProcessorHop = 0;
};
