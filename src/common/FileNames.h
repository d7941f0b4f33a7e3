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
  std::int64_t modifiedNs = 0;  // last change of the contents, ns since the epoch
  std::uint32_t permissions = 0;  // the mode's permission bits (07777)
  std::uint32_t ownerId = 0;
  std::uint32_t groupId = 0;
  bool isRegular() const { return kind == Regular; }
};
FileStatus StatFile(const QString& path);
// The status of an open descriptor.
FileStatus StatDescriptor(int fd);
// True when both name one and the same file, unchanged between the two looks: same device, inode,
// size and time of last change. A file replaced under its name, or rewritten, is another file.
bool SameFile(const FileStatus& a, const FileStatus& b);

// Opens `file` on `path` by its bytes, following links. Only a regular file is opened: a folder,
// a FIFO or a device under the name is refused (never blocks). Writing creates a missing file
// unless `mode` holds ExistingOnly; NewOnly refuses an existing one. False with a reason
// (FileErrorText) in `error` when given.
bool OpenFileByName(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error = nullptr);
// Reads a whole regular file (opened as OpenFileByName does). False with a reason in `error`.
bool ReadFileByName(const QString& path, QByteArray* bytes, QString* error = nullptr);

// A short English reason for an errno value, for errors shown to the operator and the tool:
// "no such file", "is a directory", "not a regular file", "permission denied", "no space left",
// "read-only file system", "in use", and strerror's text for the rest.
QString FileErrorText(int errorNumber);
// The reason a path cannot be read as a regular file; empty when it can.
QString ReadableFileProblem(const QString& path);

// Makes the folder and any missing parents, by their bytes (mkdir -p). True when the folder
// exists afterwards; false with a reason (FileErrorText) in `error` when given.
bool MakeFolders(const QString& path, QString* error = nullptr);

// ---- where a name leads ----

// The path with every symbolic link, "." and ".." resolved (the system's realpath), byte for
// byte; empty when a part of it does not exist, with errno in `errorNumber` when given.
QString CanonicalPath(const QString& path, int* errorNumber = nullptr);

// True when `path` is `folder` or lies below it. Both must already be canonical; a plain text
// comparison by whole names ("/music2" is not inside "/music").
bool IsWithinFolder(const QString& path, const QString& folder);

// True when the canonical form of `path` (every link followed) lies inside the canonical form of
// `folder`. A path that cannot be resolved is not inside.
bool IsInsideFolder(const QString& path, const QString& folder);

// Where a chain of symbolic links at `path` ends, following at most 40 links (a relative link is
// read from its own folder). The path itself when it is no link; the end of the chain need not
// exist. Empty, with errno in `errorNumber`, for a loop or a link that cannot be read.
QString FollowLinks(const QString& path, int* errorNumber = nullptr);

// The last part of a path (after its last "/"), and the folder part before it (with its "/").
QString FileNamePart(const QString& path);
QString FolderPart(const QString& path);

// Removes the file at `path`, but only when the folder that holds it, and the file a link there
// points to, lie inside `folder` (every link followed): a link to a folder elsewhere never leads a
// removal out of `folder`. A link inside `folder` is removed itself, never its target. False with
// a reason in `error` when given ("outside the folder", "is a directory", FileErrorText).
bool RemoveFileInside(const QString& path, const QString& folder, QString* error = nullptr);

// ---- a file held open by its bytes ----

// A regular file opened for reading by its bytes (never blocking on a FIFO, refusing anything but
// a regular file). While it is open, AccessPath() names this very file for code that opens by name
// (the decoder): the name "/proc/self/fd/N" is plain ASCII whatever bytes the real name has, and
// it keeps leading to the file that was opened and checked even when the name is replaced
// meanwhile. One thread at a time.
class OpenedFile {
 public:
  explicit OpenedFile(const QString& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool isOpen() const { return FFd >= 0; }
  // Why it could not be opened (FileErrorText, or "not a regular file"); empty when open.
  QString error() const { return FError; }
  int descriptor() const { return FFd; }
  // The open file's status, taken when it was opened.
  const FileStatus& status() const { return FStatus; }
  // A name for this very file while it is open; the given path when the system offers none.
  QString accessPath() const;
  // Where the open file lies now, every link resolved; empty when the system cannot tell.
  QString realPath() const;

 private:
  QString FPath;
  int FFd = -1;
  QString FError;
  FileStatus FStatus;
};
