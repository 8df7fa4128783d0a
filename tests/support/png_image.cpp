// Pictures read from and written to PNG files.
#include "png_image.h"

#include <png.h>

Image readPng(const std::string& path)
{
    Image image;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return image;
    // Read with alpha and then drop it: read without, libpng would blend
    // each pixel over black by its alpha, and a window whose buffer has no
    // alpha (XRGB) may be captured with alpha 0.
    png.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&png);
        return image;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.reserve(bytes.size() / 4);
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        image.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return image;
}

bool writePng(const std::string& path, const Image& image)
{
    std::vector<png_byte> bytes;
    bytes.reserve(image.pixels.size() * 3);
    for (const Rgb& pixel : image.pixels)
        bytes.insert(bytes.end(), {static_cast<png_byte>(pixel.r), static_cast<png_byte>(pixel.g),
                                   static_cast<png_byte>(pixel.b)});
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}
