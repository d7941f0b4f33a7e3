#pragma once
// The online speech service's client library, bound at run time: "Plugins/libmsc.so" in the
// program home, opened once per process. Its 21 entry points are looked up by name with the plain
// C calling convention; online synthesis calls six of them, and a library that lacks any of those
// six is not used at all. UI thread (the binding is process-wide and is not locked).

#include <QString>
#include <QStringList>

namespace bvx::speech {

// The six calls online synthesis makes, as the library exports them.
using MspLoginFn = int (*)(const char* userName, const char* password, const char* params);
using MspLogoutFn = int (*)();
using QttsSessionBeginFn = const char* (*)(const char* params, int* errorCode);
using QttsTextPutFn = int (*)(const char* sessionId, const char* text, unsigned int textBytes, const char* params);
using QttsAudioGetFn = const void* (*)(const char* sessionId, unsigned int* audioBytes, int* synthStatus,
                                       int* errorCode);
using QttsSessionEndFn = int (*)(const char* sessionId, const char* hints);

class TMscLibrary {
 public:
  TMscLibrary() = default;
  ~TMscLibrary();
  TMscLibrary(const TMscLibrary&) = delete;
  TMscLibrary& operator=(const TMscLibrary&) = delete;

  // The 21 names looked up, in lookup order.
  static const QStringList& EntryNames();

  // Opens the library at `path` (a regular file that only its owner may change) and looks up
  // every name. False, with LoadError() saying why, when it cannot be opened or one of the six
  // calls is missing; then nothing of it is bound. Loading again while loaded does nothing.
  bool Load(const QString& path);
  // Releases the library; nothing is bound afterwards.
  void Free();
  bool Loaded() const { return FHandle != nullptr; }
  // Why the last Load failed; empty after a success.
  QString LoadError() const { return FLoadError; }
  // The address of one of the 21 names; nullptr when not loaded or the library lacks it.
  void* EntryPoint(const QString& name) const;

  MspLoginFn MSPLogin = nullptr;
  MspLogoutFn MSPLogout = nullptr;
  QttsSessionBeginFn QTTSSessionBegin = nullptr;
  QttsTextPutFn QTTSTextPut = nullptr;
  QttsAudioGetFn QTTSAudioGet = nullptr;
  QttsSessionEndFn QTTSSessionEnd = nullptr;

 private:
  void clear();

  void* FHandle = nullptr;
  void* FEntries[21] = {};
  QString FLoadError;
};

// The process's binding.
TMscLibrary& MscLibrary();
// Where the process's library lives: the program home's "Plugins/libmsc.so".
QString MscLibraryPath();
// Loads the process's binding from MscLibraryPath(), once; a failure is logged in one line and
// online synthesis then refuses to start. True when it is loaded. UI thread, at start-up.
bool Load_MSC_Library();
// Releases the process's binding. UI thread, at shutdown.
void Free_MSC_Library();

}  // namespace bvx::speech
