/* A plain C host: enlarges a 3 x 3 gray image through the installed library and checks it. */
#include <stdio.h>
#include <string.h>

#include <qelscale.h>

/* Returns 0 only when the call succeeds and the result matches byte for byte. */
int main(void)
{
    /* Six samples per row are padded with two zeros to 8 bytes, and 6 rows make 48. Between source
       pixels the values are averages, such as (10 + 20 + 40 + 50) / 4 = 30 at (1, 1), while the
       last column and row are only repeated. */
    static const uint8_t want[48] = {
        10, 15, 20, 25, 30, 30, 0, 0, 25, 30, 35, 40, 30, 30, 0, 0,
        40, 45, 50, 55, 60, 60, 0, 0, 55, 60, 65, 70, 60, 60, 0, 0,
        70, 70, 80, 80, 90, 90, 0, 0, 70, 70, 80, 80, 90, 90, 0, 0,
    };
    uint8_t pixels[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    image_desc src;
    image_desc dst;
    scale_request req;
    int ok;

    memset(&src, 0, sizeof src);
    memset(&dst, 0, sizeof dst);
    src.data = pixels;
    src.bits_per_pixel = 8;
    src.line_bytes = 3;
    /* Edges are inclusive: 0 to 2 spans three pixels. */
    src.right = 2;
    src.bottom = 2;
    req.scale_code = QEL_SCALE_DOUBLE;
    req.scale_extra = 0;

    if (Qel_gray_scale(&src, &req, &dst, NULL) != QEL_OK) {
        fprintf(stderr, "Qel_gray_scale failed\n");
        return 1;
    }
    ok = dst.image_bytes == 48 && memcmp(dst.data, want, sizeof want) == 0;
    Qel_gray_scale_free(NULL, NULL, &dst, NULL);
    if (!ok) {
        fprintf(stderr, "unexpected result\n");
        return 1;
    }
    return 0;
}
