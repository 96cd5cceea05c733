#pragma once

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

/**
    Runs check as an ordinary user and returns its result (0 to 254). Not root, the test is one
    already and check runs here. As root, whom permission bits do not stop, check runs in a child
    process that has become the user nobody; nothing is returned when there is no such user or
    the child could not become it. The child only runs check and ends: results come back through
    the returned value, never through the test's own assertions.
*/
inline std::optional<int> runAsOrdinaryUser (const std::function<int()>& check)
{
    if (geteuid() != 0)
        return check();

    const auto* nobody = getpwnam ("nobody");

    if (nobody == nullptr)
        return std::nullopt;

    const auto uid = nobody->pw_uid;
    const auto gid = nobody->pw_gid;
    const auto child = fork();

    if (child < 0)
        return std::nullopt;

    if (child == 0)
    {
        if (setgroups (0, nullptr) != 0 || setgid (gid) != 0 || setuid (uid) != 0)
            _exit (255);

        _exit (check());
    }

    int status = 0;

    if (waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) == 255)
        return std::nullopt;

    return WEXITSTATUS (status);
}
