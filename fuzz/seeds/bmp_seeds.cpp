// BMP seeds for the bmp reader's fuzz target.
#include "seeds.h"

namespace seeds {

void make_bmp_seeds(const std::filesystem::path& dir)
{
    (void)dir;  // filled in with the reader's variants
}

}  // namespace seeds
