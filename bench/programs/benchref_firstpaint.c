/* Starts a program under the X server of $DISPLAY and times it from exec to
 * the first drawing into a mapped window, as the X server's Damage extension
 * reports it (no polling). Then, optionally, samples the program at rest.
 *
 *   benchref-firstpaint [--settle S] [--stay S] [--timeout S] -- PROGRAM [ARG...]
 *
 * Prints "key value" lines: map_ms (first top-level window mapped),
 * paint_ms (first damage after that), and after --settle seconds hwm_kb
 * (VmHWM) and, over the next --stay seconds, stay_cpu_ns (CPU of all its
 * threads, from /proc/PID/task/T/schedstat); then it ends the program with
 * SIGTERM and prints cpu_ns and maxrss_kb of its whole life (wait4).
 * The program's standard output and error go to /dev/null.
 * Exit status 0 when a paint was seen, 1 otherwise. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Sum of the on-CPU nanoseconds of every thread of pid. */
static long long task_cpu_ns(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *d = opendir(path);
    if (!d) return -1;
    long long sum = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char file[300];
        snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, e->d_name);
        FILE *f = fopen(file, "r");
        if (!f) continue;
        long long ns = 0;
        if (fscanf(f, "%lld", &ns) == 1) sum += ns;
        fclose(f);
    }
    closedir(d);
    return sum;
}

static long vm_hwm_kb(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    long kb = -1;
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmHWM:", 6)) kb = strtol(line + 6, NULL, 10);
    fclose(f);
    return kb;
}

/* Handles the X events that arrived; records the first map and paint. */
static void drain(Display *dpy, int damage_event, double t0, double *map_ms, double *paint_ms) {
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        double t = now_ms() - t0;
        if (ev.type == MapNotify && *map_ms < 0 && !ev.xmap.override_redirect) *map_ms = t;
        if (ev.type == damage_event + XDamageNotify && *map_ms >= 0 && *paint_ms < 0) *paint_ms = t;
    }
}

/* Keeps handling events for ms milliseconds. */
static void wait_events(Display *dpy, int damage_event, double t0, double *map_ms, double *paint_ms,
                        double ms) {
    double until = now_ms() + ms;
    for (;;) {
        drain(dpy, damage_event, t0, map_ms, paint_ms);
        double left = until - now_ms();
        if (left <= 0) return;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(left + 1));
    }
}

int main(int argc, char **argv) {
    double settle = 0, stay = 0, timeout = 30;
    int i = 1;
    for (; i + 1 < argc && strcmp(argv[i], "--"); i += 2) {
        if (!strcmp(argv[i], "--settle"))
            settle = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--stay"))
            stay = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout"))
            timeout = atof(argv[i + 1]);
        else
            break;
    }
    if (i >= argc || strcmp(argv[i], "--") || i + 1 >= argc) {
        fprintf(stderr,
                "usage: benchref-firstpaint [--settle S] [--stay S] [--timeout S] -- PROGRAM "
                "[ARG...]\n");
        return 2;
    }
    char **child_argv = argv + i + 1;

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "benchref-firstpaint: cannot open the display\n");
        return 2;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "benchref-firstpaint: the X server has no Damage extension\n");
        return 2;
    }
    Window root = DefaultRootWindow(dpy);
    /* Damage on the root reports drawing into any window on the screen. */
    XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    double map_ms = -1, paint_ms = -1;
    drain(dpy, damage_event, 0, &map_ms, &paint_ms);
    map_ms = paint_ms = -1;

    double t0 = now_ms();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        /* What the program says would only mix with the figures. */
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(child_argv[0], child_argv);
        _exit(127);
    }
    double deadline = t0 + timeout * 1e3;
    while (paint_ms < 0 && now_ms() < deadline) {
        wait_events(dpy, damage_event, t0, &map_ms, &paint_ms, 20);
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "benchref-firstpaint: the program ended before it painted\n");
            return 1;
        }
    }
    printf("map_ms %.3f\npaint_ms %.3f\n", map_ms, paint_ms);
    if (settle > 0 || stay > 0) {
        wait_events(dpy, damage_event, t0, &map_ms, &paint_ms, settle * 1e3);
        printf("hwm_kb %ld\n", vm_hwm_kb(pid));
        long long before = task_cpu_ns(pid);
        wait_events(dpy, damage_event, t0, &map_ms, &paint_ms, stay * 1e3);
        long long after = task_cpu_ns(pid);
        printf("stay_cpu_ns %lld\n", after - before);
    }
    kill(pid, SIGTERM);
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
                    (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
    printf("cpu_ns %lld\nmaxrss_kb %ld\n", cpu, ru.ru_maxrss);
    XCloseDisplay(dpy);
    return paint_ms >= 0 ? 0 : 1;
}
