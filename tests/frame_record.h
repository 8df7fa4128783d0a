/* What the preloaded frame hooks and a test share, in a file named by
 * BRAMBLEVIEW_FRAME_HOOKS that both map. The test sets the requests
 * before it starts the program, and may change them while it runs; the
 * hooks keep the rest. Every field is read and written atomically. */
#ifndef BRAMBLEVIEW_TESTS_FRAME_RECORD_H
#define BRAMBLEVIEW_TESTS_FRAME_RECORD_H

#include <stdint.h>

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
    int32_t unused;

    /* requests from the test; 0 asks for nothing */
    int64_t closeAfter;          /* set the close flag after this many frames */
    int64_t holdAfter;           /* after this many frames, draw no more until it changes */
    int64_t endConnectionAfter;  /* after this many frames, end the Wayland connection, an event left */
};

#endif
