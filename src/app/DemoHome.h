#pragma once
// The demo home: a program home and a documents folder of their own under
// $XDG_DATA_HOME/Brondavox-demo/, filled on first use with two sample shop documents spoken by
// the local Mandarin voice and a few music tracks made by the program itself, so a newcomer hears
// a broadcast at once without touching the real home or documents. Later starts reuse what is
// there and make only what is missing. UI thread (the synthesis waits for the speech engine).

#include <QByteArray>
#include <QString>

// "<XDG data folder>/Brondavox-demo/", ending in "/"; $HOME/.local/share/Brondavox-demo/ when
// XDG_DATA_HOME is not set or not absolute.
QString DemoHomeRoot();

// What the demo home is made of, under a root folder ending in "/": the program home is the root,
// the documents base is "<root>Documents/".
QString DemoProgramHome(const QString& root);
QString DemoDocumentsBase(const QString& root);

// The demo music: the file names (in the music folder) and the tracks themselves, as whole WAV
// files (44.1 kHz, 16-bit, stereo), the same bytes every time.
int DemoTrackCount();
QString DemoTrackFileName(int index);
QByteArray MakeDemoTrackWav(int index);

// The sample documents' titles and texts.
int DemoDocumentCount();
QString DemoDocumentTitle(int index);
QString DemoDocumentText(int index);

// Fills the demo home under `root` (empty: DemoHomeRoot()): its folders, every demo track whose
// file is missing, and every sample document whose title the list lacks (text and WAV file made
// with the local Mandarin voice, a row added, the list file saved). What the operator added to
// the demo home is left alone. Sets `home` and `docs` whenever the folders exist, and then points
// BRONDAVOX_HOME and BRONDAVOX_DOCS at them for this process, so the run uses the demo home even
// when something could not be made. False with the reasons (one a line) in `error` when anything
// is missing afterwards.
bool PrepareDemoHome(QString* home, QString* docs, QString* error, const QString& root = {});
