/* What the preloaded frame hooks and a test share, in a file named by
 * BRAMBLEVIEW_FRAME_HOOKS that both map. The test sets the requests
 * before it starts the program, and may change them while it runs; the
 * hooks keep the rest. Every field is read and written atomically; times
 * are CLOCK_MONOTONIC's, in nanoseconds, which the test reads too. */
#ifndef BRAMBLEVIEW_TESTS_FRAME_RECORD_H
#define BRAMBLEVIEW_TESTS_FRAME_RECORD_H

#include <stdint.h>

/* How far the program's start has come, in the order it goes. */
enum StartStage {
    STAGE_NONE = 0,          /* not started, or the hooks are not in it */
    STAGE_LOADED = 1,        /* running, before glfwInit: its own question to the compositor */
    STAGE_IN_INIT = 2,       /* inside glfwInit */
    STAGE_INITIALISED = 3,   /* glfwInit has returned */
    STAGE_MAKING_WINDOW = 4, /* inside glfwCreateWindow */
    STAGE_WINDOW = 5,        /* glfwCreateWindow has returned; then the frames */
    STAGE_COUNT = 6
};

/* How the hooks ended the program's Wayland connection, where asked. */
enum ConnectionEnd {
    CONNECTION_OPEN = 0,
    CONNECTION_ENDED_WITH_AN_EVENT_LEFT = 1, /* an event left on GLFW's queue, as a compositor's end leaves it */
    CONNECTION_ENDED_QUEUE_EMPTY = 2         /* GLFW's queue empty: nothing for GLFW to spin on */
};

struct FrameRecord {
    /* kept by the hooks */
    int64_t loaded;              /* 1 once the hooks are in the program */
    int64_t frames;              /* frames swapped so far */
    int64_t lastDropped;         /* the last frame whose swap never reached the compositor */
    int64_t dropped;             /* how many such frames there were */
    int64_t heldAt;              /* the frame after which the program stands still now; 0 while it draws */
    int32_t windowWidth;         /* the window in screen units, */
    int32_t windowHeight;        /* as GLFW reports it after each swap */
    int32_t framebufferWidth;    /* the framebuffer in pixels, likewise */
    int32_t framebufferHeight;
    int32_t contentScaleMilli;   /* the window's content scale, in thousandths */
    int32_t monitors;            /* the monitors GLFW lists, likewise: its outputs on Wayland */
    int32_t drawnWidth;          /* the framebuffer as the frame just swapped was drawn for it: */
    int32_t drawnHeight;         /* GLFW's, as the swap began */
    int64_t stage;               /* a StartStage */
    int64_t heldAtStage;         /* the stage at whose start the program stands still now; 0 while it goes on */
    int64_t stageBegan[STAGE_COUNT]; /* when each stage began */
    int64_t connectionEnd;       /* a ConnectionEnd */
    int64_t connectionEndedAt;   /* when the hooks ended it */
    int64_t closedAt;            /* when the hooks set the close flag */
    int64_t terminatingAt;       /* when the program called glfwTerminate */
    int64_t hungUpAt;            /* when the connection GLFW took at its start hung up, */
    int64_t hungUpInStage;       /* and the stage the start was in then */

    /* requests from the test; 0 asks for nothing */
    int64_t closeAfter;          /* set the close flag after this many frames */
    int64_t holdAfter;           /* after this many frames, draw no more until it changes */
    int64_t endConnectionAfter;  /* after this many frames, end the Wayland connection, an event left */
    int64_t holdAtStage;         /* at the start of this stage, go no further until it changes */
};

#endif
