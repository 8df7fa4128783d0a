#ifndef BRAMBLEVIEW_TESTS_PNG_IMAGE_H
#define BRAMBLEVIEW_TESTS_PNG_IMAGE_H

#include <string>

#include "image.h"

// The pixels of a PNG file; empty when it cannot be read.
Image readPng(const std::string& path);

// The part of an image from (left, top), width x height pixels.
Image crop(const Image& image, int left, int top, int width, int height);

#endif
