#include "program_time.hpp"

namespace watch {

WaitKind wait_kind(std::string_view wchan) {
    return wchan == "balance_dirty_pages" ? WaitKind::writeback : WaitKind::other;
}

std::optional<ProgramShares> program_shares(const Timeline&, double, double, double) {
    return std::nullopt;
}

std::optional<BusyWith> busy_with(const Timeline&, double, double) {
    return std::nullopt;
}

}  // namespace watch

#include <algorithm>

namespace watch {

namespace {

// A count's growth from one sample to the next; none where it went back.
double band_growth(std::uint64_t before, std::uint64_t after) {
    return after > before ? static_cast<double>(after - before) : 0;
}

// How often the program had been sampled blocked at `place`.
std::uint64_t band_times_blocked_at(const ProgramTime& program, const std::string& place) {
    const auto found = std::find_if(program.waits.begin(), program.waits.end(),
                                    [&](const auto& wait) { return wait.first == place; });
    return found == program.waits.end() ? 0 : found->second;
}

}  // namespace

std::vector<ProgramBand> program_bands(const Timeline& samples, double sync_from) {
    std::vector<ProgramBand> bands;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (!a.program || !b.program || !(b.seconds > a.seconds)) {
            continue;
        }
        const double interval_ns = (b.seconds - a.seconds) * 1e9;
        ProgramBand band{a.seconds, b.seconds};
        band.on_cpu = std::min(1.0, band_growth(a.program->on_cpu_ns, b.program->on_cpu_ns) / interval_ns);
        if (a.program->waiting_ns && b.program->waiting_ns) {
            band.waiting_for_cpu =
                std::min(1 - band.on_cpu, band_growth(*a.program->waiting_ns, *b.program->waiting_ns) / interval_ns);
        }
        const double off_cpu = std::max(0.0, 1 - band.on_cpu - band.waiting_for_cpu);
        double writeback = 0;
        double others = 0;
        for (const auto& [place, times] : b.program->waits) {
            (wait_kind(place) == WaitKind::writeback ? writeback : others) += band_growth(band_times_blocked_at(*a.program, place), times);
        }
        const double held = writeback + others > 0 ? off_cpu * writeback / (writeback + others) : 0;
        const double after_sync = std::clamp((b.seconds - sync_from) / (b.seconds - a.seconds), 0.0, 1.0);
        band.in_the_sync = off_cpu * after_sync;
        band.held_by_writeback = held * (1 - after_sync);
        band.other_waits = (off_cpu - held) * (1 - after_sync);
        bands.push_back(band);
    }
    return bands;
}

}  // namespace watch
