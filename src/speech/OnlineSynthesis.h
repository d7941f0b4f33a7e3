#pragma once
// Online synthesis: a document spoken by one of the service's four voices, through the client
// library (MscLibrary.h), into a WAV file of 16 kHz 16-bit mono. Every synthesis logs in and out
// again. The audio arrives in pieces and goes into a file beside the document's WAV: its header is
// written first and its two sizes are set at the end; only a file that holds audio that neither is
// silent nor clips then takes the document's name, so a failed synthesis leaves the document's old
// WAV as it was.
//
// Threads: the UI thread. While the service makes the audio, pending events are processed
// between calls (the window keeps painting), and a call that brings nothing yet is followed by a
// short pause instead of the next call at once.

#include <QByteArray>
#include <QString>

#include "documents/Records.h"
#include "speech/MscLibrary.h"

namespace bvx::speech {

// The login parameters: "appid = " + id + ", work_dir = .".
QByteArray iFlyLoginParams(const QString& appId);
// The session parameters of a document: voice (Speech.DefaultName), speed, volume, pitch and
// background sound 0/1 in the service's form.
QByteArray iFlySessionParams(const TPeddleItem& item);

// Why the record cannot be sent to the service (an application id that is not 8 letters or
// digits, a voice name that is not a plain word, speed, pitch or volume outside 0..100); empty
// when it can. The texts never show the application id.
QString iFlyRecordProblem(const TPeddleItem& item);

// Creates or empties `path` (a regular file) and writes the 44-byte header of a PCM WAV with both
// sizes for no audio yet (36 and 0). False with a reason when the file cannot be written.
bool Write_Wav_Header(int channels, int bitsPerSample, const QString& path, int sampleRate, QString* error);

// What one session ended with.
struct TMscSessionResult {
  int code = 0;            // 0, or the service's code (negative: a failure of our own)
  QString error;           // the logged text of the failure; empty on success
  qint64 audioBytes = 0;   // audio bytes written behind the header
};

// How long the service may send nothing before a session is given up.
inline constexpr int kMscDefaultIdleTimeoutMs = 60000;

// One session writing the WAV file `path`: header, session begun with `sessionParams`, the whole
// GBK `text` put, the audio fetched until the service says it is all there, sizes set, the file
// closed, the session ended with "Normal". The library must be loaded.
TMscSessionResult iFlyTTS_Session(TMscLibrary& library, const QByteArray& text, const QString& path,
                                  const QByteArray& sessionParams, int idleTimeoutMs = kMscDefaultIdleTimeoutMs);

// A whole synthesis of the document `item` with the operator's `text` (sent as typed, in GBK:
// placeholders are not filled) into the WAV file `wavPath`: log in, one session, log out (always,
// once logged in). True only when `wavPath` then holds the speech. False with the logged reason in
// `error` (the service's codes included): library not loaded, application id not set or not
// valid, login refused, empty text, text refused, an error or silence while fetching, no audio at
// all, audio that is silent or clips, the file not writable.
bool iFlyTTS_To_Wav(const TPeddleItem& item, const QString& text, const QString& wavPath, QString* error,
                    TMscLibrary& library = MscLibrary(), int idleTimeoutMs = kMscDefaultIdleTimeoutMs);

}  // namespace bvx::speech
