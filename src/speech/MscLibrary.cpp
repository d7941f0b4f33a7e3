/*
 * Binds the online service's client library at run time. Load vets the file, opens it with dlopen,
 * looks up every name of EntryNames into FEntries by position, and casts the six required entries
 * to typed pointers. Free and the destructor close it again. A name's index in EntryNames is its
 * slot in FEntries, so the list and both 21-slot arrays must keep the same length and order.
 * MscLibrary holds the one process-wide instance that Load_MSC_Library and Free_MSC_Library act
 * on.
 */
#include "speech/MscLibrary.h"

#include <dlfcn.h>

#include <cerrno>

#include "common/FileNames.h"
#include "common/ProgramHome.h"
#include "log/MyLog.h"

namespace bvx::speech {

// Also runs when the function-local static in MscLibrary is destroyed at exit, so a binding never
// freed is closed then.
TMscLibrary::~TMscLibrary() { Free(); }

const QStringList& TMscLibrary::EntryNames() {
  // The 21 names fill the 21 slots of FEntries and of the local array in Load; adding a name means
  // growing both.
  static const QStringList names{
      QStringLiteral("MSPLogin"),         QStringLiteral("MSPLogout"),         QStringLiteral("MSPUpload"),
      QStringLiteral("MSPDownload"),      QStringLiteral("MSPAppendData"),     QStringLiteral("MSPGetResult"),
      QStringLiteral("MSPSetParam"),      QStringLiteral("MSPGetParam"),       QStringLiteral("MSPDownloadData"),
      QStringLiteral("MSPSearch"),        QStringLiteral("MSPRegisterNotify"), QStringLiteral("MSPUploadData"),
      QStringLiteral("MSPGetVersion"),    QStringLiteral("QTTSSessionBegin"),  QStringLiteral("QTTSTextPut"),
      QStringLiteral("QTTSAudioGet"),     QStringLiteral("QTTSAudioInfo"),     QStringLiteral("QTTSSessionEnd"),
      QStringLiteral("QTTSGetParam"),     QStringLiteral("QTTSSetParam"),      QStringLiteral("QTTSRegisterNotify")};
  return names;
}

bool TMscLibrary::Load(const QString& path) {
  // A second load keeps the first binding and its empty LoadError, whatever `path` now names.
  if (Loaded()) return true;
  FLoadError.clear();
  const auto fail = [&](const QString& reason) {
    FLoadError = reason;
    return false;
  };
  // The library runs inside the program with its rights: only a regular file that nobody but
  // its owner can have changed is opened (a FIFO under the name would also hold dlopen).
  const FileStatus status = StatFile(path);
  if (status.kind == FileStatus::Missing) return fail(FileErrorText(status.errorNumber) + QStringLiteral(": ") + path);
  if (status.kind == FileStatus::Directory) return fail(FileErrorText(EISDIR) + QStringLiteral(": ") + path);
  if (!status.isRegular()) return fail(QStringLiteral("not a regular file: ") + path);
  // 0022 are the group and other write bits: a mode of 0644 passes, while 0664 fails.
  if ((status.permissions & 0022u) != 0) return fail(QStringLiteral("writable by other users: ") + path);

  // Clears any earlier message, so the dlerror below can only report this dlopen. RTLD_NOW
  // resolves every symbol now, so missing dependencies fail here rather than at a later call.
  dlerror();
  void* handle = ::dlopen(EncodeFileName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return fail(reason != nullptr ? QString::fromLocal8Bit(reason) : QStringLiteral("cannot be loaded: ") + path);
  }
  // Lookups go into a local array first. FHandle and FEntries change only once all six required
  // calls are present, so a failed load leaves Loaded() false.
  void* entries[21] = {};
  const QStringList& names = EntryNames();
  for (int i = 0; i < names.size(); ++i) entries[i] = ::dlsym(handle, names.at(i).toLatin1().constData());
  QStringList missing;
  for (const char* required :
       {"MSPLogin", "MSPLogout", "QTTSSessionBegin", "QTTSTextPut", "QTTSAudioGet", "QTTSSessionEnd"}) {
    if (entries[names.indexOf(QLatin1String(required))] == nullptr) missing.append(QLatin1String(required));
  }
  if (!missing.isEmpty()) {
    ::dlclose(handle);
    return fail(QStringLiteral("lacks ") + missing.join(QStringLiteral(", ")) + QStringLiteral(": ") + path);
  }
  FHandle = handle;
  for (int i = 0; i < 21; ++i) FEntries[i] = entries[i];
  const auto entry = [&](const char* name) { return FEntries[names.indexOf(QLatin1String(name))]; };
  MSPLogin = reinterpret_cast<MspLoginFn>(entry("MSPLogin"));
  MSPLogout = reinterpret_cast<MspLogoutFn>(entry("MSPLogout"));
  QTTSSessionBegin = reinterpret_cast<QttsSessionBeginFn>(entry("QTTSSessionBegin"));
  QTTSTextPut = reinterpret_cast<QttsTextPutFn>(entry("QTTSTextPut"));
  QTTSAudioGet = reinterpret_cast<QttsAudioGetFn>(entry("QTTSAudioGet"));
  QTTSSessionEnd = reinterpret_cast<QttsSessionEndFn>(entry("QTTSSessionEnd"));
  return true;
}

void TMscLibrary::clear() {
  FHandle = nullptr;
  for (void*& entry : FEntries) entry = nullptr;
  MSPLogin = nullptr;
  MSPLogout = nullptr;
  QTTSSessionBegin = nullptr;
  QTTSTextPut = nullptr;
  QTTSAudioGet = nullptr;
  QTTSSessionEnd = nullptr;
}

void TMscLibrary::Free() {
  // clear runs even when nothing was loaded, so calling Free twice closes nothing twice.
  if (FHandle != nullptr) ::dlclose(FHandle);
  clear();
}

void* TMscLibrary::EntryPoint(const QString& name) const {
  const qsizetype index = EntryNames().indexOf(name);
  return index < 0 ? nullptr : FEntries[index];
}

TMscLibrary& MscLibrary() {
  static TMscLibrary library;
  return library;
}

QString MscLibraryPath() { return ProgramHomePath() + QStringLiteral("Plugins/libmsc.so"); }

bool Load_MSC_Library() {
  TMscLibrary& library = MscLibrary();
  // A failed load leaves nothing bound, so a later call tries the file again and logs again.
  if (library.Loaded()) return true;
  if (library.Load(MscLibraryPath())) return true;
  AppLogAdd(QStringLiteral("在线语音合成库未能加载，在线语音不可用：") + library.LoadError(), Log_Warn);
  return false;
}

void Free_MSC_Library() { MscLibrary().Free(); }

}  // namespace bvx::speech
