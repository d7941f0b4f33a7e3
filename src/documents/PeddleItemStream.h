#pragma once
// A file addressed by document record: the stream through which "DocList.dat" is read and
// written. Record numbers are 1-based in CurRec and 0-based in SeekRec. A failed operation
// returns false (or -1) and leaves its message in ErrorText(). The file is opened by its name's
// bytes and only when it is a regular file (links followed): a FIFO or a folder under the name is
// refused at once, never waited on. One thread at a time.

#include <QFile>
#include <QString>

#include <cstdint>

#include "documents/Records.h"

class TPeddleItemStream {
 public:
  enum Mode {
    OpenRead,   // an existing file, for reading
    OpenWrite,  // an existing file, for reading and writing
    Create,     // a new file, or an existing one emptied
    CreateNew,  // a new file; an existing one is refused
  };
  enum Origin : std::uint16_t { FromBeginning = 0, FromCurrent = 1, FromEnd = 2 };

  TPeddleItemStream(const QString& fileName, Mode mode);
  virtual ~TPeddleItemStream() = default;

  // False when the file could not be opened; ErrorText() says why.
  bool IsOpen() const { return FFile.isOpen(); }
  // The last failure: its reason and the file ("no space left: /path/DocList.dat").
  QString ErrorText() const { return FError; }
  // The last failure's reason alone ("no space left", FileErrorText's words).
  QString ErrorReason() const { return FReason; }
  QString FileName() const { return FFileName; }
  // The descriptor of the open file; -1 when closed.
  int Handle() const { return FFile.handle(); }

  virtual int RecordSize() const { return TPeddleItem::Size; }

  std::int64_t NumRecs() const;
  std::int64_t CurRec() const;
  // n <= 0 fails with "不能在文件开始之前!".
  bool SetCurRec(std::int64_t n);
  // Seeks to recNo x RecordSize from the origin; returns the new position, -1 on failure.
  std::int64_t SeekRec(std::int32_t recNo, std::uint16_t origin);
  // Writes one record at the position (which advances); returns the bytes written.
  int WriteRec(const TPeddleItem& rec);
  // Seeks to the end, then writes as WriteRec.
  int AppendRec(const TPeddleItem& rec);
  // Reads one record and moves back to its start; returns the bytes read. A short read at the
  // end of the file fills only the bytes it got.
  int ReadRec(TPeddleItem& rec);
  bool First();
  bool Last();
  // Fails with "不能读文件结束之后!" on the last record.
  bool NextRec();
  // Fails with "不能读文件开始之前" on the first record.
  bool PrevRec();

  // Writes buffered data and waits until it is on the disk.
  bool Flush();
  void Close() { FFile.close(); }

  std::int64_t Position() const { return FFile.pos(); }

 private:
  bool fail(const QString& message);

  QFile FFile;
  QString FFileName;
  QString FError;
  QString FReason;
};
