// TempDir: a temporary application folder for one test, removed at its end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zn::test {

class TempDir {
  public:
    // Each test gets its own folder under the system temp folder, named "zn-test-" followed by two
    // random_device draws written out back to back. create_directories throws if the folder cannot
    // be made, so a test never runs without one.
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("zn-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are restored first so that a test which made the folder read-only
        // still has it removed. The error_code overloads keep the destructor from throwing, and
        // any failure is left behind silently.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Creates any missing parent folders of rel, then replaces the file's whole content in binary
    // mode.
    void Write(const std::string& rel, const std::string& content) const {
        const auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // A file that is missing or unreadable gives an empty string, not an error.
    std::string Read(const std::string& rel) const {
        std::ifstream in(path_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path path_;
};

}  // namespace zn::test
