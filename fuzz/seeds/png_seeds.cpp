// PNG seeds for the png reader's fuzz target.
#include "seeds.h"

namespace seeds {

void make_png_seeds(const std::filesystem::path& dir)
{
    (void)dir;  // filled in with the reader's variants
}

}  // namespace seeds
