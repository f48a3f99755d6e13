/*
 * Creates a uniquely named directory under the system's temporary folder and ties its lifetime to
 * the object, so a test's files go away when it leaves scope.
 */
#pragma once
// A fresh private folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kx {

class TestFolder {
  public:
    TestFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kx-host-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // mkdtemp has replaced the X's inside the string itself, so the pattern now holds the real
        // path.
        path_ = pattern;
    }
    ~TestFolder() {
        std::error_code ec;
        // The error-code overloads keep the destructor from throwing. Owner rights on the folder
        // come first, since remove_all could not empty it without them.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kx
