#pragma once
// Helpers shared by the decoder tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioFiles.h"
#include "TestSupport.h"
#include "audio/Decoder.h"
#include "common/FileNames.h"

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

// `signal` made into a file by the ffmpeg program with `args` (codec and container options, e.g.
// "-c:a adpcm_ms -f wav"), for codecs and containers the fixtures do not make. Kept in the
// fixture cache under a name from the signal and the options; empty on failure with the reason.
inline QString ffmpegFile(const Signal& signal, const QStringList& args, const QString& extension,
                          QString* error) {
  const QString key = signal.describe() + QStringLiteral("|") + args.join(QLatin1Char(' '));
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
  const QString path = fixtureCacheDir() + QStringLiteral("/ffmpeg-") + hash + QStringLiteral(".") + extension;
  if (QFile::exists(path)) return path;
  const QString source = audioFile(AudioType::Wav, signal, error);
  if (source.isEmpty()) return {};
  // Written under a name of this process first, so that another test process never reads half
  // a file.
  const QString part = path + QStringLiteral(".part") + QString::number(QCoreApplication::applicationPid()) +
                       QStringLiteral(".") + extension;
  QStringList all = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), source};
  all += args;
  all += part;
  QByteArray err;
  if (bvx::test::runProgram(QStringLiteral("ffmpeg"), all, nullptr, &err) != 0) {
    QFile::remove(part);
    if (error) *error = QStringLiteral("ffmpeg ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                        QString::fromLocal8Bit(err).trimmed();
    return {};
  }
  QFile::remove(path);
  if (!QFile::rename(part, path)) {
    QFile::remove(part);
    if (!QFile::exists(path)) return {};  // another process made it meanwhile, or it failed
  }
  return path;
}

// The number of frames the ffmpeg program's full decode gives (its count of a file, which ours
// must equal); -1 when it cannot decode the file.
inline std::int64_t ffmpegDecodedFrames(const QString& path) {
  std::vector<std::int16_t> samples;
  int channels = 0;
  if (!decodeWithFfmpegTool(path, &samples, nullptr, &channels) || channels <= 0) return -1;
  return static_cast<std::int64_t>(samples.size()) / channels;
}

// Copies `source` to the file named by `nameBytes` (any bytes, a name that is not UTF-8 too) in
// `dir`, making missing folders of the name; the path as the core holds it (DecodeFileName), or
// empty on failure.
inline QString copyToByteName(const QString& source, const QString& dir, const QByteArray& nameBytes) {
  QByteArray path = EncodeFileName(dir);
  for (const QByteArray& part : nameBytes.split('/')) {
    if (path.size() > EncodeFileName(dir).size()) ::mkdir(path.constData(), 0755);
    path += "/" + part;
  }
  const QByteArray data = bvx::test::readFileBytes(source);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  const bool written = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
  ::close(fd);
  return written ? DecodeFileName(path) : QString();
}

}  // namespace bvx::test::audio
