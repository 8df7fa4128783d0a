// The built program under bad shader files, strain and a lost display: it
// never crashes, says exactly what went wrong and keeps its memory flat.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "program_test.h"

namespace {

const std::string projectShaders = std::string(PROJECT_DIR) + "/src/shaders/";

std::string projectFile(const std::string& name)
{
    std::ifstream file(projectShaders + name, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> kindsOf(const std::vector<ShaderMessage>& messages)
{
    std::vector<std::string> kinds;
    for (const ShaderMessage& message : messages)
        kinds.push_back(message.kind);
    return kinds;
}

// The project's shader directory, copied into a scratch directory, with one thing wrong.
struct BadShaders {
    const char* name;
    std::function<void(const TempDir& root)> spoil;
    std::vector<std::string> messages;  // kinds, in order
    bool drawsTriangle;
    std::function<void(const std::vector<ShaderMessage>&)> checkTexts;
};

void PrintTo(const BadShaders& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<std::string> everythingFails = {"READ", "VERTEX", "FRAGMENT", "PROGRAM"};

void expectOpenFailure(const std::vector<ShaderMessage>& messages)
{
    EXPECT_EQ(messages.at(0).text, streamFailureText());
}

void remove(const TempDir& root, const char* name)
{
    std::filesystem::remove(root.path() / "src/shaders" / name);
}

const char* const unlinkableVertex = R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;
uniform float hOffset;
out vec4 ourColor;  // the fragment stage takes a vec3
void main() { gl_Position = vec4(aPos.x * hOffset, aPos.yz, 1.0); ourColor = vec4(aColor, 1.0); }
)";

const char* const vertexWithoutOffset = R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;
out vec3 ourColor;
void main() { gl_Position = vec4(aPos, 1.0); ourColor = aColor; }
)";

std::string manyErrors()
{
    std::string source = "#version 330 core\nvoid main() {\n";
    for (int i = 0; i < 60; ++i)
        source += "    float f" + std::to_string(i) + " = undeclared" + std::to_string(i) + ";\n";
    return source + "    gl_Position = vec4(0.0);\n}\n";
}

// Tens of megabytes of valid GLSL: the project's vertex stage behind a long comment block.
std::string hugeVertexShader()
{
    std::string source = projectFile("shader.vs");
    std::string padding;
    padding.reserve(32 << 20);
    for (int line = 0; padding.size() < (30u << 20); ++line)
        padding += "// generated padding, line " + std::to_string(line) + ", to make the file large\n";
    return source.insert(source.find("void main()"), padding);
}

std::string binaryGarbage()
{
    std::mt19937 bytes(12345);
    std::string garbage(8192, '\0');
    for (char& c : garbage)
        c = static_cast<char>(1 + bytes() % 255);  // no NUL: GL reads it all
    return garbage;
}

const BadShaders badShaderRows[] = {
    {"MissingVertexFile", [](const TempDir& root) { remove(root, "shader.vs"); },
     everythingFails, false, expectOpenFailure},
    {"MissingFragmentFile", [](const TempDir& root) { remove(root, "shader.fs"); },
     everythingFails, false, expectOpenFailure},
    {"DanglingSymbolicLink",
     [](const TempDir& root) {
         remove(root, "shader.vs");
         std::filesystem::create_symlink("nowhere.vs", root.path() / "src/shaders/shader.vs");
     },
     everythingFails, false, expectOpenFailure},
    {"DirectoryInPlaceOfAFile",
     [](const TempDir& root) {
         remove(root, "shader.fs");
         std::filesystem::create_directory(root.path() / "src/shaders/shader.fs");
     },
     everythingFails, false,
     [](const std::vector<ShaderMessage>& messages) {
         EXPECT_NE(messages.at(0).text.find("Is a directory"), std::string::npos) << messages.at(0).text;
     }},
    {"ZeroLengthFragmentFile", [](const TempDir& root) { root.write("src/shaders/shader.fs", ""); },
     {"FRAGMENT", "PROGRAM"}, false, nullptr},
    {"BinaryGarbage", [](const TempDir& root) { root.write("src/shaders/shader.vs", binaryGarbage()); },
     {"VERTEX", "PROGRAM"}, false, nullptr},
    {"HugeValidFile", [](const TempDir& root) { root.write("src/shaders/shader.vs", hugeVertexShader()); },
     {}, true, nullptr},
    {"StagesThatDoNotLink", [](const TempDir& root) { root.write("src/shaders/shader.vs", unlinkableVertex); },
     {"PROGRAM"}, false, nullptr},
    {"CompileLogOver511Characters",
     [](const TempDir& root) { root.write("src/shaders/shader.vs", manyErrors()); },
     {"VERTEX", "PROGRAM"}, false,
     [](const std::vector<ShaderMessage>& messages) { EXPECT_EQ(messages.at(0).text.size(), 511u); }},
    {"FragmentSourceInTheVertexFile",
     [](const TempDir& root) { root.write("src/shaders/shader.vs", projectFile("shader.fs")); },
     {}, false, nullptr},  // GL accepts it as a vertex stage that places nothing
    {"NoOffsetUniform", [](const TempDir& root) { root.write("src/shaders/shader.vs", vertexWithoutOffset); },
     {}, true, nullptr},
};

class BadShaderTest : public ProgramTest, public ::testing::WithParamInterface<BadShaders> {};

TEST_P(BadShaderTest, RunsOnAndPrintsExactlyWhatWentWrong)
{
    const BadShaders& row = GetParam();
    TempDir root;
    root.write("src/shaders/shader.vs", projectFile("shader.vs"));
    root.write("src/shaders/shader.fs", projectFile("shader.fs"));
    row.spoil(root);

    ProgramOptions options;
    options.workDir = root.path().string();
    std::unique_ptr<ProgramRun> run = start(options);
    Window window = client.waitForWindow(windowTitle);
    ASSERT_NE(window, None);
    // the first frame comes after the shaders are built, so the output is complete
    std::string report;
    EXPECT_TRUE(waitForPicture(client, window,
                               row.drawsTriangle ? filledTriangle(800, 600) : backgroundAroundTriangle(800, 600),
                               &report, 60s))
        << report;
    client.requestClose(window);
    EXPECT_EQ(run->waitForExit(), 0);

    std::string output = run->standardOutput();
    std::string error;
    std::vector<ShaderMessage> messages = parseShaderMessages(output, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(kindsOf(messages), row.messages) << output;
    for (const ShaderMessage& message : messages) {
        EXPECT_LE(message.text.size(), 511u) << message.kind;
        if (message.kind != "READ") {
            EXPECT_FALSE(message.text.empty()) << message.kind << " failure without the driver's log";
        }
    }
    if (row.checkTexts)
        row.checkTexts(messages);
}

INSTANTIATE_TEST_SUITE_P(Shaders, BadShaderTest, ::testing::ValuesIn(badShaderRows),
                         [](const ::testing::TestParamInfo<BadShaders>& info) {
                             return std::string(info.param.name);
                         });

#ifdef BRAMBLEVIEW_SANITIZE
// AddressSanitizer holds freed blocks in quarantine, so resident memory
// grows regardless; LeakSanitizer checks for leaks when the program ends.
constexpr bool residentMemoryShowsLeaks = false;
#else
constexpr bool residentMemoryShowsLeaks = true;
#endif

TEST_F(ProgramTest, ThousandsOfResizesAndTogglesLeaveMemoryFlat)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);

    // one round: the same 1500 sizes every time, outlines on and off all the while
    auto round = [&] {
        std::mt19937 sizes(2024);
        for (int i = 0; i < 1500; ++i) {
            client.resize(window, 100 + static_cast<int>(sizes() % 1700), 80 + static_cast<int>(sizes() % 1100));
            if (i % 25 == 0)
                tap(i % 50 == 0 ? XK_Return : XK_BackSpace, 30ms);
            std::this_thread::sleep_for(2ms);
        }
        client.resize(window, 800, 600);
        tap(XK_BackSpace, 30ms);
        expectPicture(window, filledTriangle(800, 600));
        std::this_thread::sleep_for(500ms);
        return run->residentKiB();
    };
    // The first round also warms the driver up; after it, llvmpipe's own
    // allocations move by up to about 2 MiB from one identical round to the
    // next. A leak per resize or per frame would be far larger.
    round();
    long afterFirst = round();
    long afterSecond = round();
    ASSERT_GT(afterFirst, 0) << "the program died";
    if (residentMemoryShowsLeaks) {
        EXPECT_LE(afterSecond - afterFirst, 4096) << "resident KiB: " << afterFirst << " then " << afterSecond;
    }
    expectCleanExitOnEscape(*run);
}

TEST(LostDisplayTest, ProgramEndsPromptlyWithStatusOne)
{
    auto server = std::make_unique<XServer>();
    ProgramOptions options;
    options.display = server->display();
    ProgramRun run(options);
    {
        XClient client(server->display());
        Window window = client.waitForWindow(windowTitle);
        ASSERT_NE(window, None);
        std::string report;
        ASSERT_TRUE(waitForPicture(client, window, filledTriangle(800, 600), &report)) << report;
    }
    server.reset();
    // Xlib's handler for a broken connection reports it on standard error and exits with 1
    EXPECT_EQ(run.waitForExit(2s), 1);
    EXPECT_EQ(run.standardOutput(), "");
}

}  // namespace
