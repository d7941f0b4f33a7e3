/*
 * Reads and writes a file as an array of fixed-size records, all addressed through the one
 * position of its QFile. The constructor opens the file in one of four modes. A failure keeps both
 * a bare reason and the reason with the file name, read through ErrorReason and ErrorText. ReadRec
 * leaves the position at the start of the record it read, so callers step on with NextRec, PrevRec
 * or SetCurRec.
 */
#include "documents/PeddleItemStream.h"

#include <cerrno>

#include <unistd.h>

#include "common/FileNames.h"

TPeddleItemStream::TPeddleItemStream(const QString& fileName, Mode mode) : FFileName(fileName) {
  // Unbuffered: each record reaches the system at once, so a failed write is told with its cause.
  QIODevice::OpenMode flags = QIODevice::ReadOnly | QIODevice::ExistingOnly;
  if (mode == OpenWrite) flags = QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered;
  if (mode == Create) flags = QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered;
  if (mode == CreateNew) flags = QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
  QString reason;
  if (!OpenFileByName(FFile, fileName, flags, &reason)) fail(reason);
}

bool TPeddleItemStream::fail(const QString& message) {
  FReason = message;
  FError = FFileName.isEmpty() ? message : message + QStringLiteral(": ") + FFileName;
  return false;
}

namespace {

// The cause of a read or write that just failed, in the words of FileErrorText.
QString lastCause() { return FileErrorText(errno != 0 ? errno : EIO); }

}  // namespace

// A partial record at the end is not counted: 5000 bytes hold 2 records of 2144.
std::int64_t TPeddleItemStream::NumRecs() const { return FFile.size() / RecordSize(); }

// Position 0 is record 1; position 4288 is record 3.
std::int64_t TPeddleItemStream::CurRec() const { return FFile.pos() / RecordSize() + 1; }

bool TPeddleItemStream::SetCurRec(std::int64_t n) {
  if (n <= 0) {
    FReason = FError = QStringLiteral("不能在文件开始之前!");
    return false;
  }
  return FFile.seek(static_cast<qint64>(RecordSize()) * (n - 1));
}

std::int64_t TPeddleItemStream::SeekRec(std::int32_t recNo, std::uint16_t origin) {
  // For example, recNo -1 with FromEnd aims at size - 2144. A target before byte 0 fails without
  // seeking.
  const qint64 delta = static_cast<qint64>(recNo) * RecordSize();
  qint64 base = 0;
  if (origin == FromCurrent) base = FFile.pos();
  if (origin == FromEnd) base = FFile.size();
  const qint64 target = base + delta;
  if (target < 0 || !FFile.seek(target)) {
    fail(QStringLiteral("无效的文件位置"));
    return -1;
  }
  return target;
}

int TPeddleItemStream::WriteRec(const TPeddleItem& rec) {
  // errno is cleared first so that the cause reported belongs to this write, or is EIO when
  // nothing set errno.
  errno = 0;
  const qint64 written = FFile.write(reinterpret_cast<const char*>(rec.data()), RecordSize());
  if (written != RecordSize()) {
    fail(lastCause());
    // A short write returns the count it got; a failed one returns 0.
    return written < 0 ? 0 : static_cast<int>(written);
  }
  return static_cast<int>(written);
}

int TPeddleItemStream::AppendRec(const TPeddleItem& rec) {
  if (!FFile.seek(FFile.size())) return 0;
  return WriteRec(rec);
}

int TPeddleItemStream::ReadRec(TPeddleItem& rec) {
  const qint64 start = FFile.pos();
  errno = 0;
  const qint64 got = FFile.read(reinterpret_cast<char*>(rec.data()), RecordSize());
  if (got < 0) {
    fail(lastCause());
    return 0;
  }
  // Moving back keeps the position on the record just read.
  FFile.seek(start);
  return static_cast<int>(got);
}

bool TPeddleItemStream::First() { return FFile.seek(0); }

bool TPeddleItemStream::Last() {
  const qint64 target = FFile.size() - RecordSize();
  return target >= 0 && FFile.seek(target);
}

bool TPeddleItemStream::NextRec() {
  // With 3 records and the position at 4288 (record 3), (4288 + 2144) / 2144 is 3, so the step is
  // refused.
  if ((FFile.pos() + RecordSize()) / RecordSize() == NumRecs()) {
    FReason = FError = QStringLiteral("不能读文件结束之后!");
    return false;
  }
  return FFile.seek(FFile.pos() + RecordSize());
}

bool TPeddleItemStream::PrevRec() {
  if (FFile.pos() - RecordSize() < 0) {
    FReason = FError = QStringLiteral("不能读文件开始之前");
    return false;
  }
  return FFile.seek(FFile.pos() - RecordSize());
}

bool TPeddleItemStream::Flush() {
  errno = 0;
  if (!FFile.flush()) return fail(lastCause());
  if (::fsync(FFile.handle()) != 0) return fail(lastCause());
  return true;
}
