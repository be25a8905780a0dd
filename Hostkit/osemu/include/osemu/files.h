#pragma once
// Files that are never left half-written: a new version goes to "<file>.temp" first, the old
// one is kept as "<file>.bak", and readers fall back to the ".bak" when the file itself is bad.

#include <filesystem>
#include <fstream>

namespace osemu {

// The file itself, or its ".bak" copy when the file cannot be opened.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode);
// Only the ".bak" copy.
std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode);
// "<path>.temp", opened for writing; finalize_output_file_with_backup puts it in place.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode);
// Keeps the current file as ".bak", then replaces it with the ".temp" file. False when either
// step fails; the ".temp" then stays where it is.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

}  // namespace osemu
