#include "apetag/APEv2Tag.h"

#include "apetag/APEv2Format.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
  // By the name's bytes (FileNames.h), so a GBK or Latin-1 name is the file it names.
  // Non-blocking, so that a FIFO or a device under a music file's name cannot hang the caller;
  // anything but a regular file is then refused by the caller.
  FileHandle(const QString& fileName, int flags)
      : FFd(::open(EncodeFileName(fileName).constData(), flags | O_CLOEXEC | O_NONBLOCK)), FErrno(errno) {}
  ~FileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return FFd; }
  int openErrno() const { return FFd >= 0 ? 0 : FErrno; }

 private:
  int FFd;
  int FErrno;
};

// Why a descriptor that opened is still no file to tag; empty for a regular file.
QString notAFileReason(const FileStatus& status) {
  if (status.isRegular()) return {};
  if (status.kind == FileStatus::Directory) return FileErrorText(EISDIR);
  if (status.kind == FileStatus::Missing) return FileErrorText(status.errorNumber);
  return QStringLiteral("not a regular file");
}

bool writeAll(int fd, const std::string& bytes, std::int64_t offset) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = ::pwrite(fd, data, left, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    offset += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

bool lackOfSpace(int errorNumber) { return errorNumber == ENOSPC || errorNumber == EDQUOT; }

// Makes sure the file can grow from `fromBytes` to `toBytes` before a byte of the save is
// written. The blocks are allocated beyond the end without changing the file's length, so the
// file reads as before until the writes come. A file system that cannot reserve is asked for its
// free space instead; when even that is unknown, the save is refused. 0 or an errno.
int reserveRoom(int fd, std::int64_t fromBytes, std::int64_t toBytes) {
  const std::int64_t growBytes = toBytes - fromBytes;
  if (growBytes <= 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, fromBytes, growBytes) == 0) return 0;
  const int problem = errno;
  if (problem != EOPNOTSUPP && problem != ENOSYS) {
    // A reservation that failed part-way may still hold blocks; give them back.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, fromBytes, growBytes);
    return problem;
  }
  struct statvfs volume {};
  if (::fstatvfs(fd, &volume) != 0) return errno;
  // Room for the bytes, rounded up to whole blocks, and one block more for the file's own records.
  const auto blockBytes = static_cast<std::uint64_t>(volume.f_frsize > 0 ? volume.f_frsize : 4096);
  const std::uint64_t neededBytes = (static_cast<std::uint64_t>(growBytes) / blockBytes + 2) * blockBytes;
  const std::uint64_t freeBytes = static_cast<std::uint64_t>(volume.f_bavail) * blockBytes;
  return freeBytes >= neededBytes ? 0 : ENOSPC;
}

// Puts the old end of the file back after a save that failed part-way: the old tag bytes, the old
// length, and no reserved blocks left beyond it. True when all of it reached the disk.
bool restoreOldEnd(int fd, const SavePlan& plan, const std::string& oldTail) {
  bool ok = writeAll(fd, oldTail, plan.audioEndBytes);
  ok = ::ftruncate(fd, plan.oldBytes) == 0 && ok;
  if (plan.peakBytes > plan.oldBytes) {
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, plan.oldBytes, plan.peakBytes - plan.oldBytes);
  }
  return ::fsync(fd) == 0 && ok;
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

int TAPEv2Tag::fail(int result, const QString& reason) {
  FLastError = reason.isEmpty() ? ResultText(result) : reason;
  return result;
}

int TAPEv2Tag::LoadFromFile(const QString& fileName) {
  Clear();
  FLastError.clear();
  FileHandle file(fileName, O_RDONLY);
  if (file.fd() < 0) return fail(APE_FILE_ERROR, FileErrorText(file.openErrno()));
  const QString notAFile = notAFileReason(StatDescriptor(file.fd()));
  if (!notAFile.isEmpty()) return fail(APE_FILE_ERROR, notAFile);
  FileSource source(file.fd());
  if (source.size() < 0) return fail(APE_FILE_ERROR, QString());

  TagLocation location;
  std::vector<Item> items;
  switch (FindTag(source, location, items)) {
    case FindResult::NoTag: return APE_NO_TAG;
    case FindResult::Broken: return APE_BAD_TAG;
    case FindResult::ReadError: return fail(APE_FILE_ERROR, FileErrorText(EIO));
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

int TAPEv2Tag::SaveToFile(const QString& fileName, const FileStatus* expected) {
  FLastError.clear();
  FileHandle file(fileName, O_RDWR);
  if (file.fd() < 0) {
    const int problem = file.openErrno();
    return fail(problem == ENOENT ? APE_FILE_ERROR : APE_WRITE_ERROR, FileErrorText(problem));
  }
  const FileStatus status = StatDescriptor(file.fd());
  const QString notAFile = notAFileReason(status);
  if (!notAFile.isEmpty()) return fail(APE_WRITE_ERROR, notAFile);
  // Two writers on one file would interleave their steps; the second one gives way.
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return fail(APE_LOCKED, FileErrorText(EWOULDBLOCK));
  // Checked on the open, locked file: the very file written is the one the caller measured.
  if (expected != nullptr && !SameFile(*expected, status)) {
    return fail(APE_CHANGED, QStringLiteral("changed while it was measured"));
  }
  FileSource source(file.fd());
  if (source.size() < 0) return fail(APE_FILE_ERROR, QString());

  SavePlan plan;
  if (!PlanSave(source, toItems(FFrames), plan)) return fail(APE_FILE_ERROR, FileErrorText(EIO));
  if (plan.unchanged) return APE_OK;

  // The old end of the file, kept to put back should a write fail.
  std::string oldTail(static_cast<std::size_t>(plan.oldBytes - plan.audioEndBytes), '\0');
  if (!oldTail.empty() && !source.readAt(plan.audioEndBytes, oldTail.data(), oldTail.size())) {
    return fail(APE_FILE_ERROR, FileErrorText(EIO));
  }
  const int reserveProblem = reserveRoom(file.fd(), plan.oldBytes, plan.peakBytes);
  if (reserveProblem != 0) {
    return fail(lackOfSpace(reserveProblem) ? APE_NO_SPACE : APE_WRITE_ERROR, FileErrorText(reserveProblem));
  }

  const auto failAndRestore = [&](int problem) {
    restoreOldEnd(file.fd(), plan, oldTail);
    return fail(lackOfSpace(problem) ? APE_NO_SPACE : APE_WRITE_ERROR, FileErrorText(problem));
  };
  for (const SaveStep& step : plan.steps) {
    if (!writeAll(file.fd(), step.bytes, step.offsetBytes)) return failAndRestore(errno);
    if (step.syncAfter && ::fsync(file.fd()) != 0) return failAndRestore(errno);
  }
  // The file is cut only once the new tag is on the disk: until then the old length keeps the
  // bytes that a reader would otherwise take for the tag's end.
  if (::fsync(file.fd()) != 0) return failAndRestore(errno);
  if (plan.finalBytes < std::max(plan.oldBytes, plan.peakBytes)) {
    if (::ftruncate(file.fd(), plan.finalBytes) != 0) return failAndRestore(errno);
    if (::fsync(file.fd()) != 0) return failAndRestore(errno);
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
    case APE_NO_SPACE: return QStringLiteral("no space left for the tag");
    case APE_CHANGED: return QStringLiteral("file changed while it was measured");
    default: return QStringLiteral("unknown result %1").arg(result);
  }
}
