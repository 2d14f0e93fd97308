// JPEG fixtures for the tool's tests, through libjpeg's memory source and destination.
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <csetjmp>

namespace fixture {

namespace {

// mgr has to stay the first member: libjpeg hands back a pointer to it, and on_error casts that
// pointer to the whole struct to reach jump and message.
struct errors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

// libjpeg requires error_exit not to return. The text is formatted first, then the jump lands in
// the setjmp of compress() or decompress(), which return false to a caller that still holds the
// message.
[[noreturn]] void on_error(j_common_ptr c)
{
    auto* e = reinterpret_cast<errors*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Plain records only between setjmp and longjmp.
bool compress(jpeg_compress_struct& c, errors& e, const jpeg_data& d,
              const std::vector<jpeg_scan_info>& script, unsigned char** out, unsigned long* size)
{
    // Set before the first libjpeg call, since even creating the object can report an error;
    // jumping without a live setjmp is undefined.
    if (setjmp(e.jump))
        return false;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = static_cast<JDIMENSION>(d.width);
    c.image_height = static_cast<JDIMENSION>(d.height);
    c.input_components = d.components;
    c.in_color_space = d.components == 1 ? JCS_GRAYSCALE : d.components == 3 ? JCS_RGB : JCS_CMYK;
    // Needs in_color_space, and sets quality, sampling and scan defaults itself, so the overrides
    // below must follow it. For RGB input it chooses YCbCr with a 2 x 2 first component, hence the
    // explicit factors for each component.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, d.quality, TRUE);
    for (int k = 0; k < c.num_components; ++k) {
        c.comp_info[k].h_samp_factor = k == 0 ? d.h_samp : 1;
        c.comp_info[k].v_samp_factor = k == 0 ? d.v_samp : 1;
    }
    // A script given by the caller wins over the progressive flag. libjpeg keeps the pointer only,
    // so the vector belongs to encode_jpeg and outlives this call.
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    } else if (d.progressive) {
        jpeg_simple_progression(&c);
    }
    c.restart_interval = static_cast<unsigned>(d.restart_interval);
    c.write_JFIF_header = d.jfif ? TRUE : FALSE;
    c.density_unit = static_cast<UINT8>(d.density_unit);
    c.X_density = static_cast<UINT16>(d.x_density);
    c.Y_density = static_cast<UINT16>(d.y_density);
    jpeg_start_compress(&c, TRUE);
    // Extra markers are accepted only between jpeg_start_compress, which has written SOI and any
    // JFIF segment, and the first scanline.
    for (const auto& m : d.markers)
        jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
    const size_t row_bytes = static_cast<size_t>(d.width) * static_cast<size_t>(d.components);
    // libjpeg advances next_scanline, which also picks the row: 5 RGB pixels make 15 bytes, so row
    // 2 starts at sample 30.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(d.samples.data() + row_bytes * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

bool decompress(jpeg_decompress_struct& c, errors& e, const bytes& file, jpeg_data& d,
                bool* all_full)
{
    if (setjmp(e.jump))
        return false;
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    // Must precede jpeg_read_header, which otherwise skips these segments; the limit of 0xFFFF
    // keeps even the longest one whole.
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
    // Replaces the default chosen by jpeg_read_header, so it sits between that call and
    // jpeg_start_decompress. libjpeg has no CMYK to RGB conversion, so a four-component file ends
    // in on_error.
    c.out_color_space = c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&c);
    // The output dimensions are final once jpeg_start_decompress has run.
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

bytes encode_jpeg(const jpeg_data& d)
{
    // Zeroed so that jpeg_destroy_compress finds a null memory manager, and does nothing, if
    // creation failed early.
    jpeg_compress_struct c{};
    errors e;
    c.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = on_error;
    // libjpeg reads the script until the compression ends.
    std::vector<jpeg_scan_info> script;
    for (const jpeg_scan& s : d.scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(s.components.size());
        // The full count goes into comps_in_scan while the copy stops at the array's end, so
        // libjpeg itself rejects a scan with too many components.
        for (size_t k = 0; k < s.components.size() && k < MAX_COMPS_IN_SCAN; ++k)
            info.component_index[k] = s.components[k];
        info.Ss = s.ss;
        info.Se = s.se;
        info.Ah = s.ah;
        info.Al = s.al;
        script.push_back(info);
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(c, e, d, script, &out, &size);
    jpeg_destroy_compress(&c);
    bytes file;
    if (ok)
        file.assign(out, out + size);
    std::free(out);
    return file;
}

// On failure problem gets libjpeg's message and jpeg may be partly filled, as fields are stored
// while decoding proceeds; on success problem is left untouched.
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

std::vector<size_t> scan_offsets(const bytes& file)
{
    std::vector<size_t> offsets;
    size_t i = 2;  // after SOI
    // Four bytes cover a marker and its length field. An EOI that ends the file leaves two, so the
    // walk stops here as well.
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const int marker = file[i + 1];
        if (marker == 0xD9)
            break;  // EOI
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker: a segment at
        // 20 with length bytes 00 43 (67) ends at 20 + 2 + 67 = 89.
        const size_t length = size_t{file[i + 2]} << 8 | file[i + 3];
        const size_t after = i + 2 + length;
        if (marker != 0xDA) {
            i = after;
            continue;
        }
        offsets.push_back(i);
        // The entropy-coded data runs to the next marker that is neither a stuffed zero nor
        // a restart marker.
        i = after;
        // FF 00 and FF D0 to FF D7 are passed over. FF FF stops the walk, and the outer loop then
        // steps over the fill byte.
        while (i + 1 < file.size() &&
               !(file[i] == 0xFF && file[i + 1] != 0 && (file[i + 1] < 0xD0 || file[i + 1] > 0xD7)))
            ++i;
    }
    return offsets;
}

// Returns an empty vector for a file with fewer than two scans, or when fewer scans are asked for
// than it has; asking for the same number gives an unchanged copy.
bytes with_last_scan_repeated(const bytes& file, int scans)
{
    const std::vector<size_t> offsets = scan_offsets(file);
    if (offsets.size() < 2 || file.size() < 2 || scans < static_cast<int>(offsets.size()))
        return {};
    // From the last scan's header: the tables before it stay in force for its copies.
    const size_t begin = offsets.back();
    // Relies on EOI being the file's last two bytes, as in encode_jpeg's output.
    const size_t end = file.size() - 2;  // before EOI
    bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(end));
    // Counting starts at the scans already present: with 3 in the file and 5 wanted, k takes 3 and
    // 4, adding two copies.
    for (int k = static_cast<int>(offsets.size()); k < scans; ++k)
        out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(begin),
                   file.begin() + static_cast<ptrdiff_t>(end));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace fixture
