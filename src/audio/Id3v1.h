#pragma once
// The ID3v1 record at the end of a music file: 128 bytes that begin "TAG". Any thread.

#include <QString>

#include <cstddef>

#include "audio/AudioTypes.h"

namespace bvx::audio {

// Reads the record from the last 128 of `size` bytes; false when they are fewer or do not
// begin "TAG".
bool ParseId3v1(const unsigned char* bytes, std::size_t size, Id3v1Tag* tag);
// Reads the record at the end of a file (opened by its bytes); false when it has none or
// cannot be read.
bool ReadId3v1(const QString& path, Id3v1Tag* tag);

}  // namespace bvx::audio
