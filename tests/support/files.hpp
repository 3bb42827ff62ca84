// Files for tests: a fresh temporary directory that goes with everything in
// it when the test ends, and a file read or written whole, byte for byte.
#pragma once

#include <filesystem>
#include <string>

namespace kv::testing {

// A new directory under /tmp, its name `prefix` and six random characters,
// removed with its contents by the destructor. Throws std::runtime_error
// when none can be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "kvtest.");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of the file `name` in the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole of a file ("" when there is none).
std::string read_file(const std::filesystem::path& path);

// Replaces the file's contents with `bytes` (creating it).
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kv::testing
