/*
 * Starts a program with fork and execve, sends its output to two files and waits for it to end.
 * Arguments and environment are prepared before the fork, so the child only redirects and
 * executes. The CPU time and peak memory come from wait4, which reports them for this child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace bench {

namespace {

std::uint64_t nanoseconds(const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_usec) * 1000u;
}

// This process's environment with the settings applied, as "NAME=value" strings.
std::vector<std::string> childEnvironment(const Environment& settings) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& setting : settings)
            replaced = replaced || std::strncmp(*entry, (setting.first + "=").c_str(), setting.first.size() + 1) == 0;
        // Dropping the inherited entry first avoids two values for one name, and is all it takes
        // to remove a variable.
        if (!replaced) entries.emplace_back(*entry);
    }
    for (const auto& setting : settings)
        if (!setting.second.empty()) entries.push_back(setting.first + "=" + setting.second);
    return entries;
}

// The pointers lead into the strings given, which must stay alive and unchanged until execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const Environment& environment,
                     const std::string& stdoutPath, const std::string& stderrPath) {
    ChildResult result;
    if (argv.empty()) return result;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(environment);
    const std::vector<char*> argp = pointers(args);
    const std::vector<char*> envp = pointers(env);
    const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) {
        // The copies made by dup2 lack the close-on-exec flag, so they survive execve while the
        // originals are closed.
        if (dup2(out, STDOUT_FILENO) >= 0 && dup2(err, STDERR_FILENO) >= 0) execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait; only other errors give up, leaving exitCode at -1.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    result.cpuNs = nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
    result.peakResidentKib = static_cast<std::uint64_t>(usage.ru_maxrss);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace bench
