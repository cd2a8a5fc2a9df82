#include "child.hpp"

#include "files.hpp"
#include "text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace watch {

namespace {

// The signals sent to stop a program (kill's default, Ctrl-C, a hangup, a quit, an alarm, the user
// signals): each would otherwise end the watcher by its default, with no account of the run.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t child_is_helper = 0;
volatile sig_atomic_t last_signal = 0;
volatile sig_atomic_t stop_signal = 0;

// Runs as the signal handler, so it only sets flags and calls kill, which is async-signal-safe.
// The test for a positive pid matters: kill with 0 would signal the whole process group.
void pass_on(int signal_number) {
    last_signal = signal_number;
    if (child_pid > 0) {
        kill(static_cast<pid_t>(child_pid), signal_number);
    }
    // A short helper run (--version) is not the benchmark's: a stop during it ends the watcher.
    if (child_pid <= 0 || child_is_helper != 0) {
        stop_signal = signal_number;
    }
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

int open_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Between fork and exec only async-signal-safe calls: the child reports a failed exec through
// `report`, which the exec closes where it succeeds. It starts with the stop signals blocked, so
// that one which comes before its handlers are reset stays pending and then ends it.
[[noreturn]] void become(const std::string& program, char* const* argv, int out, int err,
                         int report, pid_t watcher, const sigset_t& mask) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int signal_number : handled_signals) {
        sigaction(signal_number, &defaults, nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // The death signal comes too late where the watcher died before it was asked for.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != watcher) {
        _exit(128 + SIGTERM);
    }
    // dup2 leaves the copies without close-on-exec, so the streams outlive the exec while the
    // pipes' own descriptors close.
    if (dup2(out, STDOUT_FILENO) < 0 || (err >= 0 && dup2(err, STDERR_FILENO) < 0)) {
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(report, &error, sizeof error);
        _exit(127);
    }
    execv(program.c_str(), argv);
    const int error = errno;
    [[maybe_unused]] const ssize_t n = write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                  Child& child) {
    // argv points into these strings, so the vector is filled before the first pointer is taken:
    // growing it later could move them.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    int report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        return StartFailure{126, "cannot run " + program + ": " + std::strerror(errno)};
    }
    // The death signal follows the thread that forks: this is the program's only one. A stop
    // signal that comes while it forks waits until the child's pid is known, and is then passed on.
    const pid_t watcher = getpid();
    const sigset_t stops = stop_signal_set();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &stops, &mask);
    // Tested with the signals blocked, so that no stop falls between the test and the fork. After
    // a SIGINT (2) the status is 130.
    if (stop_signal != 0) {
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (const int fd : {out[0], out[1], err[0], err[1], report[0], report[1]}) {
            close(fd);
        }
        return StartFailure{128 + stop_signal, ""};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        become(program, argv.data(), out[1], err[1], report[1], watcher, mask);
    }
    const int fork_error = errno;
    if (pid > 0) {
        pass_signals_on_to(pid);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // While the parent held a write end, its reads would not see the end of the stream, and the
    // read of the report below would not return after a good exec.
    close(out[1]);
    close(err[1]);
    close(report[1]);
    int exec_error = 0;
    ssize_t n = 0;
    // Waits until the exec has closed the pipe (0 bytes) or an errno arrives.
    while (pid > 0 && (n = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (pid < 0 || n > 0) {
        close(out[0]);
        close(err[0]);
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
            pass_signals_on_to(0);
        }
        const int error = pid < 0 ? fork_error : exec_error;
        // A script whose interpreter is missing fails with ENOENT too, but is there.
        const int status = error == ENOENT && access(program.c_str(), F_OK) != 0 ? 127 : 126;
        return StartFailure{status, "cannot run " + program + ": " + std::strerror(error)};
    }
    child.pid = pid;
    child.exit_fd = open_exit_fd(pid);
    child.out = out[0];
    child.err = err[0];
    return std::nullopt;
}

bool has_exited(const Child& child) {
    // With WNOHANG, waitid also returns 0 while the child runs, leaving si_pid 0; hence the
    // comparison of pids.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

int reap(Child& child) {
    // Waited for as a zombie first, so that no signal is passed on to its pid once it is free.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const sigset_t stops = stop_signal_set();
    sigset_t mask;
    // A signal that comes from here on waits until the pid is withdrawn, and then counts as a stop
    // request.
    sigprocmask(SIG_BLOCK, &stops, &mask);
    pass_signals_on_to(0);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (int* fd : {&child.exit_fd, &child.out, &child.err}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

Relayed relay(int from, int to, const std::function<void()>& before_writing, TerminalLines* lines) {
    Relayed relayed;
    char buffer[4096];
    const ssize_t n = read(from, buffer, sizeof buffer);
    relayed.closed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    if (n > 0) {
        relayed.text.assign(buffer, static_cast<std::size_t>(n));
    }
    const std::string passed = lines == nullptr ? relayed.text : relayed.closed ? lines->rest() : lines->add(relayed.text);
    if (passed.empty()) {
        return relayed;
    }
    before_writing();
    if (to >= 0 && !write_all(to, passed.data(), passed.size())) {
        relayed.write_error = errno;
    }
    return relayed;
}

void pass_signals_on_to(pid_t pid) {
    child_pid = pid;
    // Withdrawing the pid ends helper mode too, whereas setting one keeps the flag that run_to_end
    // raised before start.
    if (pid <= 0) {
        child_is_helper = 0;
    }
}

int signal_received() {
    return last_signal;
}

int stop_requested() {
    return stop_signal;
}

void pass_signals_on() {
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signals) {
        sigaction(signal_number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

Ran run_to_end(const std::string& program, const std::vector<std::string>& arguments, double time_limit_seconds) {
    Ran ran;
    Child child;
    child_is_helper = 1;
    if (auto failure = start(program, arguments, child)) {
        pass_signals_on_to(0);
        ran.failure = failure;
        return ran;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit_seconds);
    Finished finished;
    bool out_open = true;
    bool err_open = true;
    TerminalLines error_lines;
    // What is left of a line where the stream does not close.
    const auto pass_on_rest = [&error_lines] {
        const std::string rest = error_lines.rest();
        write_all(STDERR_FILENO, rest.data(), rest.size());
    };
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child.pid, SIGKILL);
            reap(child);
            pass_on_rest();
            std::string command = program;
            for (const std::string& argument : arguments) {
                command += " " + argument;
            }
            ran.failure = StartFailure{1, command + " gave no answer within " + std::to_string(static_cast<int>(time_limit_seconds)) + " s"};
            return ran;
        }
        pollfd streams[2] = {{out_open ? child.out : -1, POLLIN, 0}, {err_open ? child.err : -1, POLLIN, 0}};
        if (poll(streams, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (out_open && streams[0].revents != 0) {
            const Relayed relayed = relay(child.out, -1);
            finished.output += relayed.text;
            out_open = !relayed.closed;
        }
        if (err_open && streams[1].revents != 0) {
            err_open = !relay(child.err, STDERR_FILENO, [] {}, &error_lines).closed;
        }
    }
    pass_on_rest();
    finished.status = reap(child);
    ran.finished = finished;
    return ran;
}

}  // namespace watch
