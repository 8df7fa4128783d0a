// Pictures read from and written to PNG files.
#ifndef BRAMBLEVIEW_TESTS_PNG_IMAGE_H
#define BRAMBLEVIEW_TESTS_PNG_IMAGE_H

#include <string>

#include "image.h"

// The pixels of a PNG file; empty when it cannot be read.
Image readPng(const std::string& path);

// Saves an image as a PNG file; false when it cannot.
bool writePng(const std::string& path, const Image& image);

#endif
