// Runs a program and writes its peak resident memory, in kilobytes, to a file:
//   bench_peak_memory RESULT PROGRAM [ARGUMENT...]
// A child's peak counts the memory of the process it was forked from, carried over its exec; this
// small process forks it instead of the benchmark, so that the figure is the program's own.
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULT PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 127;
    std::FILE *result = std::fopen(argv[1], "w");
    if (!result || std::fprintf(result, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(result) != 0)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
