// JPEG seeds for the jpeg reader's fuzz target.
#include "seeds.h"

namespace seeds {

void make_jpeg_seeds(const std::filesystem::path& dir)
{
    (void)dir;  // filled in with the reader's variants
}

}  // namespace seeds
