// File access for the qfx host. Outputs are written to a temporary file in the target folder and
// renamed over the target, so a failure never leaves a half-written file or damages an existing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qfx_cli {

// Reads a whole regular file of at most `max_bytes`. Empty string on success, else the reason
// (for example "No such file or directory", "is a directory").
std::string read_file(const std::filesystem::path& path, uint64_t max_bytes, std::vector<uint8_t>& out);

// Writes `bytes` to `path` through a temporary sibling and rename. Empty string on success; on failure
// the temporary is removed and `path` is as it was. A symbolic link is written through to its file;
// an existing file keeps its permissions; anything but a regular file (device, FIFO) is refused.
std::string write_file_atomic(const std::filesystem::path& path, const uint8_t* bytes, size_t size);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written before the process ends.
void remove_temporaries_on_signals();

// The process umask, read once; call it before starting threads that write files.
unsigned process_umask();

// True when a and b name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qfx_cli
