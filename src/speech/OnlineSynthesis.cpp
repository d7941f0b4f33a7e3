/*
 * Turns a document's text into a WAV file through the online service's client library. The entry
 * function checks the binding, the record's settings and the target path, logs in, converts the
 * text to GBK, and has the session function stream the audio into a separate ".part" file beside
 * the target. That file gets a header with zero sizes, then each piece of audio, then the real
 * sizes. Only a part file that passes SpeechWavProblem is renamed over the target, so the old WAV
 * stays until the new one is whole; on failure the part file is removed.
 */
#include "speech/OnlineSynthesis.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/FileNames.h"
#include "common/GbkText.h"
#include "log/MyLog.h"
#include "speech/SpeechWav.h"

namespace bvx::speech {

namespace {

// These must agree with sample_rate = 16000 in the session parameters, since the header is written
// from these constants and not from the service.
constexpr int kOnlineSampleRate = 16000;
constexpr int kOnlineChannels = 1;
constexpr int kOnlineBits = 16;
// The pause after a call that brought no audio: short against a piece of speech (a tenth of a
// second and more), long enough that waiting for the service costs no core.
constexpr int kIdlePauseMs = 5;

// Our own codes for failures that are not the service's.
constexpr int kCodeNoSession = -1;
// kCodeFile also tells the end of the session not to patch sizes into a file whose writing already
// failed.
constexpr int kCodeFile = -2;
constexpr int kCodeTimeout = -3;

QString codeLine(const char16_t* text, int code) { return QString::fromUtf16(text) + QString::number(code); }

// Only ASCII letters, digits and '_' within the bounds pass: "abc_1234" passes for 8..8,
// "abc,1234" fails at the comma, and "abc123" fails on length.
bool isPlainWord(const QString& s, int minLength, int maxLength) {
  if (s.size() < minLength || s.size() > maxLength) return false;
  for (const QChar c : s) {
    const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                    (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    if (!ok) return false;
  }
  return true;
}

// Writes least significant byte first, as WAV fields are stored: 0x12345678 becomes 78 56 34 12.
// `bytes` must already hold at+4 bytes.
void putLe32(QByteArray& bytes, int at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

QByteArray le32(quint32 value) {
  QByteArray bytes(4, '\0');
  putLe32(bytes, 0, value);
  return bytes;
}

// Lets the window paint and react while the service works; events only when there is an
// application and this is its thread.
void processPendingEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && app->thread() == QThread::currentThread()) QCoreApplication::processEvents();
}

// Where the document's WAV really is (links followed), and why it cannot be replaced there.
QString targetProblem(const QString& path, QString* target) {
  // An empty result means the target may be written. A target that does not exist yet (ENOENT) is
  // accepted because the rename creates it; any other stat error is reported.
  if (path.isEmpty()) return FileErrorText(ENOENT);
  int linkError = 0;
  *target = FollowLinks(path, &linkError);
  if (target->isEmpty()) return FileErrorText(linkError);
  const FileStatus status = StatFile(*target);
  switch (status.kind) {
    case FileStatus::Missing: return status.errorNumber == ENOENT ? QString() : FileErrorText(status.errorNumber);
    case FileStatus::Directory: return FileErrorText(EISDIR);
    case FileStatus::Fifo:
    case FileStatus::Other: return QStringLiteral("not a regular file");
    case FileStatus::Regular:
      // A file the operator made read-only is not replaced behind their back (root included).
      if ((status.permissions & 0222u) == 0 || ::access(EncodeFileName(*target).constData(), W_OK) != 0)
        return FileErrorText(EACCES);
      return {};
  }
  return {};
}

// Flushes the folder's entries so the rename survives a crash. An empty folder means the current
// one, and a folder that cannot be opened is skipped without error.
void syncFolder(const QString& folder) {
  const int fd = ::open(EncodeFileName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

QByteArray iFlyLoginParams(const QString& appId) {
  return QByteArrayLiteral("appid = ") + appId.toLatin1() + QByteArrayLiteral(", work_dir = .");
}

QByteArray iFlySessionParams(const TPeddleItem& item) {
  return QByteArrayLiteral("voice_name = ") + item.Speech().DefaultName().toLatin1() +
         QByteArrayLiteral(", text_encoding = gb2312, sample_rate = 16000, speed = ") + QByteArray::number(item.Speed()) +
         QByteArrayLiteral(", volume = ") + QByteArray::number(item.Volume()) + QByteArrayLiteral(", pitch = ") +
         QByteArray::number(item.Pitch()) + QByteArrayLiteral(", rdn = 2, background_sound = ") +
         QByteArray(item.UseBGM() ? "1" : "0");
}

// Returns the first problem in this order: app ID unset, app ID not 8 plain characters, voice name
// not 1..64 plain characters, levels out of range. An empty result means the record may be
// synthesised.
QString iFlyRecordProblem(const TPeddleItem& item) {
  const TSpeechInfo speech = item.Speech();
  // Both go into the service's parameter strings, where a comma or "=" would add parameters of
  // its own: only plain words pass.
  if (speech.AppID().isEmpty()) {
    return QStringLiteral("未设置在线语音合成的应用ID（设置项 OnlineAppID），无法在线合成");
  }
  if (!isPlainWord(speech.AppID(), 8, 8)) {
    return QStringLiteral("在线语音合成的应用ID（设置项 OnlineAppID）应为8位字母或数字，无法在线合成");
  }
  if (!isPlainWord(speech.DefaultName(), 1, 64)) {
    return QStringLiteral("在线语音的名称无效：") + speech.DefaultName();
  }
  const auto outside = [](int v) { return v < 0 || v > 100; };
  if (outside(item.Speed()) || outside(item.Pitch()) || outside(item.Volume())) {
    return QStringLiteral("在线合成的语速、音调和音量应在0到100之间");
  }
  return {};
}

// Truncates `path`, leaving only a header whose size fields say zero; the session appends audio
// after it and patches those fields.
bool Write_Wav_Header(int channels, int bitsPerSample, const QString& path, int sampleRate, QString* error) {
  TWavFormat format;
  format.channels = channels;
  format.bitsPerSample = bitsPerSample;
  format.sampleRate = sampleRate;
  QFile file;
  QString reason;
  if (!OpenFileByName(file, path, QIODevice::WriteOnly | QIODevice::Truncate, &reason)) {
    if (error) *error = reason + QStringLiteral(": ") + path;
    return false;
  }
  const QByteArray header = WavHeaderBytes(format, 0);
  if (file.write(header) != header.size() || !file.flush()) {
    if (error) *error = file.errorString() + QStringLiteral(": ") + path;
    return false;
  }
  return true;
}

// Code 0 means the service finished without error. audioBytes counts what was written even after a
// failure, and the file at `path` is left for the caller to keep or remove.
TMscSessionResult iFlyTTS_Session(TMscLibrary& library, const QByteArray& text, const QString& path,
                                  const QByteArray& sessionParams, int idleTimeoutMs) {
  TMscSessionResult result;
  const auto fileFailure = [&](const QString& reason) {
    result.code = kCodeFile;
    result.error = QStringLiteral("写入在线合成的音频文件出错：") + reason;
    AppLogAdd(result.error, Log_Error);
  };
  QString reason;
  if (!Write_Wav_Header(kOnlineChannels, kOnlineBits, path, kOnlineSampleRate, &reason)) {
    fileFailure(reason);
    return result;
  }
  QFile file;
  if (!OpenFileByName(file, path, QIODevice::ReadWrite | QIODevice::ExistingOnly, &reason)) {
    fileFailure(reason + QStringLiteral(": ") + path);
    return result;
  }
  int beginError = 0;
  const char* session = library.QTTSSessionBegin(sessionParams.constData(), &beginError);
  if (session == nullptr || beginError != 0) {
    result.code = beginError != 0 ? beginError : kCodeNoSession;
    result.error = codeLine(u"开始讯飞平台合成会话时出错，返回码：", result.code);
    AppLogAdd(result.error, Log_Info);
    return result;  // no session to end
  }
  // The service may hand back a pointer into its own state: the id is kept as our own copy.
  const QByteArray sessionId(session);

  const int putCode = library.QTTSTextPut(sessionId.constData(), text.constData(),
                                          static_cast<unsigned int>(text.size()), "");
  if (putCode != 0) {
    result.code = putCode;
    result.error = codeLine(u"向讯飞平台提交文本时出错，返回码：", putCode);
    AppLogAdd(result.error, Log_Info);
  } else {
    // Appends after the header. The idle timer starts here, so the wait for the first piece also
    // counts against idleTimeoutMs.
    file.seek(file.size());
    QElapsedTimer sinceAudio;
    sinceAudio.start();
    while (true) {
      unsigned int pieceBytes = 0;
      int status = 0;
      int audioError = 0;
      const void* audio = library.QTTSAudioGet(sessionId.constData(), &pieceBytes, &status, &audioError);
      const bool gotAudio = audio != nullptr && pieceBytes > 0;
      if (gotAudio) {
        // The data size field holds 32 bits, and the RIFF size 36 more.
        if (result.audioBytes + pieceBytes > qint64(0xFFFFFFFFu) - 36) {
          fileFailure(QStringLiteral("too much audio for a WAV file: ") + path);
          break;
        }
        if (file.write(static_cast<const char*>(audio), pieceBytes) != qint64(pieceBytes)) {
          fileFailure(file.errorString() + QStringLiteral(": ") + path);
          break;
        }
        result.audioBytes += pieceBytes;
        sinceAudio.restart();
      }
      // The service's code reaches the caller with no text set here, so the caller logs its
      // generic line for it.
      if (audioError != 0) {
        result.code = audioError;
        break;
      }
      if (status == 2) break;
      processPendingEvents();
      // Only a call that brought no audio waits, so pieces that come back to back are fetched
      // without pause. The timeout runs from the last piece: with 10000 ms the message reads 10
      // seconds.
      if (!gotAudio) {
        if (sinceAudio.elapsed() > idleTimeoutMs) {
          result.code = kCodeTimeout;
          result.error = QStringLiteral("讯飞平台%1秒没有送来音频，合成中止").arg(idleTimeoutMs / 1000.0);
          AppLogAdd(result.error, Log_Info);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePauseMs));
      }
    }
    // Sizes are patched after a service error or timeout too, so the part file stays a consistent
    // WAV; only a write failure skips this. For 32000 bytes of audio, offset 4 gets 32036 and
    // offset 40 gets 32000.
    if (result.code != kCodeFile) {
      const bool sized = file.seek(4) && file.write(le32(static_cast<quint32>(result.audioBytes + 36))) == 4 &&
                         file.seek(40) && file.write(le32(static_cast<quint32>(result.audioBytes))) == 4 &&
                         file.flush() && ::fsync(file.handle()) == 0;
      if (!sized && result.code == 0) fileFailure(file.errorString() + QStringLiteral(": ") + path);
    }
  }
  file.close();
  library.QTTSSessionEnd(sessionId.constData(), "Normal");
  return result;
}

// True only once the new WAV has the target's name. On false, `error` gets the reason and the
// target keeps its old content.
bool iFlyTTS_To_Wav(const TPeddleItem& item, const QString& text, const QString& wavPath, QString* error,
                    TMscLibrary& library, int idleTimeoutMs) {
  const auto fail = [&](const QString& reason, bool log) {
    if (log) AppLogAdd(reason, Log_Info);
    if (error) *error = reason;
    return false;
  };
  if (!library.Loaded()) {
    return fail(QStringLiteral("在线语音合成库未加载，无法在线合成：") + library.LoadError(), true);
  }
  const QString recordProblem = iFlyRecordProblem(item);
  if (!recordProblem.isEmpty()) return fail(recordProblem, true);
  QString target;
  const QString outputProblem = targetProblem(wavPath, &target);
  if (!outputProblem.isEmpty()) {
    return fail(QStringLiteral("写入在线合成的音频文件出错：") + outputProblem + QStringLiteral(": ") + wavPath, true);
  }

  // Login comes after all local checks, so a bad record or path opens no connection. Each later
  // exit logs out, even when the login itself failed.
  const int loginCode = library.MSPLogin("", "", iFlyLoginParams(item.Speech().AppID()).constData());
  if (loginCode != 0) {
    library.MSPLogout();
    return fail(codeLine(u"登录讯飞开放平台出错，返回码：", loginCode), true);
  }
  const QByteArray gbk = ToGbk(text);
  if (gbk.isEmpty()) {
    library.MSPLogout();
    return fail(QStringLiteral("文稿内容为空"), false);
  }
  // Converting back shows whether GBK lost characters; synthesis goes on regardless, and only a
  // warning is logged.
  if (FromGbk(gbk) != text) AppLogAdd(QStringLiteral("文稿中有GBK不能表示的字符，在线合成时读作“?”"), Log_Warn);

  // The audio goes to a file of its own beside the document's WAV (one file system, so the
  // finished file can take the name at once).
  const QString streamPath = FolderPart(target) + QLatin1Char('.') + FileNamePart(target) + QLatin1Char('.') +
                             QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
  // The part file gets 12 characters of a fresh UUID, so two syntheses of one target never share a
  // file. The logout follows whatever the session returned.
  const TMscSessionResult session = iFlyTTS_Session(library, gbk, streamPath, iFlySessionParams(item), idleTimeoutMs);
  library.MSPLogout();

  QString problem;
  if (session.code != 0) {
    const QString line = codeLine(u"连接讯飞平台合成音频时出错，返回码：", session.code);
    AppLogAdd(line, Log_Info);
    problem = session.error.isEmpty() ? line : session.error;
  } else if (session.audioBytes == 0) {
    // Nothing silent goes to air: a session without audio is no document.
    problem = QStringLiteral("讯飞平台没有送来音频，文稿没有声音");
    AppLogAdd(problem, Log_Info);
  } else {
    QFile made;
    QString reason;
    if (!OpenFileByName(made, streamPath, QIODevice::ReadOnly, &reason)) {
      problem = QStringLiteral("写入在线合成的音频文件出错：") + reason + QStringLiteral(": ") + streamPath;
    } else {
      // The whole part file is read back and checked before it may replace anything, so a broken
      // stream never overwrites a good WAV.
      const QString wavProblem = SpeechWavProblem(made.readAll());
      if (!wavProblem.isEmpty()) problem = QStringLiteral("在线合成的音频不能播出：") + wavProblem;
    }
    if (problem.isEmpty()) {
      // The document's WAV keeps the permissions the operator gave it.
      const FileStatus old = StatFile(target);
      // Copies the old file's mode bits, special bits included, onto the part file; a new target
      // keeps the mode the part file was created with.
      if (old.isRegular()) ::chmod(EncodeFileName(streamPath).constData(), static_cast<mode_t>(old.permissions & 07777u));
      // On one file system the rename swaps the target in a single step, so a reader sees the old
      // WAV or the new one, never a mix.
      if (::rename(EncodeFileName(streamPath).constData(), EncodeFileName(target).constData()) != 0) {
        problem = QStringLiteral("写入在线合成的音频文件出错：") + FileErrorText(errno) + QStringLiteral(": ") + wavPath;
      } else {
        syncFolder(FolderPart(target));
      }
    }
    if (!problem.isEmpty()) AppLogAdd(problem, Log_Info);
  }
  if (!problem.isEmpty()) {
    ::unlink(EncodeFileName(streamPath).constData());
    if (error) *error = problem;
    return false;
  }
  AppLogAdd(QStringLiteral("连接讯飞平台合成音频成功"), Log_Info);
  return true;
}

}  // namespace bvx::speech
