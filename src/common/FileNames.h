#pragma once
// File names byte for byte, and the file operations that must not lose a byte of them. Any thread.
//
// A Linux file name is bytes. Drives filled by other systems hold names in GBK or Latin-1 that
// are not valid UTF-8, and Qt's own file classes cannot name such a file (its listings leave it
// out; its encoder turns the odd bytes into "?"). So every path in the core is decoded with
// DecodeFileName and reaches the system only through EncodeFileName: a byte that is not part of
// a valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF, which no valid name contains)
// and goes back to that very byte on the way out.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>

// Bytes of a name or path to text, every byte kept (see above).
QString DecodeFileName(const QByteArray& bytes);
// Text back to the exact bytes it was decoded from.
QByteArray EncodeFileName(const QString& name);

// What a path names, following symbolic links.
struct FileStatus {
  enum Kind { Missing, Regular, Directory, Fifo, Other };
  Kind kind = Missing;
  int errorNumber = 0;  // errno when the path could not be looked at (Missing)
  std::int64_t sizeBytes = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool isRegular() const { return kind == Regular; }
};
FileStatus StatFile(const QString& path);

// Opens `file` on `path` by its bytes, following links. Reading opens regular files only: a
// folder, a FIFO or a device under the name is refused (never blocks). False with a reason
// (FileErrorText) in `error` when given.
bool OpenFileByName(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error = nullptr);

// A short English reason for an errno value, for errors shown to the operator and the tool:
// "no such file", "is a directory", "not a regular file", "permission denied", "no space left",
// "read-only file system", "in use", and strerror's text for the rest.
QString FileErrorText(int errorNumber);
// The reason a path cannot be read as a regular file; empty when it can.
QString ReadableFileProblem(const QString& path);
