// The lines the program prints about its shaders, as the tests expect them.
#ifndef BRAMBLEVIEW_TESTS_SHADER_MESSAGES_H
#define BRAMBLEVIEW_TESTS_SHADER_MESSAGES_H

#include <string>
#include <vector>

inline const std::string readFailure = "ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ:";

// The stream library's own words for a file that cannot be opened.
std::string streamFailureText();

// One diagnostic of the shader builder, split from the program's output.
struct ShaderMessage {
    std::string kind;  // "READ", "VERTEX", "FRAGMENT" or "PROGRAM"
    std::string text;  // the read failure's description, or the GL log
};

// Splits standard output into the builder's messages. Each one must stand
// exactly as the program prints it: the read failure on one line, a
// compile or link failure as its header line, the log and a newline.
// Anything else makes *error say where the output went wrong.
std::vector<ShaderMessage> parseShaderMessages(const std::string& output, std::string* error);

#endif
