/* A host of Qelscale.dll: enlarges a 3 x 3 gray image and prints the 6 x 6 result. Built with
 * the lines in README.txt, against the import library; run it with bin\Qelscale.dll beside it
 * or on PATH. */
#include <stdio.h>

#include <qelscale.h>

int main(void)
{
    static const uint8_t pixels[3][4] = {
        {10, 20, 30, 0},            /* rows 4 bytes apart; the 4th byte is not read */
        {50, 60, 70, 0},
        {90, 100, 110, 0},
    };
    image_desc src = {0}, dst = {0};
    scale_request req = {QEL_SCALE_DOUBLE, 0};
    int32_t rc, x, y;

    src.data = (uint8_t*)pixels;    /* only read */
    src.bits_per_pixel = 8;         /* 24 for color, with Qel_color_scale */
    src.line_bytes = 4;
    src.right = 2;                  /* the region, both corners included */
    src.bottom = 2;

    rc = Qel_gray_scale(&src, &req, &dst, NULL);
    if (rc != QEL_OK) {
        fprintf(stderr, "Qel_gray_scale: %d\n", (int)rc);
        return 1;
    }
    for (y = 0; y < dst.height; ++y) {
        for (x = 0; x < dst.width; ++x)
            printf(" %3d", dst.data[y * dst.line_bytes + x]);
        printf("\n");
    }
    Qel_gray_scale_free(NULL, NULL, &dst, NULL);  /* never the host's free() */
    return 0;
}
