// Preloaded into the benchmark so that a test decides what the realtime clock reads: the n-th
// reading (from 0) is SCRIPTED_CLOCK_START_NS + n * SCRIPTED_CLOCK_STEP_NS. A step of 0 freezes
// the clock and a negative step runs it backwards. Other clocks read the real time.

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::int64_t setting_ns(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtoll(value, nullptr, 10);
}

std::int64_t realtime_readings = 0;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) noexcept {
    if (clock != CLOCK_REALTIME) {
        using clock_gettime_fn = int (*)(clockid_t, timespec*);
        static const auto real_clock_gettime =
            reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
        return real_clock_gettime(clock, ts);
    }
    const std::int64_t now_ns = setting_ns("SCRIPTED_CLOCK_START_NS") +
                                realtime_readings++ * setting_ns("SCRIPTED_CLOCK_STEP_NS");
    ts->tv_sec = static_cast<time_t>(now_ns / 1'000'000'000);
    ts->tv_nsec = static_cast<long>(now_ns % 1'000'000'000);
    return 0;
}
