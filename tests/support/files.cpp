// Files for tests (see files.hpp).
#include "tests/support/files.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace kv::testing {

// Wraps mkdtemp, remove_all and binary file streams, so bytes such as CR LF pass unchanged and a
// missing file reads as empty.
TempDir::TempDir(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "XXXXXX";
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("cannot make a temporary directory " + name);
    path_ = name;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor, which would end
    // the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kv::testing
