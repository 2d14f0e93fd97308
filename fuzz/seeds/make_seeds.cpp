// Writes the seed corpora of the file-reader fuzz targets: make_seeds DIR makes DIR/png,
// DIR/tiff, DIR/jpeg and DIR/bmp, each emptied first.
#include "seeds.h"

#include <cstdio>
#include <fstream>

namespace seeds {

// Runs each format's generator in turn on a freshly emptied subdirectory of the given root, and
// turns an exception from any of them into a message and exit status 1. Errors travel by exception
// only, which is why put throws when the stream has failed.
void put(const std::filesystem::path& dir, const std::string& name, const bytes& data)
{
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::filesystem::filesystem_error("cannot write", dir / name, std::error_code());
}

}  // namespace seeds

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path&);
    } formats[] = {
        {"png", seeds::make_png_seeds},
        {"tiff", seeds::make_tiff_seeds},
        {"jpeg", seeds::make_jpeg_seeds},
        {"bmp", seeds::make_bmp_seeds},
    };
    try {
        for (const auto& f : formats) {
            const std::filesystem::path dir = root / f.name;
            // A missing directory is no error here, so a first run works; clearing it keeps seeds
            // that were since renamed or dropped out of the corpus.
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            f.make(dir);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
