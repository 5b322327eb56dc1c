// SPDX-License-Identifier: MIT
// A scratch folder of a test's own, removed with all it holds when the test
// is done.
#ifndef KOVRA_TESTS_SUPPORT_SCRATCH_DIR_H
#define KOVRA_TESTS_SUPPORT_SCRATCH_DIR_H

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kovra::test_support {

// A new, empty folder under the system's temporary folder, claimed by
// creating it: CTest runs tests side by side in processes that may share
// addresses and clocks, so no name made from those will do. Removed with
// everything in it on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "kovra-test") {
        std::random_device random;
        std::filesystem::path dir;
        do {
            dir =
                std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(dir));
        path_ = dir.string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the folder.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kovra::test_support

#endif
