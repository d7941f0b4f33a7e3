#pragma once
// Helpers shared by the decoder tests.

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioFiles.h"
#include "audio/Decoder.h"

namespace bvx::test::audio {

// Prints a type's name in parameterised test names.
inline std::string typeTestName(const ::testing::TestParamInfo<AudioType>& info) {
  std::string name = typeName(info.param).toStdString();
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// Opens a file, failing the test when it does not open.
inline std::unique_ptr<bvx::audio::Decoder> openOrFail(const QString& path) {
  int error = -100;
  auto decoder = bvx::audio::Decoder::open(path, &error);
  EXPECT_TRUE(decoder) << path.toStdString() << " error " << error;
  return decoder;
}

// Reads from the current position to the end (in blocks of `block` frames).
inline std::vector<std::int16_t> readToEnd(bvx::audio::Decoder& decoder, int block = 4096) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> buffer(static_cast<size_t>(block * decoder.channels()));
  for (;;) {
    const int frames = decoder.readFrames(buffer.data(), block);
    if (frames <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + frames * decoder.channels());
  }
  return all;
}

// The file of a type, failing the test when it cannot be made.
inline QString fileOrFail(AudioType type, const Signal& signal) {
  QString error;
  const QString path = audioFile(type, signal, &error);
  EXPECT_FALSE(path.isEmpty()) << typeName(type).toStdString() << ": " << error.toStdString();
  return path;
}

// Index of the first differing sample, or -1 when `a` matches `b` over `count` samples
// (within `tolerance`).
inline std::int64_t firstDifference(const std::int16_t* a, const std::int16_t* b, std::int64_t count,
                                    int tolerance = 0) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > tolerance) return i;
  }
  return -1;
}

}  // namespace bvx::test::audio
