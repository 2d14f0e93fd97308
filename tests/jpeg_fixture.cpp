// JPEG fixtures for the tool's tests, through libjpeg's memory source and destination.
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <csetjmp>

namespace fixture {

namespace {

// What a failed libjpeg call needs to get back to its caller. mgr must stay the first member,
// because on_error casts the library's error pointer to this type.
struct errors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

// Replaces libjpeg's default handler, which ends the process. error_exit must not return, so this
// formats the text while the codec object still exists and jumps to the setjmp in compress or
// decompress.
[[noreturn]] void on_error(j_common_ptr c)
{
    auto* e = reinterpret_cast<errors*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Plain records only between setjmp and longjmp.
bool compress(jpeg_compress_struct& c, errors& e, const jpeg_data& d, unsigned char** out,
              unsigned long* size)
{
    // Set before the create call, since that can fail too. A later failure arrives here with a
    // nonzero value and becomes false.
    if (setjmp(e.jump))
        return false;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = static_cast<JDIMENSION>(d.width);
    c.image_height = static_cast<JDIMENSION>(d.height);
    c.input_components = d.components;
    c.in_color_space = d.components == 1 ? JCS_GRAYSCALE : d.components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults depend on in_color_space and also set the component count and the sampling
    // factors, so the color space comes first and every override below comes after. With h_samp
    // and v_samp at 2, the first component keeps four samples for each one of the others.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, d.quality, TRUE);
    for (int k = 0; k < c.num_components; ++k) {
        c.comp_info[k].h_samp_factor = k == 0 ? d.h_samp : 1;
        c.comp_info[k].v_samp_factor = k == 0 ? d.v_samp : 1;
    }
    if (d.progressive)
        jpeg_simple_progression(&c);
    c.write_JFIF_header = d.jfif ? TRUE : FALSE;
    c.density_unit = static_cast<UINT8>(d.density_unit);
    c.X_density = static_cast<UINT16>(d.x_density);
    c.Y_density = static_cast<UINT16>(d.y_density);
    jpeg_start_compress(&c, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    for (const auto& m : d.markers)
        jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
    const size_t row_bytes = static_cast<size_t>(d.width) * static_cast<size_t>(d.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(d.samples.data() + row_bytes * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

// Returns false on a fatal libjpeg error, with d possibly filled only in part.
bool decompress(jpeg_decompress_struct& c, errors& e, const bytes& file, jpeg_data& d,
                bool* all_full)
{
    if (setjmp(e.jump))
        return false;
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    // Requested before the header is read, because libjpeg otherwise skips these segments as it
    // parses. The limit exceeds what one segment can hold, so none is cut short.
    jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    d.width = static_cast<int>(c.image_width);
    d.height = static_cast<int>(c.image_height);
    d.components = c.num_components;
    d.progressive = c.progressive_mode != 0;
    d.h_samp = c.comp_info[0].h_samp_factor;
    d.v_samp = c.comp_info[0].v_samp_factor;
    if (all_full != nullptr) {
        *all_full = true;
        for (int k = 0; k < c.num_components; ++k)
            *all_full = *all_full && c.comp_info[k].h_samp_factor == 1 &&
                        c.comp_info[k].v_samp_factor == 1;
    }
    d.jfif = c.saw_JFIF_marker != 0;
    d.density_unit = c.density_unit;
    d.x_density = c.X_density;
    d.y_density = c.Y_density;
    d.markers.clear();
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next)
        d.markers.push_back({m->marker, {m->data, m->data + m->data_length}});
    // The output color space has to be chosen after the header sets its default and before
    // decompression starts, which then fixes output_width and output_components.
    c.out_color_space = c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&c);
    const size_t row_bytes = size_t{c.output_width} * static_cast<size_t>(c.output_components);
    d.samples.assign(row_bytes * c.output_height, 0);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.samples.data() + row_bytes * c.output_scanline;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    return true;
}

}  // namespace

// Returns an empty vector on failure. The codec object is destroyed here, on both paths, because
// the jump leaves compress early.
bytes encode_jpeg(const jpeg_data& d)
{
    jpeg_compress_struct c{};
    errors e;
    c.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = on_error;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(c, e, d, &out, &size);
    jpeg_destroy_compress(&c);
    bytes file;
    // libjpeg stores the final pointer and size when compression finishes, so they are read only
    // after success.
    if (ok)
        file.assign(out, out + size);
    std::free(out);
    return file;
}

// The message is copied to problem only on failure; on success problem is left as it was.
bool decode_jpeg(const bytes& file, jpeg_data& d, std::string& problem, bool* all_full)
{
    jpeg_decompress_struct c{};
    errors e;
    c.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = on_error;
    const bool ok = decompress(c, e, file, d, all_full);
    if (!ok)
        problem = e.message;
    jpeg_destroy_decompress(&c);
    return ok;
}

}  // namespace fixture
