// The Shader class against a real GL 3.3 core context on a private X
// server, with standard output caught byte for byte.
#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "build_paths.h"
#include "shader.h"
#include "shader_messages.h"
#include "spawn.h"
#include "temp_dir.h"
#include "test_environment.h"
#include "xserver.h"

namespace {

// Built during static initialisation. projectDir() keeps its string in a function-local static, so
// it is ready whichever source file is initialised first.
const std::string projectVertex = projectDir() + "/src/shaders/shader.vs";
const std::string projectFragment = projectDir() + "/src/shaders/shader.fs";

// This good pair compiles and links without a message, so a test that swaps one text for a broken
// one knows which stage every printed line comes from.
const char* const goodVertex = R"(#version 330 core
layout (location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); }
)";
const char* const goodFragment = R"(#version 330 core
out vec4 FragColor;
void main() { FragColor = vec4(1.0); }
)";
// The undeclared name is chosen to be searched for: CompileFailurePrintsTheStageAndItsLog looks
// for it in the driver's log.
const char* const brokenVertex = R"(#version 330 core
void main() { gl_Position = undeclaredPosition; }
)";
const char* const brokenFragment = R"(#version 330 core
out vec4 FragColor;
void main() { FragColor = vec4(1.0) }
)";
// each stage compiles, but they disagree on the type of the value passed between them
const char* const vec3Vertex = R"(#version 330 core
layout (location = 0) in vec3 aPos;
out vec3 passed;
void main() { gl_Position = vec4(aPos, 1.0); passed = aPos; }
)";
const char* const vec4Fragment = R"(#version 330 core
in vec4 passed;
out vec4 FragColor;
void main() { FragColor = passed; }
)";

// Each heading is followed by the log and one newline, so an expected text is put together as
// heading + log + "\n".
const std::string vertexFailed = "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n";
const std::string fragmentFailed = "ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n";
const std::string linkFailed = "ERROR::SHADER::PROGRAM::LINKING_FAILED\n";

// Runs body with standard output going to a file and returns what reached
// the file. It is read before any flush of ours, so a message the class
// leaves in a buffer counts as missing.
std::string capturedOutput(const std::function<void()>& body)
{
    // What was buffered before the switch goes to the real output now; otherwise it would turn up
    // in the captured text.
    std::cout.flush();
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    // The switch is made on the descriptor, so it catches std::cout and stdio alike; the duplicate
    // is what lets standard output be put back afterwards.
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    body();
    std::string text;
    char buffer[4096];
    ssize_t n;
    // After dup2 the capture and standard output share one file offset, which the body's writes
    // have left at the end. pread takes an offset of its own, so it reads from the start without
    // moving the shared one.
    for (off_t offset = 0; (n = pread(fileno(capture), buffer, sizeof buffer, offset)) > 0; offset += n)
        text.append(buffer, static_cast<size_t>(n));
    // Text still buffered drains into the capture file, after the reading and before the switch
    // back, so it reaches neither the result nor the real output.
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(capture);
    return text;
}

// Returns the shader whether or not it compiled, since the callers want the log of a failure too.
// The caller deletes it.
GLuint compiledStage(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The driver's whole log for compiling one stage.
std::string driverCompileLog(GLenum type, const std::string& source)
{
    GLuint shader = compiledStage(type, source);
    // The buffer is filled with zeros and far larger than the class's 512 characters. Returning
    // c_str() makes a new string that ends at the first zero, so the padding is dropped.
    std::string log(65536, '\0');
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteShader(shader);
    return log.c_str();
}

// The driver's whole log for linking two sources, whether or not they compile.
std::string driverLinkLog(const std::string& vertexSource, const std::string& fragmentSource)
{
    GLuint program = glCreateProgram();
    for (auto [type, source] : {std::pair(GL_VERTEX_SHADER, &vertexSource),
                                std::pair(GL_FRAGMENT_SHADER, &fragmentSource)}) {
        GLuint shader = compiledStage(type, *source);
        glAttachShader(program, shader);
        // Deleting an attached shader only marks it: it stays usable for the link below and goes
        // when the program is deleted.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    std::string log(65536, '\0');
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteProgram(program);
    return log.c_str();
}

// A log as the class prints it: what fits in 512 characters with the terminator.
std::string asPrinted(const std::string& log)
{
    // A log of 600 characters loses its last 89; one of 300 comes back whole, as substr stops at
    // the end of the text.
    return log.substr(0, 511);
}

// The status starts as GL_FALSE, so a query that fails, as for program 0, counts as not linked.
bool linked(GLuint program)
{
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

// Gives each test its own X server, scratch directories and current GL context. TearDown runs
// before the members are destroyed, so GLFW lets go of the display while the server object still
// exists.
class ShaderTest : public ::testing::Test {
protected:
    XServer server;
    RuntimeDir runtime;
    TempDir files;
    GLFWwindow* window = nullptr;

    // A failed ASSERT here skips the test body, but TearDown still runs; glfwTerminate does
    // nothing when GLFW was not initialised.
    void SetUp() override
    {
        // GLFW runs in this process, so this process leaves the user's session
        useTestEnvironmentHere({{"DISPLAY", server.display()}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "shader test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The order matters: glfwGetProcAddress needs a current context, so the loader can only
        // run after this call.
        glfwMakeContextCurrent(window);
        ASSERT_TRUE(gladLoadGL(glfwGetProcAddress));
    }

    void TearDown() override
    {
        // Destroys the window and its context too, so no test has to free either.
        glfwTerminate();
        unsetenv("DISPLAY");
        unsetenv("XDG_RUNTIME_DIR");
    }

    // Builds a Shader from two scratch files and returns what it printed.
    std::string build(const std::string& vertexSource, const std::string& fragmentSource,
                      GLuint* program = nullptr)
    {
        std::string vertexPath = files.write("shader.vs", vertexSource);
        std::string fragmentPath = files.write("shader.fs", fragmentSource);
        return buildFrom(vertexPath, fragmentPath, program);
    }

    // The Shader is gone when this returns, yet callers go on to query the program through its ID.
    // They count on the program outliving the object; if a destructor deleted it, those tests
    // would have to query inside the captured body.
    std::string buildFrom(const std::string& vertexPath, const std::string& fragmentPath,
                          GLuint* program = nullptr)
    {
        return capturedOutput([&] {
            Shader shader(vertexPath.c_str(), fragmentPath.c_str());
            if (program != nullptr)
                *program = shader.ID;
        });
    }
};

TEST_F(ShaderTest, ProjectShadersBuildSilentlyAndMeetTheSceneContract)
{
    GLuint program = 0;
    EXPECT_EQ(buildFrom(projectVertex, projectFragment, &program), "");
    ASSERT_TRUE(linked(program));

    // a vec3 position at location 0 and a vec3 colour at location 1
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    // A set of (location, type) pairs, because the driver may list the attributes in any order. An
    // attribute the shader declares but does not use is not active, and would be missing here.
    std::set<std::pair<GLint, GLenum>> attributes;
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLint size;
        GLenum type;
        glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        attributes.insert({glGetAttribLocation(program, name), type});
    }
    std::set<std::pair<GLint, GLenum>> expected = {{0, GL_FLOAT_VEC3}, {1, GL_FLOAT_VEC3}};
    EXPECT_EQ(attributes, expected);

    // hOffset is a float the program really uses
    GLuint index = GL_INVALID_INDEX;
    const char* name = "hOffset";
    // For a name that is not an active uniform the index stays GL_INVALID_INDEX, which is how a
    // declared but unused hOffset would show.
    glGetUniformIndices(program, 1, &name, &index);
    ASSERT_NE(index, GL_INVALID_INDEX);
    GLint type = 0;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &type);
    EXPECT_EQ(type, GL_FLOAT);
}

TEST_F(ShaderTest, BothStagesAreDeletedYetStayAttached)
{
    // The second pair fails to compile, to show that the stages are deleted on the failure path as
    // well.
    const std::pair<const char*, const char*> sources[] = {{goodVertex, goodFragment},
                                                           {brokenVertex, brokenFragment}};
    for (auto [vertexSource, fragmentSource] : sources) {
        GLuint program = 0;
        build(vertexSource, fragmentSource, &program);
        // Room for one more than expected, so that a third attached stage would give a count of 3
        // and not go unseen.
        GLuint stages[3] = {};
        GLsizei count = 0;
        glGetAttachedShaders(program, 3, &count, stages);
        ASSERT_EQ(count, 2) << vertexSource;
        for (GLuint stage : {stages[0], stages[1]}) {
            GLint deleted = GL_FALSE;
            // An attached shader that has been deleted can still be queried. A missing
            // glDeleteShader gives GL_FALSE here, while a detached stage already fails the count
            // above.
            glGetShaderiv(stage, GL_DELETE_STATUS, &deleted);
            EXPECT_EQ(deleted, GL_TRUE) << "stage " << stage << " of " << vertexSource;
        }
    }
}

TEST_F(ShaderTest, SetFloatReachesTheProgramAndUnknownNamesChangeNothing)
{
    std::string output = capturedOutput([] {
        Shader shader(projectVertex.c_str(), projectFragment.c_str());
        // In GL 3.3 a glUniform call writes to the program in use, so this comes before any
        // setter.
        shader.use();
        GLint location = glGetUniformLocation(shader.ID, "hOffset");
        GLfloat value = 0;
        // Two different values, so that a setter that only works the first time fails on the
        // second.
        for (float set : {0.25f, 1.0f}) {
            shader.setFloat("hOffset", set);
            glGetUniformfv(shader.ID, location, &value);
            EXPECT_EQ(value, set);
        }
        // Neither this misspelt name nor the empty one is a uniform, so each has location -1,
        // which glUniform ignores without an error. A stray write would show, as 7 differs from
        // the 1 set last.
        shader.setFloat("hOffsett", 7.0f);
        shader.setFloat("", 7.0f);
        glGetUniformfv(shader.ID, location, &value);
        EXPECT_EQ(value, 1.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
    EXPECT_EQ(output, "");
}

TEST_F(ShaderTest, SetIntAndSetBoolReachTheProgram)
{
    // Both uniforms feed the output colour; one left unused could be optimised away and would then
    // have no location to read back from.
    const char* fragment = R"(#version 330 core
uniform int count;
uniform bool visible;
out vec4 FragColor;
void main() { FragColor = vec4(float(count), visible ? 1.0 : 0.0, 0.0, 1.0); }
)";
    std::string vertexPath = files.write("shader.vs", goodVertex);
    std::string fragmentPath = files.write("shader.fs", fragment);
    std::string output = capturedOutput([&] {
        Shader shader(vertexPath.c_str(), fragmentPath.c_str());
        shader.use();
        shader.setInt("count", -42);
        shader.setBool("visible", true);
        // A bool uniform read as an integer gives 1 for true. The negative count shows that the
        // sign survives.
        GLint count = 0, visible = 0;
        glGetUniformiv(shader.ID, glGetUniformLocation(shader.ID, "count"), &count);
        glGetUniformiv(shader.ID, glGetUniformLocation(shader.ID, "visible"), &visible);
        EXPECT_EQ(count, -42);
        EXPECT_EQ(visible, 1);
    });
    EXPECT_EQ(output, "");
}

TEST_F(ShaderTest, MissingFileDropsBothTextsAndTheBuildGoesOn)
{
    // The logs come from the driver itself, compiling and linking empty texts, so the test does
    // not depend on its wording. One expected text serves both cases below, as the output is the
    // same whichever file is missing.
    const std::string expected = readFailure + streamFailureText() + "\n"
                                 + vertexFailed + asPrinted(driverCompileLog(GL_VERTEX_SHADER, "")) + "\n"
                                 + fragmentFailed + asPrinted(driverCompileLog(GL_FRAGMENT_SHADER, "")) + "\n"
                                 + linkFailed + asPrinted(driverLinkLog("", "")) + "\n";
    std::string vertexPath = files.write("present.vs", goodVertex);
    std::string fragmentPath = files.write("present.fs", goodFragment);
    std::string missing = (files.path() / "missing").string();

    GLuint program = 0;
    EXPECT_EQ(buildFrom(missing, fragmentPath, &program), expected) << "vertex file missing";
    EXPECT_NE(program, 0u);
    // the vertex text was read, yet it is dropped with the fragment text
    EXPECT_EQ(buildFrom(vertexPath, missing, &program), expected) << "fragment file missing";
    EXPECT_NE(program, 0u);
}

TEST_F(ShaderTest, MissingVertexFileLeavesTheFragmentFileUnopened)
{
    std::string fragmentPath = files.write("shader.fs", goodFragment);
    std::string vertexPath = files.write("shader.vs", goodVertex);
    // Non-blocking, so that reading an empty queue fails at once instead of hanging the test.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Added after the file is written, so the opening done by that write is not counted.
    inotify_add_watch(watch, fragmentPath.c_str(), IN_OPEN);
    // Reads until the queue is empty, so each call reports only what was opened since the one
    // before.
    auto fragmentOpened = [watch] {
        char event[4096];
        bool opened = false;
        while (read(watch, event, sizeof event) > 0)
            opened = true;
        return opened;
    };

    buildFrom((files.path() / "missing.vs").string(), fragmentPath);
    EXPECT_FALSE(fragmentOpened());
    buildFrom(vertexPath, fragmentPath);  // control: the watch does see an open
    EXPECT_TRUE(fragmentOpened());
    close(watch);
}

TEST_F(ShaderTest, ZeroLengthFileIsNotAReadFailure)
{
    GLuint program = 0;
    // Unlike a missing file, an empty one prints no read failure and leaves the other stage its
    // text: only the empty stage's compile failure and the link failure appear.
    EXPECT_EQ(build("", goodFragment, &program),
              vertexFailed + asPrinted(driverCompileLog(GL_VERTEX_SHADER, "")) + "\n"
              + linkFailed + asPrinted(driverLinkLog("", goodFragment)) + "\n");
    EXPECT_EQ(build(goodVertex, "", &program),
              fragmentFailed + asPrinted(driverCompileLog(GL_FRAGMENT_SHADER, "")) + "\n"
              + linkFailed + asPrinted(driverLinkLog(goodVertex, "")) + "\n");
}

TEST_F(ShaderTest, CompileFailurePrintsTheStageAndItsLog)
{
    std::string vertexLog = driverCompileLog(GL_VERTEX_SHADER, brokenVertex);
    std::string fragmentLog = driverCompileLog(GL_FRAGMENT_SHADER, brokenFragment);
    ASSERT_NE(vertexLog.find("undeclaredPosition"), std::string::npos) << vertexLog;
    ASSERT_FALSE(fragmentLog.empty());

    // The compile logs are expected whole, without asPrinted, so the broken sources must stay
    // small enough for logs of at most 511 characters.
    EXPECT_EQ(build(brokenVertex, goodFragment),
              vertexFailed + vertexLog + "\n"
              + linkFailed + asPrinted(driverLinkLog(brokenVertex, goodFragment)) + "\n");
    EXPECT_EQ(build(goodVertex, brokenFragment),
              fragmentFailed + fragmentLog + "\n"
              + linkFailed + asPrinted(driverLinkLog(goodVertex, brokenFragment)) + "\n");
    // both stages are compiled, whatever the first one did
    EXPECT_EQ(build(brokenVertex, brokenFragment),
              vertexFailed + vertexLog + "\n" + fragmentFailed + fragmentLog + "\n"
              + linkFailed + asPrinted(driverLinkLog(brokenVertex, brokenFragment)) + "\n");
}

TEST_F(ShaderTest, LinkFailurePrintsItsLog)
{
    std::string log = driverLinkLog(vec3Vertex, vec4Fragment);
    // Makes sure that the link fails over the mismatched value and not for some other reason.
    ASSERT_NE(log.find("passed"), std::string::npos) << log;
    GLuint program = 0;
    EXPECT_EQ(build(vec3Vertex, vec4Fragment, &program), linkFailed + log + "\n");
    EXPECT_NE(program, 0u);
    EXPECT_FALSE(linked(program));
}

TEST_F(ShaderTest, LongLogIsCutTo511Characters)
{
    std::string source = "#version 330 core\nvoid main() {\n";
    // Each line uses another undeclared name, to draw enough errors for a long log; the assertion
    // below checks that it is long enough.
    for (int i = 0; i < 60; ++i)
        source += "    float f" + std::to_string(i) + " = undeclared" + std::to_string(i) + ";\n";
    source += "    gl_Position = vec4(0.0);\n}\n";
    std::string log = driverCompileLog(GL_VERTEX_SHADER, source);
    ASSERT_GT(log.size(), 511u);

    std::string output = build(source, goodFragment);
    // Having the newline and the link heading right after character 511 pins the exact place of
    // the cut. The link log that follows is not compared.
    std::string expectedStart = vertexFailed + log.substr(0, 511) + "\n" + linkFailed;
    EXPECT_EQ(output.substr(0, expectedStart.size()), expectedStart);
}

// each stage compiles, but none of the many values passed between them agrees in type
std::pair<std::string, std::string> stagesThatDisagreeOften()
{
    std::string vertex = "#version 330 core\nlayout (location = 0) in vec3 aPos;\n";
    std::string fragment = "#version 330 core\nout vec4 FragColor;\n";
    // For i = 0 the loop adds "out vec3 passedValue0;" and "in vec4 passedValue0;", an assignment
    // from aPos and the term " + passedValue0". Every value is thus written and read, so none is
    // dropped as unused. Twelve vec4 make 48 components, below the 60 that GL 3.3 guarantees, so
    // the types are what fails.
    std::string writes, sum;
    for (int i = 0; i < 12; ++i) {
        std::string name = "passedValue" + std::to_string(i);
        vertex += "out vec3 " + name + ";\n";
        fragment += "in vec4 " + name + ";\n";
        writes += "    " + name + " = aPos;\n";
        sum += " + " + name;
    }
    vertex += "void main() {\n    gl_Position = vec4(aPos, 1.0);\n" + writes + "}\n";
    fragment += "void main() { FragColor = vec4(0.0)" + sum + "; }\n";
    return {vertex, fragment};
}

TEST_F(ShaderTest, LongLinkLogIsCutTo511Characters)
{
    auto [vertex, fragment] = stagesThatDisagreeOften();
    std::string log = driverLinkLog(vertex, fragment);
    ASSERT_GT(log.size(), 511u) << log;
    // The whole output is compared, which also shows that both stages compiled without a message.
    EXPECT_EQ(build(vertex, fragment), linkFailed + log.substr(0, 511) + "\n");
}

// Mesa always explains a failure, so the empty logs are made here: the
// loader's two log entry points still ask the driver, then blank the text.
PFNGLGETSHADERINFOLOGPROC driverShaderLog;
// At namespace scope because the replacements are plain functions, which cannot capture the saved
// pointers.
PFNGLGETPROGRAMINFOLOGPROC driverProgramLog;

// GLAD_API_PTR gives it the calling convention of the loader's pointer type, which it must match
// to be assigned there.
void GLAD_API_PTR blankShaderLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log)
{
    driverShaderLog(shader, size, length, log);
    // Only the text is blanked; a length the driver reported stays as it was.
    log[0] = '\0';
}

void GLAD_API_PTR blankProgramLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log)
{
    driverProgramLog(program, size, length, log);
    log[0] = '\0';
}

TEST_F(ShaderTest, EmptyLogGivesAnEmptyLine)
{
    driverShaderLog = glad_glGetShaderInfoLog;
    driverProgramLog = glad_glGetProgramInfoLog;
    // glad's GL names are macros for these global pointers, so the class's own calls are
    // redirected too. Between here and the restoring, driverCompileLog and driverLinkLog would
    // return empty logs as well.
    glad_glGetShaderInfoLog = blankShaderLog;
    glad_glGetProgramInfoLog = blankProgramLog;
    std::string output = build(brokenVertex, goodFragment);
    // Put back before anything is compared, so a failed expectation cannot leave the blanking
    // functions in place.
    glad_glGetShaderInfoLog = driverShaderLog;
    glad_glGetProgramInfoLog = driverProgramLog;

    EXPECT_EQ(output, vertexFailed + "\n" + linkFailed + "\n");
}

}  // namespace
