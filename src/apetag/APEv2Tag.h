#pragma once
// The APEv2 tag kit: reads and writes the APEv2 tag (format 2.0: 32-byte header and footer with the
// "APETAGEX" preamble) at the end of an audio file, before a trailing ID3v1 tag when there is one.
// Reading also accepts a tag without a header and an APEv1 tag (version 1000); writing always
// writes version 2000 with header and footer.
//
// Threads: a TAPEv2Tag is a plain value object. Any thread may use one, but one object must not be
// used by two threads at once. Files are only touched inside LoadFromFile and SaveToFile.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

#include "common/FileNames.h"

// Results of LoadFromFile and SaveToFile.
enum TAPEv2Result : int {
  APE_OK = 0,           // a tag was read / the tag was written
  APE_NO_TAG = 1,       // the file holds no APE tag
  APE_FILE_ERROR = 2,   // the file could not be opened or read (missing, no permission)
  APE_BAD_TAG = 3,      // there is an APE tag but its header, footer or items do not add up
  APE_WRITE_ERROR = 4,  // the file could not be written; its audio is unchanged
  APE_LOCKED = 5,       // another writer holds the file's lock; nothing was written
  APE_NO_SPACE = 6,     // the new tag does not fit on the disk (no space, quota): file unchanged
  APE_CHANGED = 7,      // the file is no longer the one expected (replaced or rewritten): nothing written
};

// Item flags of the format (bits 1-2: the value's kind; bit 0: read-only).
enum : std::uint32_t {
  APE_ITEM_READ_ONLY = 0x1u,
  APE_ITEM_KIND_MASK = 0x6u,
  APE_ITEM_KIND_TEXT = 0x0u,     // UTF-8 text; several values are separated by NUL
  APE_ITEM_KIND_BINARY = 0x2u,   // bytes
  APE_ITEM_KIND_LOCATOR = 0x4u,  // UTF-8 text naming an outside resource
};

// One item of a tag: its key (printable ASCII, 2 to 255 characters), its value as stored and its
// flags. Items read from a file keep their bytes and flags, so a read and a save change nothing
// but what the caller changed.
struct TAPEv2Frame {
  QByteArray Name;
  QByteArray Value;
  std::uint32_t Flags = APE_ITEM_KIND_TEXT;

  bool IsBinary() const { return (Flags & APE_ITEM_KIND_MASK) == APE_ITEM_KIND_BINARY; }
  // The value as text (UTF-8); empty for a binary item.
  QString Text() const;
};

class TAPEv2Tag {
 public:
  // Empties the object, then reads the file's tag. APE_OK (0) when a tag was read, even an empty
  // one; otherwise one of TAPEv2Result. A broken tag leaves the object empty.
  int LoadFromFile(const QString& fileName);

  // True when the last read found at least one item.
  bool Loaded() const { return FLoaded; }

  // Index of the first item whose key is exactly `name` (case matters); -1 when there is none.
  int FrameExists(const QString& name) const;

  // Appends a text item, even when an item of that name exists. False (and nothing added) when the
  // key is not a valid APEv2 key: 2 to 255 printable ASCII characters, not "ID3", "TAG", "OggS"
  // or "MP+".
  bool AddTextFrame(const QString& name, const QString& text);

  // Writes the object's items into the file's tag, replacing the tag at the end of the file and
  // keeping every byte of the audio and a trailing ID3v1 tag. With no items, the file's tag is
  // removed. APE_OK (0) or one of TAPEv2Result; LastError() says why a save failed.
  //
  // A failed save loses nothing: the room the new tag needs is reserved before the first byte is
  // written, so lack of space (APE_NO_SPACE) leaves the file byte for byte as it was; a write that
  // fails later (I/O error, a file size limit) puts the old tag back and cuts the file to its old
  // length. Should the process die half-way instead, the order of the writes still leaves the
  // audio intact, the old or no valid tag, and one whole copy of the ID3v1 tag.
  //
  // With `expected`, the file is written only while it is still that file (SameFile: same device,
  // inode, size and time of change); otherwise APE_CHANGED and nothing is written.
  int SaveToFile(const QString& fileName, const FileStatus* expected = nullptr);

  // Why the last LoadFromFile or SaveToFile failed, in FileErrorText's words ("no space left",
  // "in use", "is a directory", ...); empty after a success.
  QString LastError() const { return FLastError; }

  // Text of the first item whose key matches `name` without regard to case; empty when there is
  // none (or it is binary).
  QString ReadFrameByNameAsText(const QString& name) const;

  // Removes all items.
  void Clear();

  int FrameCount() const { return static_cast<int>(FFrames.size()); }
  const TAPEv2Frame& Frame(int index) const { return FFrames.at(index); }
  const QList<TAPEv2Frame>& Frames() const { return FFrames; }

  // The version of the tag last read (1000 or 2000); 0 when none was read.
  int Version() const { return FVersion; }

  // A short English text for a TAPEv2Result, for log lines and the command line.
  static QString ResultText(int result);

 private:
  int fail(int result, const QString& reason);

  QList<TAPEv2Frame> FFrames;
  bool FLoaded = false;
  int FVersion = 0;
  QString FLastError;
};
