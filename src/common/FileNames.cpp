#include "common/FileNames.h"

#include "common/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An invalid byte b (always 0x80..0xFF) stands as U+DC00 + b, in U+DC80..U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at `p` (1..4), or 0 when the byte there does not start one.
int validSequenceLength(const unsigned char* p, qsizetype left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  int length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    code = b & 0x1F;
    minimum = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    code = b & 0x0F;
    minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    code = b & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
  if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

QString DecodeFileName(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  qsizetype at = 0;
  while (at < bytes.size()) {
    const int length = validSequenceLength(data + at, bytes.size() - at);
    if (length == 0) {
      text.append(QChar(static_cast<char16_t>(kEscapeBase + data[at])));
      ++at;
      continue;
    }
    text.append(QString::fromUtf8(bytes.constData() + at, length));
    at += length;
  }
  return text;
}

QByteArray EncodeFileName(const QString& name) {
  QByteArray bytes;
  bytes.reserve(name.size());
  qsizetype runStart = 0;
  const auto flushRun = [&](qsizetype end) {
    if (end > runStart) bytes.append(QStringView(name).mid(runStart, end - runStart).toUtf8());
  };
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name.at(i).unicode();
    if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      // An escaped byte, unless it is the second half of a valid pair (which a low surrogate
      // after a high one is): only a lone one stands for a byte.
      const bool paired = i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode());
      if (!paired) {
        flushRun(i);
        bytes.append(static_cast<char>(unit - kEscapeBase));
        runStart = i + 1;
      }
    }
  }
  flushRun(name.size());
  return bytes;
}

namespace {

FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode))
    status.kind = FileStatus::Regular;
  else if (S_ISDIR(info.st_mode))
    status.kind = FileStatus::Directory;
  else if (S_ISFIFO(info.st_mode))
    status.kind = FileStatus::Fifo;
  else
    status.kind = FileStatus::Other;
  status.sizeBytes = info.st_size;
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  status.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.ownerId = static_cast<std::uint32_t>(info.st_uid);
  status.groupId = static_cast<std::uint32_t>(info.st_gid);
  return status;
}

}  // namespace

FileStatus StatFile(const QString& path) {
  if (path.isEmpty()) {
    FileStatus status;
    status.errorNumber = ENOENT;
    return status;
  }
  struct stat info {};
  if (::stat(EncodeFileName(path).constData(), &info) != 0) {
    FileStatus status;
    status.errorNumber = errno;
    return status;
  }
  return statusOf(info);
}

FileStatus StatDescriptor(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    FileStatus status;
    status.errorNumber = fd < 0 ? EBADF : errno;
    return status;
  }
  return statusOf(info);
}

bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.kind != FileStatus::Missing && a.kind == b.kind && a.device == b.device && a.inode == b.inode &&
         a.sizeBytes == b.sizeBytes && a.modifiedNs == b.modifiedNs;
}

bool ReadFileByName(const QString& path, QByteArray* bytes, QString* error) {
  QFile file;
  if (!OpenFileByName(file, path, QIODevice::ReadOnly, error)) return false;
  *bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool OpenFileByName(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error) {
  int flags = O_CLOEXEC;
  const bool reading = (mode & QIODevice::ReadOnly) != 0;
  const bool writing = (mode & QIODevice::WriteOnly) != 0;
  if (reading && writing)
    flags |= O_RDWR;
  else if (writing)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (writing && (mode & QIODevice::ExistingOnly) == 0) flags |= O_CREAT;
  if (writing && (mode & QIODevice::Truncate) != 0) flags |= O_TRUNC;
  if (writing && (mode & QIODevice::Append) != 0) flags |= O_APPEND;
  if (writing && (mode & QIODevice::NewOnly) != 0) flags |= O_EXCL;
  // Non-blocking, so that a FIFO under the name cannot hang the caller; it is refused below.
  const int fd = ::open(EncodeFileName(path).constData(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    if (error != nullptr) *error = FileErrorText(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int problem = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (error != nullptr) *error = problem == EISDIR ? FileErrorText(EISDIR) : QStringLiteral("not a regular file");
    return false;
  }
  // Back to blocking reads and writes for a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  QIODevice::OpenMode qtMode = mode & ~(QIODevice::Truncate | QIODevice::NewOnly | QIODevice::ExistingOnly);
  if (!file.open(fd, qtMode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    if (error != nullptr) *error = file.errorString();
    return false;
  }
  return true;
}

QString FileErrorText(int errorNumber) {
  switch (errorNumber) {
    case 0: return QString();
    case ENOENT: return QStringLiteral("no such file");
    case EISDIR: return QStringLiteral("is a directory");
    case ENOTDIR: return QStringLiteral("a folder in the path is not a directory");
    case EACCES:
    case EPERM: return QStringLiteral("permission denied");
    case ENOSPC: return QStringLiteral("no space left");
    case EDQUOT: return QStringLiteral("disk quota exceeded");
    case EROFS: return QStringLiteral("read-only file system");
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return QStringLiteral("in use");
    case ELOOP: return QStringLiteral("too many levels of symbolic links");
    case ENAMETOOLONG: return QStringLiteral("file name too long");
    case EIO: return QStringLiteral("input/output error");
    case EFBIG: return QStringLiteral("file too large");
    default: return QString::fromLocal8Bit(std::strerror(errorNumber));
  }
}

QString ReadableFileProblem(const QString& path) {
  const FileStatus status = StatFile(path);
  switch (status.kind) {
    case FileStatus::Missing: return FileErrorText(status.errorNumber);
    case FileStatus::Directory: return FileErrorText(EISDIR);
    case FileStatus::Fifo:
    case FileStatus::Other: return QStringLiteral("not a regular file");
    case FileStatus::Regular: break;
  }
  if (::access(EncodeFileName(path).constData(), R_OK) != 0) return FileErrorText(errno);
  return QString();
}

bool MakeFolders(const QString& path, QString* error) {
  const QByteArray bytes = EncodeFileName(path);
  int problem = bytes.isEmpty() ? ENOENT : 0;
  // Each parent in turn, from the top; one that exists already is fine.
  for (qsizetype at = 1; problem == 0 && at <= bytes.size(); ++at) {
    if (at < bytes.size() && bytes.at(at) != '/') continue;
    const QByteArray part = bytes.left(at);
    if (part.endsWith('/')) continue;
    if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) problem = errno;
  }
  if (problem == 0 && StatFile(path).kind != FileStatus::Directory) problem = ENOTDIR;
  if (problem != 0 && error != nullptr) *error = FileErrorText(problem);
  return problem == 0;
}

// ---- where a name leads ----

QString CanonicalPath(const QString& path, int* errorNumber) {
  if (path.isEmpty()) {
    if (errorNumber != nullptr) *errorNumber = ENOENT;
    return {};
  }
  char* resolved = ::realpath(EncodeFileName(path).constData(), nullptr);
  if (resolved == nullptr) {
    if (errorNumber != nullptr) *errorNumber = errno;
    return {};
  }
  const QString canonical = DecodeFileName(QByteArray(resolved));
  std::free(resolved);
  if (errorNumber != nullptr) *errorNumber = 0;
  return canonical;
}

bool IsWithinFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
  QString base = folder;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  return path == base || path.startsWith(base + QLatin1Char('/'));
}

bool IsInsideFolder(const QString& path, const QString& folder) {
  const QString canonicalFolder = CanonicalPath(folder);
  const QString canonicalPath = CanonicalPath(path);
  return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty() && IsWithinFolder(canonicalPath, canonicalFolder);
}

QString FileNamePart(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString FolderPart(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString FollowLinks(const QString& path, int* errorNumber) {
  QString current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    const QByteArray bytes = EncodeFileName(current);
    struct stat info {};
    if (::lstat(bytes.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      if (errorNumber != nullptr) *errorNumber = 0;
      return current;
    }
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(bytes.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length < 0) {
      if (errorNumber != nullptr) *errorNumber = errno;
      return {};
    }
    target.truncate(length);
    const QString next = DecodeFileName(target);
    current = next.startsWith(QLatin1Char('/')) ? next : FolderPart(current) + next;
  }
  if (errorNumber != nullptr) *errorNumber = ELOOP;
  return {};
}

namespace {

// Where an open descriptor's file lies now, from the system's own record of it.
QString descriptorPath(int fd) {
  QByteArray target(PATH_MAX, Qt::Uninitialized);
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
  if (length <= 0 || target.at(0) != '/') return {};
  target.truncate(length);
  // A file deleted while open is reported with this mark; it lies nowhere.
  if (target.endsWith(" (deleted)")) return {};
  return DecodeFileName(target);
}

}  // namespace

bool RemoveFileInside(const QString& path, const QString& folder, QString* error) {
  const auto fail = [error](const QString& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  int problem = 0;
  const QString canonicalFolder = CanonicalPath(folder, &problem);
  if (canonicalFolder.isEmpty()) return fail(FileErrorText(problem));
  const QString name = FileNamePart(path);
  if (name.isEmpty() || IsDotFolder(name)) return fail(FileErrorText(EISDIR));
  const QString parent = FolderPart(path);
  if (parent.isEmpty()) return fail(QStringLiteral("outside the folder"));

  // The folder is opened first and then checked where it really lies, so a folder swapped for a
  // link after the check cannot lead the removal elsewhere; the removal then goes through it.
  const int dirFd = ::open(EncodeFileName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fail(FileErrorText(errno));
  QString dirPath = descriptorPath(dirFd);
  if (dirPath.isEmpty()) dirPath = CanonicalPath(parent);
  bool ok = IsWithinFolder(dirPath, canonicalFolder);
  QString reason = ok ? QString() : QStringLiteral("outside the folder");
  const QByteArray nameBytes = EncodeFileName(name);
  struct stat info {};
  if (ok && ::fstatat(dirFd, nameBytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    ok = false;
    reason = FileErrorText(errno);
  }
  if (ok && S_ISDIR(info.st_mode)) {
    ok = false;
    reason = FileErrorText(EISDIR);
  }
  if (ok && S_ISLNK(info.st_mode)) {
    // The link's own target must stay inside too: the row stands for that file.
    const QString target = CanonicalPath(dirPath + QLatin1Char('/') + name, &problem);
    if (target.isEmpty()) {
      ok = false;
      reason = FileErrorText(problem);
    } else if (!IsWithinFolder(target, canonicalFolder)) {
      ok = false;
      reason = QStringLiteral("outside the folder");
    }
  }
  if (ok && ::unlinkat(dirFd, nameBytes.constData(), 0) != 0) {
    ok = false;
    reason = FileErrorText(errno);
  }
  ::close(dirFd);
  return ok ? true : fail(reason);
}

// ---- a file held open by its bytes ----

OpenedFile::OpenedFile(const QString& path) : FPath(path) {
  if (path.isEmpty()) {
    FError = FileErrorText(ENOENT);
    return;
  }
  const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    FError = FileErrorText(errno);
    return;
  }
  FStatus = StatDescriptor(fd);
  if (!FStatus.isRegular()) {
    FError = FStatus.kind == FileStatus::Directory ? FileErrorText(EISDIR) : QStringLiteral("not a regular file");
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FFd = fd;
}

OpenedFile::~OpenedFile() {
  if (FFd >= 0) ::close(FFd);
}

QString OpenedFile::accessPath() const {
  if (FFd < 0) return FPath;
  const QString procPath = QStringLiteral("/proc/self/fd/%1").arg(FFd);
  // Only when the system really offers the name for this descriptor.
  const FileStatus viaProc = StatFile(procPath);
  return (viaProc.device == FStatus.device && viaProc.inode == FStatus.inode) ? procPath : FPath;
}

QString OpenedFile::realPath() const { return FFd < 0 ? QString() : descriptorPath(FFd); }
