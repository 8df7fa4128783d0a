#include "png_image.h"

#include <png.h>

Image readPng(const std::string& path)
{
    Image image;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return image;
    png.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&png);
        return image;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.reserve(bytes.size() / 3);
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        image.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return image;
}

Image crop(const Image& image, int left, int top, int width, int height)
{
    Image part;
    part.width = width;
    part.height = height;
    part.pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            part.pixels.push_back(image.at(x, y));
    return part;
}
