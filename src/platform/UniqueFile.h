// An open C file that closes itself, so no path out of a function can leave it open.
#pragma once

#include <cstdio>
#include <memory>

namespace Kestrion::Tamsel {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file now and tells whether what was written reached it; no file is a success.
inline bool CloseFile(UniqueFile& file) {
    std::FILE* open = file.release();
    return open == nullptr || std::fclose(open) == 0;
}

}  // namespace Kestrion::Tamsel
