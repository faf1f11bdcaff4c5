#include "support/TinyDisk.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace talve_test {

TinyDisk::TinyDisk(const std::string& name, size_t bytes) {
#ifdef __linux__
    path_ = std::filesystem::temp_directory_path() / ("talve-" + name + "-" + std::to_string(getpid()));
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        whyNot_ = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + ")";
        std::filesystem::remove(path_, ignored);
    }
#else
    (void)name;
    (void)bytes;
    whyNot_ = "a small file system is mounted on Linux only";
#endif
}

TinyDisk::~TinyDisk() {
#ifdef __linux__
    if (!mounted_) return;
    // Lazily: a file a failed test still holds open must not keep the mount for ever.
    ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
#endif
}

}  // namespace talve_test
