/* Preloaded into the program or the floor by the benchmark. It watches
 * glfwSwapBuffers from outside: the time of the first presented frame,
 * then, in three phases of frames, the frame rate and the CPU time at
 * 800 x 600 and at 1920 x 1080, and the heap allocations per frame back at
 * 800 x 600 (counted apart, so that counting does not slow the timed
 * frames). Then it asks the window to close and writes its figures to
 * $BENCH_REPORT as name=value lines.
 *
 * BENCH_FRAMES   frames measured in each phase
 * BENCH_WARMUP   frames skipped after each resize
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct GLFWwindow GLFWwindow;

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static const int sizes[][2] = {{800, 600}, {1920, 1080}, {800, 600}};
enum { PHASES = sizeof sizes / sizeof sizes[0], COUNTING_PHASE = 2 };

/* ---- heap allocations on the drawing thread ---- */

static pthread_t drawingThread;
static volatile int counting;
static long allocations;
static long ownAllocations;  /* asked for by the executable's own code */
static __thread int inHook;
static uintptr_t executableStart, executableEnd;

static int findExecutable(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    (void)data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X)) {
            executableStart = info->dlpi_addr + segment->p_vaddr;
            executableEnd = executableStart + segment->p_memsz;
        }
    }
    return 1; /* the executable comes first */
}

__attribute__((constructor)) static void probeInit(void)
{
    void* frames[4];
    inHook = 1;
    backtrace(frames, 4); /* loads the unwinder now, not inside malloc */
    inHook = 0;
    dl_iterate_phdr(findExecutable, NULL);
}

static int isRuntime(void* address)
{
    static const char* const runtimes[] = {"frame_probe", "libc.so", "libstdc++", "libgcc_s"};
    Dl_info info;
    if (!dladdr(address, &info) || info.dli_fname == NULL)
        return 0;
    for (size_t i = 0; i < sizeof runtimes / sizeof runtimes[0]; ++i)
        if (strstr(info.dli_fname, runtimes[i]) != NULL)
            return 1;
    return 0;
}

static void countAllocation(void)
{
    if (!counting || inHook || !pthread_equal(pthread_self(), drawingThread))
        return;
    inHook = 1;
    ++allocations;
    /* The allocation belongs to the first caller beyond this probe and the
     * C and C++ runtimes (operator new, strdup, std::string and the like). */
    void* frames[24];
    int depth = backtrace(frames, 24);
    for (int i = 1; i < depth; ++i) {
        if (isRuntime(frames[i]))
            continue;
        uintptr_t address = (uintptr_t)frames[i];
        if (address >= executableStart && address < executableEnd)
            ++ownAllocations;
        break;
    }
    inHook = 0;
}

void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    countAllocation();
    return __libc_realloc(block, size);
}

/* ---- frames ---- */

static double now(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static long setting(const char* name, long fallback)
{
    const char* value = getenv(name);
    return value != NULL ? atol(value) : fallback;
}

struct Phase {
    double wallStart, cpuStart;
    long allocationsStart, ownStart;
    double framesPerSecond, cpuPerFrame, allocationsPerFrame, ownPerFrame;
    int width, height;
};

static void writeReport(const char* renderer, double firstFrame, const struct Phase* phases)
{
    const char* path = getenv("BENCH_REPORT");
    FILE* report = path != NULL ? fopen(path, "w") : NULL;
    if (report == NULL)
        return;
    fprintf(report, "renderer=%s\nfirst_frame=%.9f\n", renderer, firstFrame);
    for (int i = 0; i < COUNTING_PHASE; ++i) {
        const struct Phase* p = &phases[i];
        fprintf(report, "size%d=%dx%d\nfps%d=%.3f\ncpu_per_frame%d=%.9f\n", i, p->width, p->height, i,
                p->framesPerSecond, i, p->cpuPerFrame);
    }
    const struct Phase* counted = &phases[COUNTING_PHASE];
    fprintf(report, "allocations_per_frame=%.3f\nown_allocations_per_frame=%.3f\n",
            counted->allocationsPerFrame, counted->ownPerFrame);
    fclose(report);
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static void (*swapBuffers)(GLFWwindow*);
    static void (*setWindowSize)(GLFWwindow*, int, int);
    static void (*getFramebufferSize)(GLFWwindow*, int*, int*);
    static void (*setWindowShouldClose)(GLFWwindow*, int);
    static long frame, measured, warmup;
    static int phase;
    static double firstFrame;
    static char renderer[256] = "unknown";
    static struct Phase phases[PHASES];

    if (swapBuffers == NULL) {
        swapBuffers = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        setWindowSize = (void (*)(GLFWwindow*, int, int))dlsym(RTLD_NEXT, "glfwSetWindowSize");
        getFramebufferSize = (void (*)(GLFWwindow*, int*, int*))dlsym(RTLD_NEXT, "glfwGetFramebufferSize");
        setWindowShouldClose = (void (*)(GLFWwindow*, int))dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
        void* (*getProcAddress)(const char*) = (void* (*)(const char*))dlsym(RTLD_NEXT, "glfwGetProcAddress");
        const unsigned char* (*getString)(unsigned) =
            (const unsigned char* (*)(unsigned))getProcAddress("glGetString");
        if (getString != NULL && getString(0x1F01 /* GL_RENDERER */) != NULL)
            snprintf(renderer, sizeof renderer, "%s", (const char*)getString(0x1F01));
        measured = setting("BENCH_FRAMES", 300);
        warmup = setting("BENCH_WARMUP", 30);
        drawingThread = pthread_self();
    }

    swapBuffers(window);
    if (frame++ == 0)
        firstFrame = now(CLOCK_MONOTONIC);
    if (phase >= PHASES)
        return;

    struct Phase* p = &phases[phase];
    if (frame == warmup) {
        getFramebufferSize(window, &p->width, &p->height);
        p->wallStart = now(CLOCK_MONOTONIC);
        p->cpuStart = now(CLOCK_PROCESS_CPUTIME_ID);
        p->allocationsStart = allocations;
        p->ownStart = ownAllocations;
        counting = phase == COUNTING_PHASE;
    } else if (frame == warmup + measured) {
        counting = 0;
        p->framesPerSecond = measured / (now(CLOCK_MONOTONIC) - p->wallStart);
        p->cpuPerFrame = (now(CLOCK_PROCESS_CPUTIME_ID) - p->cpuStart) / measured;
        p->allocationsPerFrame = (double)(allocations - p->allocationsStart) / measured;
        p->ownPerFrame = (double)(ownAllocations - p->ownStart) / measured;
        frame = 1;
        if (++phase < PHASES) {
            setWindowSize(window, sizes[phase][0], sizes[phase][1]);
        } else {
            writeReport(renderer, firstFrame, phases);
            setWindowShouldClose(window, 1);
        }
    }
}
