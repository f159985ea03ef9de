// Starts a benchmark's child program: the given variables ahead of the
// inherited environment (so they win), its error output (and, when asked,
// its standard output) to /dev/null. The caller waits for it.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <string>
#include <vector>

inline pid_t SpawnQuiet(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
                        bool quietStdout) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quietStdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}
