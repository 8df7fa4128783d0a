// The program on each desktop of the table with another GL driver than
// llvmpipe, and in another locale than the tests' own.
//
// Faults these checks exist for, tried when they change: the row's driver
// not picked (Mesa falls back to llvmpipe unsaid); a line on standard error
// in a Latin-1 locale.
#include <cstdlib>

#include "desktop_fixture.h"

namespace {

// A row whose program picks another GL driver than llvmpipe draws with
// that driver, and not with llvmpipe, to which Mesa falls back unsaid
// where the driver cannot be had.
class DesktopDriverTest : public DesktopTest {};
DESKTOP_CHECK(DesktopDriverTest, "the program drawing with the row's GL driver",
              {.rows = [](const Compositor& compositor) { return bool(compositor.driver); }});

TEST_P(DesktopDriverTest, ProgramDrawsWithTheRowsDriver)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    const Driver& driver = row().driver;
    EXPECT_TRUE(run->hasLoaded(driver.library)) << driver.name << ": " << driver.library << " is not loaded";
    expectSettledPicture(*run, "drawn by the row's driver");
    expectCleanExitOnEscape(*run);
}

// A user whose locale is not UTF-8, as Latin-1: xkbcommon would complain
// on standard error that the locale's compose file is not UTF-8. What the
// tests start runs in a locale of the tests' own, as it runs without the
// session's variables, so a clean run still prints nothing.
class DesktopInALatin1LocaleTest : public DesktopTest {
protected:
    void SetUp() override
    {
        setenv("LANG", "en_US.ISO-8859-1", 1);
        setenv("LC_ALL", "en_US.ISO-8859-1", 1);
        DesktopTest::SetUp();
    }
};
DESKTOP_CHECK(DesktopInALatin1LocaleTest, "a Latin-1 locale, in which nothing is printed", {.optIn = true});

TEST_P(DesktopInALatin1LocaleTest, ProgramPrintsNothing)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "in a Latin-1 locale");
    expectCleanExitOnEscape(*run);
}

}  // namespace
