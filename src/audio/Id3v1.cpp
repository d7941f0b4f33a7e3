#include "audio/Id3v1.h"

#include <QFile>

#include <cstring>

#include "common/FileNames.h"

namespace bvx::audio {

namespace {

constexpr std::size_t kRecordBytes = 128;

}  // namespace

bool ParseId3v1(const unsigned char* bytes, std::size_t size, Id3v1Tag* tag) {
  if (bytes == nullptr || size < kRecordBytes) return false;
  const unsigned char* record = bytes + size - kRecordBytes;
  if (std::memcmp(record, "TAG", 3) != 0) return false;
  // Field by field at the record's offsets: 3 title 30, 33 artist 30, 63 album 30, 93 year 4,
  // 97 comment 30, 127 genre.
  std::memcpy(tag->id, record, 3);
  std::memcpy(tag->title, record + 3, 30);
  std::memcpy(tag->artist, record + 33, 30);
  std::memcpy(tag->album, record + 63, 30);
  std::memcpy(tag->year, record + 93, 4);
  std::memcpy(tag->comment, record + 97, 30);
  tag->genre = record[127];
  return true;
}

bool ReadId3v1(const QString& path, Id3v1Tag* tag) {
  QFile file;
  if (!OpenFileByName(file, path, QIODevice::ReadOnly) || file.size() < static_cast<qint64>(kRecordBytes)) return false;
  if (!file.seek(file.size() - static_cast<qint64>(kRecordBytes))) return false;
  const QByteArray bytes = file.read(kRecordBytes);
  return ParseId3v1(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                    tag);
}

}  // namespace bvx::audio
