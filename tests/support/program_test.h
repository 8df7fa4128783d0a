#ifndef BRAMBLEVIEW_TESTS_PROGRAM_TEST_H
#define BRAMBLEVIEW_TESTS_PROGRAM_TEST_H

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "program_run.h"
#include "shader_messages.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xserver.h"

using namespace std::chrono_literals;

inline const std::string windowTitle = "Brambleview";

// The built program on its own private X server, and a client to drive it.
class ProgramTest : public ::testing::Test {
protected:
    XServer server;
    XClient client{server.display()};

    std::unique_ptr<ProgramRun> start(ProgramOptions options = {})
    {
        options.display = server.display();
        return std::make_unique<ProgramRun>(options);
    }

    // Starts the program and waits for its first full picture; None if it never comes.
    Window startShowingTriangle(std::unique_ptr<ProgramRun>* run, ProgramOptions options = {})
    {
        *run = start(options);
        Window window = client.waitForWindow(windowTitle);
        std::string report;
        if (window == None) {
            ADD_FAILURE() << "no window titled " << windowTitle;
        } else if (!waitForPicture(client, window, filledTriangle(800, 600), &report)) {
            ADD_FAILURE() << report;
            window = None;
        }
        return window;
    }

    // Holds a key long enough for the program's next event poll to see it.
    void tap(KeySym key, std::chrono::milliseconds hold = 100ms)
    {
        client.pressKey(key);
        std::this_thread::sleep_for(hold);
        client.releaseKey(key);
    }

    void expectPicture(Window window, const std::vector<Probe>& probes)
    {
        std::string report;
        EXPECT_TRUE(waitForPicture(client, window, probes, &report)) << report;
    }

    void expectPictureHolds(Window window, const std::vector<Probe>& probes)
    {
        std::string report;
        EXPECT_TRUE(pictureHolds(client, window, probes, 500ms, &report)) << report;
    }

    void expectCleanExitOnEscape(ProgramRun& run)
    {
        client.pressKey(XK_Escape);
        EXPECT_EQ(run.waitForExit(), 0);
        client.releaseKey(XK_Escape);
        EXPECT_EQ(run.standardOutput(), "");
    }
};

#endif
