#ifndef BRAMBLEVIEW_TESTS_TEMP_DIR_H
#define BRAMBLEVIEW_TESTS_TEMP_DIR_H

#include <filesystem>
#include <string>

// A scratch directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes a file below the directory, making its parents; returns its full path.
    std::string write(const std::string& relativePath, const std::string& content) const;
    std::string read(const std::string& relativePath) const;

private:
    std::filesystem::path path_;
};

#endif
