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
