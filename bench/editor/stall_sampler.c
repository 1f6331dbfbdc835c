// LD_PRELOAD=stall_sampler.so GK_STALL_STACKS=FILE program ...
// Samples the stack of the program's main (message) thread every GK_STALL_PERIOD_US microseconds
// (default 2000) of wall-clock time, whether the thread runs or waits, and writes each sample to FILE
// as one line: milliseconds since start, the thread's CPU time (cpu=MS) and time runnable but waiting for a CPU (rq=MS), then module+offset (and the nearest dynamic symbol) of every
// frame. bench/editor/stall_stacks.py turns the runs of busy samples into stalls with their stacks.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { maxFrames = 160 };

static pid_t mainTid;
static clockid_t mainCpuClock;
static FILE* out;
static long periodUs = 2000;
static double startMs;

static void* frames[maxFrames];
static atomic_int frameCount;
static atomic_int taken;

static double nowMs (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

static void onSample (int sig)
{
    (void) sig;
    const int saved = errno;
    atomic_store (&frameCount, backtrace (frames, maxFrames));
    atomic_store (&taken, 1);
    errno = saved;
}

static void writeFrame (void* address)
{
    Dl_info info;

    // A return address points after the call: look up the byte before it.
    if (dladdr ((char*) address - 1, &info) != 0 && info.dli_fname != NULL)
    {
        fprintf (out, " %s+0x%lx", info.dli_fname, (unsigned long) ((char*) address - (char*) info.dli_fbase));

        if (info.dli_sname != NULL)
            fprintf (out, "(%s)", info.dli_sname);
    }
    else
    {
        fprintf (out, " ?+%p", address);
    }
}

// How long the main thread has waited, runnable, for a CPU (the kernel's schedstat).
static double runQueueMs (void)
{
    char path[64], text[128];
    snprintf (path, sizeof path, "/proc/self/task/%d/schedstat", (int) mainTid);
    FILE* f = fopen (path, "r");
    if (f == NULL)
        return 0;

    unsigned long long running = 0, waiting = 0;
    if (fgets (text, sizeof text, f) == NULL || sscanf (text, "%llu %llu", &running, &waiting) != 2)
        waiting = 0;

    fclose (f);
    return (double) waiting / 1.0e6;
}

static void* run (void* arg)
{
    (void) arg;
    const int sig = SIGRTMIN + 7;
    struct timespec next;
    clock_gettime (CLOCK_MONOTONIC, &next);

    for (;;)
    {
        next.tv_nsec += periodUs * 1000;
        while (next.tv_nsec >= 1000000000L)
        {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {}

        atomic_store (&taken, 0);
        const double t = nowMs() - startMs;
        struct timespec cpu = { 0, 0 };
        clock_gettime (mainCpuClock, &cpu);
        const double queued = runQueueMs();

        if (syscall (SYS_tgkill, getpid(), mainTid, sig) != 0)
            break;

        // The main thread may be stopped (a debugger) or gone: give up on this sample after 100 ms.
        for (int i = 0; i < 10000 && atomic_load (&taken) == 0; ++i)
            usleep (10);

        if (atomic_load (&taken) == 0)
            continue;

        fprintf (out, "%.2f cpu=%.2f rq=%.2f", t, (double) cpu.tv_sec * 1000.0 + (double) cpu.tv_nsec / 1.0e6, queued);

        // Frames 0 and 1 are this handler and the signal trampoline.
        const int n = atomic_load (&frameCount);
        for (int i = 2; i < n; ++i)
            writeFrame (frames[i]);

        fputc ('\n', out);
        fflush (out);
    }

    return NULL;
}

__attribute__ ((constructor)) static void startSampler (void)
{
    const char* path = getenv ("GK_STALL_STACKS");

    if (path == NULL || *path == 0)
        return;

    // Only the program itself: children (the web view's helper) inherit the environment.
    unsetenv ("GK_STALL_STACKS");
    unsetenv ("LD_PRELOAD");

    out = fopen (path, "w");
    if (out == NULL)
        return;

    const char* period = getenv ("GK_STALL_PERIOD_US");
    if (period != NULL)
        periodUs = atol (period) > 100 ? atol (period) : 100;

    mainTid = (pid_t) syscall (SYS_gettid);
    pthread_getcpuclockid (pthread_self(), &mainCpuClock);
    startMs = nowMs();
    fprintf (out, "# start %.2f\n", startMs);

    // The unwinder loads on first use: not inside a signal handler.
    void* warm[4];
    backtrace (warm, 4);

    struct sigaction sa;
    memset (&sa, 0, sizeof sa);
    sa.sa_handler = onSample;
    sa.sa_flags = SA_RESTART;
    sigemptyset (&sa.sa_mask);
    sigaction (SIGRTMIN + 7, &sa, NULL);

    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setdetachstate (&attr, PTHREAD_CREATE_DETACHED);

    // The sampler's own thread must not take the signal.
    sigset_t block, previous;
    sigemptyset (&block);
    sigaddset (&block, SIGRTMIN + 7);
    pthread_sigmask (SIG_BLOCK, &block, &previous);
    pthread_create (&thread, &attr, run, NULL);
    pthread_sigmask (SIG_SETMASK, &previous, NULL);
}
