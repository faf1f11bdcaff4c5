// A file system of a few kilobytes, mounted for one test (a tmpfs on Linux, which needs the right
// to mount), where a recording runs out of space the way it does on a full disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace talve_test {

class TinyDisk {
public:
    TinyDisk(const std::string& name, size_t bytes);
    ~TinyDisk();
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    // Whether the disk is there; when not, why (for the skip message).
    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return whyNot_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace talve_test
