// The benchmark as a child process: starting it so that it cannot outlive the watcher, relaying
// its output streams, passing signals on, and waiting for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace watch {

class TerminalLines;

struct Child {
    pid_t pid = -1;
    int exit_fd = -1;  // readable once the child has exited; -1 where the kernel has no pidfd
    int out = -1;      // the read ends of its standard output and error
    int err = -1;
};

// Why a child could not be started, with the shell's status for it: 127 where the program is
// not there, 126 where it is but cannot be run, 128 + N where signal N asked the watcher to stop
// before it (and no message).
struct StartFailure {
    int status = 126;
    std::string message;
};

// Starts `program` with `arguments`, in this directory and environment, with the signals this
// program handles or ignores at their defaults, and with SIGTERM as its death signal: should the
// watcher die, even by SIGKILL, the benchmark ends too. Nothing where it started.
std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                  Child& child);

// Whether the child has exited; it stays a zombie, with its counts readable, until reaped.
bool has_exited(const Child& child);

// Reaps the child: its exit status, or 128 + the signal that ended it. Closes its descriptors.
int reap(Child& child);

// Passes on what the child wrote on `from` to `to`, calling `before_writing` first where there is
// something: the text read, whether the child has closed the stream, and the errno where writing
// to `to` failed. Byte for byte, or, given `lines` (for a terminal), shown through them, a line at
// a time, the rest once the stream closes.
struct Relayed {
    std::string text;
    bool closed = false;
    std::optional<int> write_error;
};
Relayed relay(int from, int to, const std::function<void()>& before_writing = [] {}, TerminalLines* lines = nullptr);

// Ctrl-C reaches both processes from the terminal; a signal sent to the watcher alone (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) is passed on to the child, and the watcher stays to write the
// timeline of what ran. SIGPIPE is ignored, so that a lost reader comes back as EPIPE.
void pass_signals_on_to(pid_t pid);
void pass_signals_on();
// The last of those signals this program received, or 0.
int signal_received();
// The last of them that came while no child was watched (before or after the run, while it
// draws or reads), which ends the watcher; or 0.
int stop_requested();

// All the child writes to its standard output, and its status, for a short run such as
// --version. Its standard error passes through.
struct Finished {
    int status = 0;
    std::string output;
};
struct Ran {
    std::optional<Finished> finished;
    std::optional<StartFailure> failure;
};
// It has `time_limit_seconds`; past them it is ended, and that is its failure.
Ran run_to_end(const std::string& program, const std::vector<std::string>& arguments, double time_limit_seconds = 10);

}  // namespace watch
