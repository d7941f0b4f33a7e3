#pragma once
// Start and end points stored in the music files: the three APEv2 items "SPONIT", "EPONIT" and
// "LENGTH", measured once by the silence scan and trusted from then on.
//
// Threads: Tag_Music_File and Start_SacnFile_Add_APETag run on the thread that owns the probing
// engine they are given (the UI thread for files copied in, the tag pass's own thread at start-up).
// The number texts may be used from any thread.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class TBAudioEngine;

// The names of the three items.
QString SponitItemName();  // "SPONIT": start point in seconds
QString EponitItemName();  // "EPONIT": end point in seconds
QString LengthItemName();  // "LENGTH": length in seconds

// A number as the general number format writes it: the shortest form with up to 15 significant
// digits, no thousands separator, no trailing zeros, the locale's decimal separator
// (1.22, 197.53, 3, 0; 1,22 on a comma locale). Exponent form ("1E-6", "1E20") only outside
// 0.00001 .. 10^15, as that format does.
QString SecondsToText(double seconds, const QLocale& locale = QLocale());
// The number in such a text, read with the locale's decimal separator; 0 for a text that is not
// a number (ok false then).
double TextToSeconds(const QString& text, const QLocale& locale = QLocale(), bool* ok = nullptr);

// What Tag_Music_File did with a file.
enum class TTagOutcome {
  Missing,        // no regular file at the path (missing, a folder, a FIFO, unreadable)
  OpenFailed,     // the probing engine could not open it: left untagged, tried again next time
  Tagged,         // it had no tag (or an empty or broken one) and now carries the three items
  Appended,       // its tag lacked "SPONIT": the three items were appended to the items it had
  AlreadyTagged,  // it carries "SPONIT": the stored points are trusted
  WriteFailed,    // measured, but the file could not be written (read-only, locked, disk full): unchanged
  Outside,        // it lies outside the music folder (reached through a link): left alone
  Changed,        // replaced or rewritten while it was measured: left alone, tried again next time
};
// "missing", "open-failed", "tagged", "appended", "already-tagged", "write-failed", "outside",
// "changed".
QString TagOutcomeName(TTagOutcome outcome);

// Makes sure the file carries the three items, measuring it with the engine's silence scan when
// it does not. Uses the engine's tag object; a file without a tag is opened in the engine first
// (and closed again, which empties the tag object), one whose tag lacks "SPONIT" is not. A file
// that cannot be written is left as it is and logged.
//
// The file is held open by its bytes from the first look to the save: the engine measures that
// very file, and the points are written only into it, and only while it is still the file at that
// name, unchanged (a file replaced meanwhile never gets another file's points). With a
// `musicFolder`, a file whose real place (every link followed) lies outside that folder is left
// alone. `reason`, when given, says why a file was not tagged ("is a directory", "no space
// left", ...); for OpenFailed the engine's OnError tells.
TTagOutcome Tag_Music_File(TBAudioEngine& player, const QString& file, const QString& musicFolder = QString(),
                           QString* reason = nullptr);

// The per-file loop of the tag pass over the music folder: Tag_Music_File for each path in
// order, restricted to `musicFolder`, giving up the rest of the time slice after each; stops
// before the next file once `stop` is set. `progress`, when given, hears before each file how many
// are done, of how many, and the one now in hand. Returns how many files were handled.
using TTagProgressFn = std::function<void(int filesDone, int filesTotal, const QString& currentFile)>;
int Tag_Music_Files(TBAudioEngine& player, const QStringList& paths, const QString& musicFolder,
                    const std::atomic<bool>* stop = nullptr, const TTagProgressFn& progress = {});

// Empties `musicList`, scans the folder into it (the seven music masks, subfolders included) and
// tags every file found that lies inside it. The start-up pass runs the same loop over its own
// copy of the paths (see TagPass.h).
int Start_SacnFile_Add_APETag(TBAudioEngine& APlayer, const QString& APath, QStringList& musicList,
                              const std::atomic<bool>* stop = nullptr);
