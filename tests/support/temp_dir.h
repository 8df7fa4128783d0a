// Scratch and runtime directories, removed with the test.
#ifndef BRAMBLEVIEW_TESTS_TEMP_DIR_H
#define BRAMBLEVIEW_TESTS_TEMP_DIR_H

#include <filesystem>
#include <string>

// A scratch directory of mode 0700, removed with everything in it at the
// end of the test; below TMPDIR unless another base is given.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes a file below the directory, making its parents; returns its full path.
    std::string write(const std::string& relativePath, const std::string& content) const;
    std::string read(const std::string& relativePath) const;

    // Writes a file anywhere, making its parents; throws where it cannot.
    static void writeFile(const std::filesystem::path& path, const std::string& content);

private:
    std::filesystem::path path_;
};

// A runtime directory for a desktop session's sockets, like /run/user/UID.
// A Unix socket's path holds at most 107 bytes, so it lies below TMPDIR
// only while that leaves room for a socket's name, and below /tmp
// otherwise; it throws, saying why, when neither can be had.
class RuntimeDir : public TempDir {
public:
    RuntimeDir();

    // Room left for the names of the sockets in it.
    static constexpr size_t socketNameRoom = 32;
};

#endif
