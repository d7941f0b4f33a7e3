// Frame headers, the Xing/LAME header and the tags around a frame stream, read from bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/decode/FrameScan.h"

using namespace bvx::audio::scan;

namespace {

TEST(FrameScan, ReadsMpegAndAdtsHeaders) {
  struct Case {
    const char* name;
    FrameKind kind;
    std::vector<unsigned char> bytes;
    bool valid;
    int frameBytes;
    int samples;
    int rate;
    int channels;
  };
  const Case cases[] = {
      {"mpeg1_layer3_128k_44100", FrameKind::Mpeg, {0xFF, 0xFB, 0x90, 0x00}, true, 417, 1152, 44100, 2},
      {"mpeg1_layer3_padded", FrameKind::Mpeg, {0xFF, 0xFB, 0x92, 0x00}, true, 418, 1152, 44100, 2},
      {"mpeg2_layer3_64k_22050_mono", FrameKind::Mpeg, {0xFF, 0xF3, 0x80, 0xC0}, true, 208, 576, 22050, 1},
      {"mpeg25_layer3_8k_8000", FrameKind::Mpeg, {0xFF, 0xE3, 0x18, 0x00}, true, 72, 576, 8000, 2},
      {"mpeg1_layer2_192k_48000", FrameKind::Mpeg, {0xFF, 0xFD, 0xA4, 0x00}, true, 576, 1152, 48000, 2},
      {"mpeg1_layer1_32k_32000", FrameKind::Mpeg, {0xFF, 0xFF, 0x18, 0x00}, true, 48, 384, 32000, 2},
      {"reserved_version", FrameKind::Mpeg, {0xFF, 0xEB, 0x90, 0x00}, false, 0, 0, 0, 0},
      {"bad_bitrate", FrameKind::Mpeg, {0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0, 0},
      {"free_format", FrameKind::Mpeg, {0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0, 0},
      {"reserved_rate", FrameKind::Mpeg, {0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0, 0},
      {"no_sync", FrameKind::Mpeg, {0xFF, 0x7B, 0x90, 0x00}, false, 0, 0, 0, 0},
      {"adts_lc_44100_stereo", FrameKind::Adts, {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, true, 371, 1024, 44100, 2},
      {"adts_two_blocks", FrameKind::Adts, {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFD}, true, 371, 2048, 44100, 2},
      {"adts_layer_not_zero", FrameKind::Adts, {0xFF, 0xF3, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, false, 0, 0, 0, 0},
      {"adts_shorter_than_header", FrameKind::Adts, {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHeader h;
    ASSERT_EQ(parseHeader(c.kind, c.bytes.data(), static_cast<int>(c.bytes.size()), &h), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(h.frameBytes, c.frameBytes);
    EXPECT_EQ(h.samples, c.samples);
    EXPECT_EQ(h.sampleRate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
  }
}

// A first frame (MPEG-1 layer III, 128 kbit/s, stereo) holding a Xing or Info header.
std::vector<unsigned char> xingFrame(const char* tag, const char* encoder, int delay, int padding) {
  std::vector<unsigned char> f(417, 0);
  const unsigned char header[] = {0xFF, 0xFB, 0x90, 0x00};
  std::memcpy(f.data(), header, 4);
  int at = 4 + 32;
  std::memcpy(f.data() + at, tag, 4);
  f[static_cast<size_t>(at + 7)] = 0x0F;  // frames, bytes, seek table, quality
  at += 8;
  f[static_cast<size_t>(at + 2)] = 0x04;  // 1234 frames
  f[static_cast<size_t>(at + 3)] = 0xD2;
  at += 4;
  f[static_cast<size_t>(at + 1)] = 0x08;  // 524288 bytes
  at += 4 + 100 + 4;
  std::memcpy(f.data() + at, encoder, 9);
  f[static_cast<size_t>(at + 21)] = static_cast<unsigned char>(delay >> 4);
  f[static_cast<size_t>(at + 22)] = static_cast<unsigned char>(((delay & 0xF) << 4) | (padding >> 8));
  f[static_cast<size_t>(at + 23)] = static_cast<unsigned char>(padding & 0xFF);
  return f;
}

TEST(FrameScan, ReadsTheXingHeaderAndLameTag) {
  struct Case {
    const char* name;
    std::vector<unsigned char> frame;
    bool present;
    long long frames;
    bool lame;
    int delay;
    int padding;
  };
  const Case cases[] = {
      {"info_from_lame", xingFrame("Info", "LAME3.100", 576, 1800), true, 1234, true, 576, 1800},
      {"xing_from_ffmpeg", xingFrame("Xing", "Lavc59.37", 1105, 7), true, 1234, true, 1105, 7},
      {"xing_from_another_encoder", xingFrame("Xing", "OTHER1.00", 576, 1800), true, 1234, false, 0, 0},
      {"no_header", xingFrame("abcd", "LAME3.100", 576, 1800), false, -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHeader h;
    ASSERT_TRUE(parseMpegHeader(c.frame.data(), 4, &h));
    const XingInfo info = parseXing(c.frame.data(), static_cast<int>(c.frame.size()), h);
    EXPECT_EQ(info.present, c.present);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.hasLameTag, c.lame);
    if (c.lame) {
      EXPECT_EQ(info.encoderDelay, c.delay);
      EXPECT_EQ(info.encoderPadding, c.padding);
      EXPECT_EQ(info.bytes, 524288);
    }
  }
}

TEST(FrameScan, FindsTheAudioBetweenTags) {
  // ID3v2: a 10-byte header, then 257 bytes (00 00 02 01 in 7-bit bytes).
  std::vector<unsigned char> head(1000, 0);
  const unsigned char id3[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01};
  std::memcpy(head.data(), id3, sizeof id3);
  EXPECT_EQ(skipId3v2(head.data(), 1000, 100000), 10 + 0x101);
  // Two tags one after the other.
  std::memcpy(head.data() + 10 + 0x101, id3, sizeof id3);
  EXPECT_EQ(skipId3v2(head.data(), 1000, 100000), 2 * (10 + 0x101));
  // No tag.
  std::vector<unsigned char> plain(100, 0xFF);
  EXPECT_EQ(skipId3v2(plain.data(), 100, 100000), 0);

  // APEv2 with header (32 + 68 items + 32 footer) before an ID3v1 tag.
  const long long fileBytes = 10000;
  std::vector<unsigned char> tail(2000, 0xAA);
  const auto at = [&](long long fileOffset) { return tail.data() + (fileOffset - (fileBytes - 2000)); };
  std::memcpy(at(fileBytes - 128), "TAG", 3);
  unsigned char* footer = at(fileBytes - 128 - 32);
  std::memset(footer, 0, 32);
  std::memcpy(footer, "APETAGEX", 8);
  footer[12] = 100;  // items and footer
  footer[23] = 0x80;  // has a header
  EXPECT_EQ(audioEndBeforeTags(tail.data(), 2000, fileBytes), fileBytes - 128 - 100 - 32);
  // Only ID3v1.
  std::memset(footer, 0xAA, 32);
  EXPECT_EQ(audioEndBeforeTags(tail.data(), 2000, fileBytes), fileBytes - 128);
  // Nothing.
  std::memset(at(fileBytes - 128), 0xAA, 3);
  EXPECT_EQ(audioEndBeforeTags(tail.data(), 2000, fileBytes), fileBytes);
}

}  // namespace
