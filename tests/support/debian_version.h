// Debian's versions: a package's, compared as dpkg compares them, and the
// release of the system the tests run on.
#ifndef BRAMBLEVIEW_TESTS_DEBIAN_VERSION_H
#define BRAMBLEVIEW_TESTS_DEBIAN_VERSION_H

#include <string>

// A package's version as Debian numbers it ("4:6.3.6-1"), compared with
// another upstream version ("6.10", "50~beta") by dpkg --compare-versions.
// Its epoch orders the package's own releases, so it is left out.
class Version {
public:
    explicit Version(const std::string& text = "") : text_(text) {}
    const std::string& text() const { return text_; }
    // Never for a version that is not known (empty).
    bool atLeast(const std::string& other) const;

private:
    std::string text_;
};

// The installed version of a Debian package; empty when it is not installed.
Version installedVersion(const std::string& package);

// The Debian release the tests run on, by number (12, 13); testing and
// unstable, which have none yet, and other systems count as the newest.
int debianRelease();

#endif
