// The lines the program prints about its shaders, as the tests expect them.
#include "shader_messages.h"

#include <fstream>

namespace {

// Cuts the program's output at four fixed header texts. nextHeader() finds the nearest one, and
// parseShaderMessages() takes what lies between it and the following one as the message's body.
// streamFailureText() stands apart: it provokes a failed open to get the library's wording.
struct Header {
    const char* kind;
    const char* text;
};

const Header headers[] = {
    {"READ", "ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ:"},
    {"VERTEX", "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n"},
    {"FRAGMENT", "ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n"},
    {"PROGRAM", "ERROR::SHADER::PROGRAM::LINKING_FAILED\n"},
};

// The first header at or after from; its position, or npos.
size_t nextHeader(const std::string& output, size_t from, const Header** found)
{
    // npos is the largest size_t, so a header that is absent never wins; with none left, *found
    // stays untouched.
    size_t best = std::string::npos;
    for (const Header& header : headers) {
        size_t at = output.find(header.text, from);
        if (at < best) {
            best = at;
            *found = &header;
        }
    }
    return best;
}

}  // namespace

std::vector<ShaderMessage> parseShaderMessages(const std::string& output, std::string* error)
{
    std::vector<ShaderMessage> messages;
    error->clear();
    const Header* header = nullptr;
    size_t at = nextHeader(output, 0, &header);
    // Empty output is valid and gives no messages; otherwise npos fails here too, as it is not 0.
    if (!output.empty() && at != 0) {
        *error = "output does not start with a shader message: " + output.substr(0, 200);
        return messages;
    }
    while (at != std::string::npos) {
        size_t bodyStart = at + std::string(header->text).size();
        const Header* next = nullptr;
        size_t end = nextHeader(output, bodyStart, &next);
        std::string body = output.substr(bodyStart, end == std::string::npos ? std::string::npos : end - bodyStart);
        if (body.empty() || body.back() != '\n') {
            *error = std::string(header->kind) + " message does not end with a newline";
            return messages;
        }
        // Drops one newline only: a log "bad\n\n" is kept as "bad\n".
        body.pop_back();
        if (std::string(header->kind) == "READ" && body.find('\n') != std::string::npos) {
            *error = "read failure spans more than one line: " + body;
            return messages;
        }
        messages.push_back({header->kind, body});
        header = next;
        at = end;
    }
    return messages;
}

std::string streamFailureText()
{
    std::ifstream missing;
    // Set before open(), which then throws instead of just setting failbit.
    missing.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    try {
        missing.open("/nonexistent/brambleview");
    } catch (const std::ifstream::failure& e) {
        return e.what();
    }
    return "";
}
