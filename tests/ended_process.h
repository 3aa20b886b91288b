// The id of a process that has ended: a child that exits at once and is
// waited for. Until the system hands the number out again, nothing runs
// under it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline pid_t ended_process_id() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return child;
}
