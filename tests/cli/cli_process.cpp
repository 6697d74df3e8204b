/*
 * Runs a program as a child process, collects what it writes to standard output and standard
 * error, and reports how it ended, all within a time bound. Output goes through a pipe or a
 * pseudo-terminal; standard error has its own pipe either way. The parent first closes its write
 * ends, since an open one would hide the end of file that ends the polling, then reads both
 * streams and last reaps the child.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void execChild(const std::string& program, const ProcessRun& run, int errWrite) {
    dup2(errWrite, STDERR_FILENO);
    for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers that the fork copied from the parent.
    _exit(127);
}

// Reads what is there; false at end of file (a pseudo-terminal gives EIO when the child is gone).
bool drain(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const ProcessRun& run) {
    ProcessResult result;
    int errPipe[2];
    if (pipe(errPipe) != 0) return result;

    int outRead = -1;
    pid_t pid;
    if (run.onTerminal) {
        struct winsize size = {};
        size.ws_col = 100;
        size.ws_row = 30;
        pid = forkpty(&outRead, nullptr, nullptr, &size);
    } else {
        int outPipe[2];
        if (pipe(outPipe) != 0) return result;
        pid = fork();
        if (pid == 0) {
            dup2(outPipe[1], STDOUT_FILENO);
            close(outPipe[0]);
            close(outPipe[1]);
        } else {
            close(outPipe[1]);
            outRead = outPipe[0];
        }
    }
    if (pid == 0) {
        close(errPipe[0]);
        execChild(program, run, errPipe[1]);
    }
    close(errPipe[1]);
    if (pid < 0) return result;

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(run.boundSeconds * 1000));
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && Clock::now() < deadline) {
        // poll ignores a negative descriptor, so a stream at its end is left out. The 50 ms limit
        // lets the loop check the deadline even when the child is silent.
        pollfd fds[2] = {{outOpen ? outRead : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 50) < 0 && errno != EINTR) break;
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) outOpen = drain(outRead, result.out);
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) errOpen = drain(errPipe[0], result.err);
        // The search covers all output so far, so a text split between two reads is still found.
        if (!result.interrupted && !run.interruptWhen.empty() &&
            result.out.find(run.interruptWhen) != std::string::npos) {
            for (int i = 0; i < run.interrupts; ++i) {
                // Pending SIGINTs merge into one, so the gap gives the child time to take each.
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(pid, SIGINT);
            }
            result.interrupted = true;
        }
    }
    // A child that closed its output may still be on its way out; the bound holds for that too.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            result.killedAtBound = true;
            kill(pid, SIGKILL);
            // A child ended by this SIGKILL gives exit code 128 + 9 = 137 below.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(outRead);
    close(errPipe[0]);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
