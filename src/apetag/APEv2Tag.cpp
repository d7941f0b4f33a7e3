#include "apetag/APEv2Tag.h"

#include "apetag/APEv2Format.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace bvx::apetag;

// The bytes of an open file, read with pread so that no file position is shared.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : FFd(fd) {
    struct stat info {};
    FSize = (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ? info.st_size : -1;
  }
  std::int64_t size() const override { return FSize; }
  bool readAt(std::int64_t offset, void* buffer, std::size_t length) const override {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
      const ssize_t got = ::pread(FFd, out, length, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += got;
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int FFd;
  std::int64_t FSize = -1;
};

// Closes the descriptor (and so drops its lock) on every way out.
class FileHandle {
 public:
  // Non-blocking, so that a FIFO or a device under a music file's name cannot hang the caller;
  // anything but a regular file is then refused by FileSource.
  FileHandle(const QString& fileName, int flags)
      : FFd(::open(QFile::encodeName(fileName).constData(), flags | O_CLOEXEC | O_NONBLOCK)) {}
  ~FileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return FFd; }

 private:
  int FFd;
};

bool writeAll(int fd, const std::string& bytes, std::int64_t offset) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::pwrite(fd, data, left, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    offset += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

std::vector<Item> toItems(const QList<TAPEv2Frame>& frames) {
  std::vector<Item> items;
  items.reserve(static_cast<std::size_t>(frames.size()));
  for (const TAPEv2Frame& frame : frames)
    items.push_back(Item{frame.Name.toStdString(), frame.Value.toStdString(), frame.Flags});
  return items;
}

}  // namespace

QString TAPEv2Frame::Text() const {
  if (IsBinary()) return {};
  return QString::fromUtf8(Value);
}

int TAPEv2Tag::LoadFromFile(const QString& fileName) {
  Clear();
  FileHandle file(fileName, O_RDONLY);
  if (file.fd() < 0) return APE_FILE_ERROR;
  FileSource source(file.fd());
  if (source.size() < 0) return APE_FILE_ERROR;

  TagLocation location;
  std::vector<Item> items;
  switch (FindTag(source, location, items)) {
    case FindResult::NoTag: return APE_NO_TAG;
    case FindResult::Broken: return APE_BAD_TAG;
    case FindResult::ReadError: return APE_FILE_ERROR;
    case FindResult::Found: break;
  }
  for (Item& item : items) {
    FFrames.append(TAPEv2Frame{QByteArray::fromStdString(item.key),
                               QByteArray::fromStdString(item.value), item.flags});
  }
  FVersion = static_cast<int>(location.version);
  FLoaded = !FFrames.isEmpty();
  return APE_OK;
}

int TAPEv2Tag::FrameExists(const QString& name) const {
  for (int i = 0; i < FFrames.size(); ++i)
    if (QString::fromLatin1(FFrames[i].Name) == name) return i;
  return -1;
}

bool TAPEv2Tag::AddTextFrame(const QString& name, const QString& text) {
  // A key is ASCII; anything else would not survive the round trip through Latin-1.
  for (const QChar c : name)
    if (c.unicode() > 0x7E) return false;
  const QByteArray key = name.toLatin1();
  if (!IsValidKey(std::string_view(key.constData(), static_cast<std::size_t>(key.size()))))
    return false;
  FFrames.append(TAPEv2Frame{key, text.toUtf8(), APE_ITEM_KIND_TEXT});
  return true;
}

int TAPEv2Tag::SaveToFile(const QString& fileName) {
  FileHandle file(fileName, O_RDWR);
  if (file.fd() < 0) return errno == ENOENT ? APE_FILE_ERROR : APE_WRITE_ERROR;
  // Two writers on one file would interleave their steps; the second one gives way.
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return APE_LOCKED;
  FileSource source(file.fd());
  if (source.size() < 0) return APE_FILE_ERROR;

  SavePlan plan;
  if (!PlanSave(source, toItems(FFrames), plan)) return APE_FILE_ERROR;
  if (plan.unchanged) return APE_OK;

  for (const SaveStep& step : plan.steps) {
    if (!writeAll(file.fd(), step.bytes, step.offsetBytes)) return APE_WRITE_ERROR;
    if (step.syncAfter && ::fsync(file.fd()) != 0) return APE_WRITE_ERROR;
  }
  // The file is cut only once the new tag is on the disk: until then the old length keeps the
  // bytes that a reader would otherwise take for the tag's end.
  if (::fsync(file.fd()) != 0) return APE_WRITE_ERROR;
  if (plan.finalBytes < source.size()) {
    if (::ftruncate(file.fd(), plan.finalBytes) != 0) return APE_WRITE_ERROR;
    if (::fsync(file.fd()) != 0) return APE_WRITE_ERROR;
  }
  return APE_OK;
}

QString TAPEv2Tag::ReadFrameByNameAsText(const QString& name) const {
  for (const TAPEv2Frame& frame : FFrames)
    if (QString::fromLatin1(frame.Name).compare(name, Qt::CaseInsensitive) == 0)
      return frame.Text();
  return {};
}

void TAPEv2Tag::Clear() {
  FFrames.clear();
  FLoaded = false;
  FVersion = 0;
}

QString TAPEv2Tag::ResultText(int result) {
  switch (result) {
    case APE_OK: return QStringLiteral("ok");
    case APE_NO_TAG: return QStringLiteral("no APE tag");
    case APE_FILE_ERROR: return QStringLiteral("file cannot be read");
    case APE_BAD_TAG: return QStringLiteral("broken APE tag");
    case APE_WRITE_ERROR: return QStringLiteral("file cannot be written");
    case APE_LOCKED: return QStringLiteral("file is locked by another writer");
    default: return QStringLiteral("unknown result %1").arg(result);
  }
}
