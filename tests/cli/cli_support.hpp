// Helpers shared by the command-line tests: reading a file whole, quoting for the shell, and what a
// run of qfx printed and returned.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qfx_cli_test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `arg` in single quotes for /bin/sh.
inline std::string quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace qfx_cli_test
