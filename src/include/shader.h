#ifndef SHADER_H
#define SHADER_H

#include <glad/gl.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// One GL program built from a vertex and a fragment source file.
// Every read, compile or link problem is printed to standard output and
// construction carries on, so ID always names a program, linked or not.
class Shader {
public:
    unsigned int ID;

    Shader(const char* vertexPath, const char* fragmentPath)
    {
        // read both sources; either both texts arrive or neither does
        std::string vertexCode;
        std::string fragmentCode;
        std::ifstream vShaderFile;
        std::ifstream fShaderFile;
        vShaderFile.exceptions(std::ifstream::failbit | std::ifstream::badbit);
        fShaderFile.exceptions(std::ifstream::failbit | std::ifstream::badbit);
        try {
            vShaderFile.open(vertexPath);
            fShaderFile.open(fragmentPath);
            std::stringstream vShaderStream, fShaderStream;
            vShaderStream << vShaderFile.rdbuf();
            fShaderStream << fShaderFile.rdbuf();
            // A read error during the copy only marks the string stream, so a
            // directory would pass for an empty file; asking the file for one
            // more character raises such an error here instead.
            vShaderFile.peek();
            fShaderFile.peek();
            vShaderFile.close();
            fShaderFile.close();
            vertexCode = vShaderStream.str();
            fragmentCode = fShaderStream.str();
        } catch (const std::ifstream::failure& e) {
            // flushed at once, so the message is seen while the window is open
            std::cout << "ERROR::SHADER::FILE_NOT_SUCCESFULLY_READ:" << e.what() << std::endl;
        }
        const char* vShaderCode = vertexCode.c_str();
        const char* fShaderCode = fragmentCode.c_str();

        // one status and one log buffer serve all three checks
        int success;
        char infoLog[512];

        auto compileStage = [&](GLenum type, const char* code, const char* stageName) {
            unsigned int shader = glCreateShader(type);
            glShaderSource(shader, 1, &code, nullptr);
            glCompileShader(shader);
            glGetShaderiv(shader, GL_COMPILE_STATUS, &success);
            if (!success) {
                glGetShaderInfoLog(shader, 512, nullptr, infoLog);
                std::cout << "ERROR::SHADER::" << stageName << "::COMPILATION_FAILED\n"
                          << infoLog << std::endl;
            }
            return shader;
        };
        unsigned int vertex = compileStage(GL_VERTEX_SHADER, vShaderCode, "VERTEX");
        unsigned int fragment = compileStage(GL_FRAGMENT_SHADER, fShaderCode, "FRAGMENT");

        // link, whatever the stages did
        ID = glCreateProgram();
        glAttachShader(ID, vertex);
        glAttachShader(ID, fragment);
        glLinkProgram(ID);
        glGetProgramiv(ID, GL_LINK_STATUS, &success);
        if (!success) {
            glGetProgramInfoLog(ID, 512, nullptr, infoLog);
            std::cout << "ERROR::SHADER::PROGRAM::LINKING_FAILED\n" << infoLog << std::endl;
        }

        // the program keeps the attached stages alive
        glDeleteShader(vertex);
        glDeleteShader(fragment);
    }

    void use()
    {
        glUseProgram(ID);
    }

    // The setters write to the current program: call use() first.
    void setBool(const std::string& name, bool value) const
    {
        glUniform1i(glGetUniformLocation(ID, name.c_str()), static_cast<int>(value));
    }

    void setInt(const std::string& name, int value) const
    {
        glUniform1i(glGetUniformLocation(ID, name.c_str()), value);
    }

    void setFloat(const std::string& name, float value) const
    {
        glUniform1f(glGetUniformLocation(ID, name.c_str()), value);
    }
};

#endif
