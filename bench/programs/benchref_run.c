/* Runs a program and writes what it cost, from wait4, to a file:
 *
 *   benchref-run OUTFILE PROGRAM [ARG...]
 *
 * OUTFILE gets "status S wall_ns W cpu_ns C maxrss_kb M minflt F". Standard
 * input, output and error pass through. A process's peak memory counts the
 * image it replaced at exec, so a script measuring its child directly would
 * see its own size; this small program forks the child itself. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: benchref-run OUTFILE PROGRAM [ARG...]\n");
        return 2;
    }
    long long start = now_ns();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR) return 2;
    long long wall = now_ns() - start;
    long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
                    (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
    FILE *f = fopen(argv[1], "w");
    if (!f) return 2;
    fprintf(f, "status %d wall_ns %lld cpu_ns %lld maxrss_kb %ld minflt %ld\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), wall, cpu,
            ru.ru_maxrss, ru.ru_minflt);
    return fclose(f) == 0 ? 0 : 2;
}
