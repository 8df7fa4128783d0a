// A short run of the built program under valgrind's memcheck: no invalid
// memory access, free or use of an uninitialised value in our own code.
#include <gtest/gtest.h>

#include <regex>

#include "program_test.h"

namespace {

const std::vector<std::string> ourSources = {"main.cpp", "shader.h"};

// Memcheck's errors, one XML <error> block each, whose stack passes through our sources.
std::vector<std::string> errorsInOurCode(const std::string& xml)
{
    static const std::regex error("<error>[\\s\\S]*?</error>");
    static const std::regex kind("<kind>(Invalid\\w*|Mismatched\\w*|Uninit\\w*|Overlap|FishyValue)</kind>");
    std::vector<std::string> found;
    for (std::sregex_iterator it(xml.begin(), xml.end(), error), end; it != end; ++it) {
        std::string block = it->str();
        if (!std::regex_search(block, kind))
            continue;
        for (const std::string& source : ourSources)
            if (block.find("<file>" + source + "</file>") != std::string::npos) {
                found.push_back(block);
                break;
            }
    }
    return found;
}

TEST(MemcheckTest, ShortRunHasNoMemoryErrorsInOurCode)
{
    XServer server;
    TempDir reports;
    std::string xmlPath = (reports.path() / "memcheck.xml").string();
    FrameHooks hooks;
    hooks.closeAfter(24);
    ProgramOptions options;
    options.display = server.display();
    // no gdbserver, whose pipes a run cut short would leave behind
    options.launcher = {VALGRIND_EXE, "--tool=memcheck", "--vgdb=no", "--xml=yes", "--xml-file=" + xmlPath};
    hooks.addTo(&options);
    ProgramRun run(options);
    hooks.follow(run);
    ASSERT_TRUE(endsWithStatus(run, 0, std::chrono::minutes(4)));
    EXPECT_EQ(run.standardOutput(), "");

    std::string xml = reports.read("memcheck.xml");
    ASSERT_NE(xml.find("</valgrindoutput>"), std::string::npos) << "memcheck wrote no full report";
    ASSERT_NE(xml.find("brambleview"), std::string::npos);
    std::vector<std::string> errors = errorsInOurCode(xml);
    EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first:\n" << errors.front();
}

}  // namespace
