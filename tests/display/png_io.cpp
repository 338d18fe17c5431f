// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/display/png_io.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace echolad::testing {

bool WritePng(const std::string& path, const BitmapView& view) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(view.width),
                 static_cast<png_uint_32>(view.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(view.width) * 3);
    for (int32_t y = 0; y < view.height; ++y) {
        const uint32_t* src = view.Row(y);
        for (int32_t x = 0; x < view.width; ++x) {
            row[3 * x] = RedOf(src[x]);
            row[3 * x + 1] = GreenOf(src[x]);
            row[3 * x + 2] = BlueOf(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool ReadPng(const std::string& path, Bitmap& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const auto w = static_cast<int32_t>(png_get_image_width(png, info));
    const auto h = static_cast<int32_t>(png_get_image_height(png, info));
    const size_t channels = png_get_channels(png, info);
    out.SetSize(w, h);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int32_t y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        uint32_t* dst = out.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            const png_byte* p = &row[x * channels];
            dst[x] = channels >= 3 ? Rgb(p[0], p[1], p[2]) : Rgb(p[0], p[0], p[0]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

}  // namespace echolad::testing
