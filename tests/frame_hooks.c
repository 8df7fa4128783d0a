/* Preloaded into the program, around glfwSwapBuffers. It counts the frames
 * and records the window's sizes, content scale and monitors after each
 * one, so that a test can pace its work in frames rather than time, and it
 * notes a frame that GLFW dropped. On request it sets the close flag after
 * a number of frames, through GLFW's own call as a close request from the
 * window system would, or holds the program still after a frame so that the
 * test sees exactly that frame, or ends its Wayland connection as a
 * compositor's end can. Around glfwInit and glfwCreateWindow it records how
 * far the start has come, and holds it still at a stage's start on request,
 * so that a test knows the moment it acted in. All of it goes through the
 * record in frame_record.h. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "frame_record.h"

typedef struct GLFWwindow GLFWwindow;

static struct FrameRecord* record;

static int64_t now(void)
{
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (int64_t)time.tv_sec * 1000000000 + time.tv_nsec;
}

/* A hold waits for the test, but never longer than a minute. */
static void holdWhile(int64_t* request, int64_t value, int64_t* heldAt)
{
    const struct timespec pause = {0, 1000000};
    __atomic_store_n(heldAt, value, __ATOMIC_RELEASE);
    for (int waited = 0; waited < 60000; ++waited) {
        if (__atomic_load_n(request, __ATOMIC_ACQUIRE) != value)
            break;
        nanosleep(&pause, NULL);
    }
    __atomic_store_n(heldAt, 0, __ATOMIC_RELEASE);
}

/* The connection GLFW takes as it starts, where the program hands it one
 * in WAYLAND_SOCKET, and whether its hang-up has been noted. */
static int handedConnection = -1;
static int hangUpNoted;

/* Notes that the handed connection hung up while the start was in this
 * stage, once: from the hooks' own thread, or from the program's as it
 * leaves a stage, whichever sees the hang-up first. */
static void noteTheHangUp(int64_t stage)
{
    int unnoted = 0;
    if (!__atomic_compare_exchange_n(&hangUpNoted, &unnoted, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;
    __atomic_store_n(&record->hungUpInStage, stage, __ATOMIC_RELAXED);
    __atomic_store_n(&record->hungUpAt, now(), __ATOMIC_RELEASE);
}

static int hungUp(int connection, int timeout)
{
    struct pollfd end = {connection, 0, 0};
    return poll(&end, 1, timeout) == 1;
}

static void enterStage(int64_t stage)
{
    if (record == NULL)
        return;
    /* a stage left because the connection hung up was the stage of the
     * hang-up, though the hooks' thread may not have run since */
    if (handedConnection >= 0 && hungUp(handedConnection, 0))
        noteTheHangUp(__atomic_load_n(&record->stage, __ATOMIC_ACQUIRE));
    __atomic_store_n(&record->stageBegan[stage], now(), __ATOMIC_RELAXED);
    __atomic_store_n(&record->stage, stage, __ATOMIC_RELEASE);
    if (__atomic_load_n(&record->holdAtStage, __ATOMIC_ACQUIRE) == stage)
        holdWhile(&record->holdAtStage, stage, &record->heldAtStage);
}

__attribute__((constructor)) static void mapRecord(void)
{
    const char* path = getenv("BRAMBLEVIEW_FRAME_HOOKS");
    int fd = path != NULL ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return;
    void* mapped = mmap(NULL, sizeof *record, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return;
    record = mapped;
    __atomic_store_n(&record->loaded, 1, __ATOMIC_RELEASE);
    enterStage(STAGE_LOADED);
}

typedef struct GLFWmonitor GLFWmonitor;

/* The handed connection, watched from a thread of the hooks' own, so that
 * a test knows the moment its compositor went and where the start was. */
static void* watchTheHangUp(void* unused)
{
    (void)unused;
    while (!hungUp(handedConnection, -1)) {
    }
    noteTheHangUp(__atomic_load_n(&record->stage, __ATOMIC_ACQUIRE));
    return NULL;
}

static void watchTheHandedConnection(void)
{
    const char* handed = getenv("WAYLAND_SOCKET");
    if (handed == NULL || handedConnection >= 0)
        return;
    handedConnection = fcntl(atoi(handed), F_DUPFD_CLOEXEC, 0);
    pthread_t watcher;
    if (handedConnection >= 0 && pthread_create(&watcher, NULL, watchTheHangUp, NULL) == 0)
        pthread_detach(watcher);
}

int glfwInit(void)
{
    static int (*init)(void);
    if (init == NULL)
        init = (int (*)(void))dlsym(RTLD_NEXT, "glfwInit");
    if (record != NULL)
        watchTheHandedConnection();
    enterStage(STAGE_IN_INIT);
    const int initialised = init();
    enterStage(STAGE_INITIALISED);
    return initialised;
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share)
{
    static GLFWwindow* (*create)(int, int, const char*, GLFWmonitor*, GLFWwindow*);
    if (create == NULL)
        create = (GLFWwindow * (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)) dlsym(RTLD_NEXT, "glfwCreateWindow");
    enterStage(STAGE_MAKING_WINDOW);
    GLFWwindow* window = create(width, height, title, monitor, share);
    enterStage(STAGE_WINDOW);
    return window;
}

void glfwTerminate(void)
{
    static void (*terminate)(void);
    if (terminate == NULL)
        terminate = (void (*)(void))dlsym(RTLD_NEXT, "glfwTerminate");
    if (record != NULL)
        __atomic_store_n(&record->terminatingAt, now(), __ATOMIC_RELEASE);
    terminate();
}

/* Mesa's EGL flushes the Wayland connection as it hands a frame to the
 * compositor. GLFW 3.4 and later call libwayland through dlsym, so their
 * own flushes do not come here. */
static int64_t flushes;

struct wl_display;

int wl_display_flush(struct wl_display* display)
{
    static int (*flush)(struct wl_display*);
    if (flush == NULL)
        flush = (int (*)(struct wl_display*))dlsym(RTLD_NEXT, "wl_display_flush");
    __atomic_add_fetch(&flushes, 1, __ATOMIC_RELAXED);
    return flush(display);
}

/* Ends GLFW's Wayland connection as a compositor's end can leave it: the
 * compositor's last event read in by another reader, as Mesa's swap reads
 * what comes for GLFW, queued for GLFW and not yet dispatched, and then the
 * connection gone, so that libwayland will dispatch nothing more. Then GLFW
 * 3.4 and 3.5 go round without end between libwayland's prepare_read,
 * which wants the queue empty first, and its dispatch, which fails. The
 * event is the answer to a wl_display.sync, asked here. */
struct wl_proxy;
struct wl_interface;
struct wl_event_queue;

/* The sync's callback and the queue, kept for as long as the program
 * runs, which the connection left behind outlives: LeakSanitizer, where the
 * program ends by exit(), sees them still reachable, not lost. (The
 * callback is never read again: volatile keeps its store.) */
static struct wl_proxy* volatile syncAsked;
static struct wl_event_queue* reader;

static void endConnectionWithAnEventLeft(void)
{
    struct wl_display* (*getDisplay)(void) = (struct wl_display * (*)(void)) dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay");
    struct wl_proxy* (*marshal)(struct wl_proxy*, uint32_t, const struct wl_interface*, uint32_t, uint32_t, ...) =
        (struct wl_proxy * (*)(struct wl_proxy*, uint32_t, const struct wl_interface*, uint32_t, uint32_t, ...))
            dlsym(RTLD_DEFAULT, "wl_proxy_marshal_flags");
    uint32_t (*version)(struct wl_proxy*) = (uint32_t(*)(struct wl_proxy*))dlsym(RTLD_DEFAULT, "wl_proxy_get_version");
    const struct wl_interface* callback = (const struct wl_interface*)dlsym(RTLD_DEFAULT, "wl_callback_interface");
    int (*getFd)(struct wl_display*) = (int (*)(struct wl_display*))dlsym(RTLD_DEFAULT, "wl_display_get_fd");
    struct wl_event_queue* (*createQueue)(struct wl_display*) =
        (struct wl_event_queue * (*)(struct wl_display*)) dlsym(RTLD_DEFAULT, "wl_display_create_queue");
    int (*prepareRead)(struct wl_display*, struct wl_event_queue*) =
        (int (*)(struct wl_display*, struct wl_event_queue*))dlsym(RTLD_DEFAULT, "wl_display_prepare_read_queue");
    int (*readEvents)(struct wl_display*) = (int (*)(struct wl_display*))dlsym(RTLD_DEFAULT, "wl_display_read_events");
    int (*prepareGLFWsRead)(struct wl_display*) = (int (*)(struct wl_display*))dlsym(RTLD_DEFAULT, "wl_display_prepare_read");
    void (*cancelRead)(struct wl_display*) = (void (*)(struct wl_display*))dlsym(RTLD_DEFAULT, "wl_display_cancel_read");
    if (getDisplay == NULL || marshal == NULL || version == NULL || callback == NULL || getFd == NULL
        || createQueue == NULL || prepareRead == NULL || readEvents == NULL || prepareGLFWsRead == NULL
        || cancelRead == NULL)
        return;
    struct wl_display* display = getDisplay();
    if (display == NULL)
        return;
    struct wl_proxy* asked = (struct wl_proxy*)display;
    syncAsked = marshal(asked, 0 /* wl_display.sync */, callback, version(asked), 0, NULL);
    wl_display_flush(display);
    /* read on a queue of its own, so that the answer stays on GLFW's,
     * until it is there, other events before it as they come: GLFW's
     * reader cannot be prepared while an event waits on its queue */
    reader = createQueue(display);
    int eventLeft = 0;
    for (int waited = 0; waited < 50 && !(eventLeft = prepareGLFWsRead(display) != 0); ++waited) {
        cancelRead(display);
        struct pollfd answer = {getFd(display), POLLIN, 0};
        if (poll(&answer, 1, 100) == 1 && prepareRead(display, reader) == 0)
            readEvents(display);
    }
    __atomic_store_n(&record->connectionEndedAt, now(), __ATOMIC_RELAXED);
    __atomic_store_n(&record->connectionEnd, eventLeft ? CONNECTION_ENDED_WITH_AN_EVENT_LEFT : CONNECTION_ENDED_QUEUE_EMPTY,
                     __ATOMIC_RELEASE);
    shutdown(getFd(display), SHUT_RDWR);
    if (prepareRead(display, reader) == 0)
        readEvents(display);
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static void (*swapBuffers)(GLFWwindow*);
    static void (*setWindowShouldClose)(GLFWwindow*, int);
    static void (*getWindowSize)(GLFWwindow*, int*, int*);
    static void (*getFramebufferSize)(GLFWwindow*, int*, int*);
    static void (*getContentScale)(GLFWwindow*, float*, float*);
    static GLFWmonitor** (*getMonitors)(int*);
    static int (*getPlatform)(void); /* GLFW 3.4 on */
    static int64_t frames;
    if (swapBuffers == NULL) {
        swapBuffers = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        setWindowShouldClose = (void (*)(GLFWwindow*, int))dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
        getWindowSize = (void (*)(GLFWwindow*, int*, int*))dlsym(RTLD_NEXT, "glfwGetWindowSize");
        getFramebufferSize = (void (*)(GLFWwindow*, int*, int*))dlsym(RTLD_NEXT, "glfwGetFramebufferSize");
        getContentScale = (void (*)(GLFWwindow*, float*, float*))dlsym(RTLD_NEXT, "glfwGetWindowContentScale");
        getMonitors = (GLFWmonitor * *(*)(int*)) dlsym(RTLD_NEXT, "glfwGetMonitors");
        getPlatform = (int (*)(void))dlsym(RTLD_NEXT, "glfwGetPlatform");
    }
    int drawnWidth = 0, drawnHeight = 0;
    getFramebufferSize(window, &drawnWidth, &drawnHeight);
    const int64_t flushesBefore = __atomic_load_n(&flushes, __ATOMIC_RELAXED);
    swapBuffers(window);
    ++frames;
    if (record == NULL)
        return;
    /* GLFW 3.5 on Wayland drops a frame, returning from its swap without
     * swapping, when the compositor has not asked for one within 20 ms, as
     * it may be late under load */
    const int onWayland = getPlatform != NULL && getPlatform() == 0x00060003; /* GLFW_PLATFORM_WAYLAND */
    if (onWayland && __atomic_load_n(&flushes, __ATOMIC_RELAXED) == flushesBefore) {
        __atomic_store_n(&record->lastDropped, frames, __ATOMIC_RELAXED);
        __atomic_add_fetch(&record->dropped, 1, __ATOMIC_RELAXED);
    }

    __atomic_store_n(&record->drawnWidth, drawnWidth, __ATOMIC_RELAXED);
    __atomic_store_n(&record->drawnHeight, drawnHeight, __ATOMIC_RELAXED);
    int width, height;
    getWindowSize(window, &width, &height);
    __atomic_store_n(&record->windowWidth, width, __ATOMIC_RELAXED);
    __atomic_store_n(&record->windowHeight, height, __ATOMIC_RELAXED);
    getFramebufferSize(window, &width, &height);
    __atomic_store_n(&record->framebufferWidth, width, __ATOMIC_RELAXED);
    __atomic_store_n(&record->framebufferHeight, height, __ATOMIC_RELAXED);
    float scale, unusedY;
    getContentScale(window, &scale, &unusedY);
    __atomic_store_n(&record->contentScaleMilli, (int32_t)(scale * 1000 + 0.5f), __ATOMIC_RELAXED);
    int monitors = 0;
    getMonitors(&monitors);
    __atomic_store_n(&record->monitors, monitors, __ATOMIC_RELAXED);
    __atomic_store_n(&record->frames, frames, __ATOMIC_RELEASE);

    if (frames == __atomic_load_n(&record->closeAfter, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&record->closedAt, now(), __ATOMIC_RELEASE);
        setWindowShouldClose(window, 1);
    }
    if (frames == __atomic_load_n(&record->endConnectionAfter, __ATOMIC_ACQUIRE) && onWayland)
        endConnectionWithAnEventLeft();
    if (frames == __atomic_load_n(&record->holdAfter, __ATOMIC_ACQUIRE))
        holdWhile(&record->holdAfter, frames, &record->heldAt);
}
