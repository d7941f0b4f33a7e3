#include "documents/PeddleItemStream.h"

#include <unistd.h>

TPeddleItemStream::TPeddleItemStream(const QString& fileName, Mode mode) : FFile(fileName) {
  QIODevice::OpenMode flags = QIODevice::ReadOnly;
  if (mode == OpenWrite) flags = QIODevice::ReadWrite | QIODevice::ExistingOnly;
  if (mode == Create) flags = QIODevice::ReadWrite | QIODevice::Truncate;
  if (mode == OpenRead) flags |= QIODevice::ExistingOnly;
  if (!FFile.open(flags)) FError = FFile.errorString() + QStringLiteral(": ") + fileName;
}

bool TPeddleItemStream::fail(const QString& message) {
  FError = message;
  return false;
}

std::int64_t TPeddleItemStream::NumRecs() const { return FFile.size() / RecordSize(); }

std::int64_t TPeddleItemStream::CurRec() const { return FFile.pos() / RecordSize() + 1; }

bool TPeddleItemStream::SetCurRec(std::int64_t n) {
  if (n <= 0) return fail(QStringLiteral("不能在文件开始之前!"));
  return FFile.seek(static_cast<qint64>(RecordSize()) * (n - 1));
}

std::int64_t TPeddleItemStream::SeekRec(std::int32_t recNo, std::uint16_t origin) {
  const qint64 delta = static_cast<qint64>(recNo) * RecordSize();
  qint64 base = 0;
  if (origin == FromCurrent) base = FFile.pos();
  if (origin == FromEnd) base = FFile.size();
  const qint64 target = base + delta;
  if (target < 0 || !FFile.seek(target)) {
    fail(QStringLiteral("无效的文件位置: ") + FFile.fileName());
    return -1;
  }
  return target;
}

int TPeddleItemStream::WriteRec(const TPeddleItem& rec) {
  const qint64 written = FFile.write(reinterpret_cast<const char*>(rec.data()), RecordSize());
  if (written < 0) {
    fail(FFile.errorString() + QStringLiteral(": ") + FFile.fileName());
    return 0;
  }
  return static_cast<int>(written);
}

int TPeddleItemStream::AppendRec(const TPeddleItem& rec) {
  if (!FFile.seek(FFile.size())) return 0;
  return WriteRec(rec);
}

int TPeddleItemStream::ReadRec(TPeddleItem& rec) {
  const qint64 start = FFile.pos();
  const qint64 got = FFile.read(reinterpret_cast<char*>(rec.data()), RecordSize());
  if (got < 0) {
    fail(FFile.errorString() + QStringLiteral(": ") + FFile.fileName());
    return 0;
  }
  FFile.seek(start);
  return static_cast<int>(got);
}

bool TPeddleItemStream::First() { return FFile.seek(0); }

bool TPeddleItemStream::Last() {
  const qint64 target = FFile.size() - RecordSize();
  return target >= 0 && FFile.seek(target);
}

bool TPeddleItemStream::NextRec() {
  if ((FFile.pos() + RecordSize()) / RecordSize() == NumRecs()) return fail(QStringLiteral("不能读文件结束之后!"));
  return FFile.seek(FFile.pos() + RecordSize());
}

bool TPeddleItemStream::PrevRec() {
  if (FFile.pos() - RecordSize() < 0) return fail(QStringLiteral("不能读文件开始之前"));
  return FFile.seek(FFile.pos() - RecordSize());
}

bool TPeddleItemStream::Flush() {
  if (!FFile.flush()) return fail(FFile.errorString() + QStringLiteral(": ") + FFile.fileName());
  if (::fsync(FFile.handle()) != 0) return fail(QStringLiteral("fsync failed: ") + FFile.fileName());
  return true;
}
