// The seed corpora of the file-reader fuzz targets: small files of every variant each reader
// supports, made with the test suite's fixtures when the fuzz targets are built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace seeds {

using bytes = std::vector<uint8_t>;

// Writes `data` as `dir`/`name`.
void put(const std::filesystem::path& dir, const std::string& name, const bytes& data);

// Each writes one format's seeds into `dir`, which exists.
void make_png_seeds(const std::filesystem::path& dir);
void make_tiff_seeds(const std::filesystem::path& dir);
void make_jpeg_seeds(const std::filesystem::path& dir);
void make_bmp_seeds(const std::filesystem::path& dir);

}  // namespace seeds
