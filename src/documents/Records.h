#pragma once
// The fixed-layout records that carry documents, voices, music files and the play policy.
//
// TSpeechInfo and TPeddleItem are file formats (a document record is stored byte for byte in
// "DocList.dat"), so they keep their bytes and code every field at its offset, little-endian.
// Bytes a setter does not reach (behind a text's terminator, reserved fields) keep what they held,
// so a record read from a file and written back is the same record, byte for byte.
// Values; copy freely; any thread.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace bvx::records {

// UTF-16 text of `units` code units at `offset`: up to the first NUL or all units.
QString readUtf16Text(const std::uint8_t* bytes, int offset, int units);
// Writes the first `units` units of the text; a shorter text is followed by one NUL unit.
void writeUtf16Text(std::uint8_t* bytes, int offset, int units, const QString& text);
// Short GBK text of at most `maxBytes` bytes behind a length byte at `offset`, ending early at a
// NUL byte.
QString readShortText(const std::uint8_t* bytes, int offset, int maxBytes);
// Converts to GBK, cuts at `maxBytes` back to a whole character, writes the length and the bytes.
void writeShortText(std::uint8_t* bytes, int offset, int maxBytes, const QString& text);
std::int32_t readInt32(const std::uint8_t* bytes, int offset);
void writeInt32(std::uint8_t* bytes, int offset, std::int32_t value);
double readDouble(const std::uint8_t* bytes, int offset);
void writeDouble(std::uint8_t* bytes, int offset, double value);

}  // namespace bvx::records

// One voice, 1328 bytes.
class TSpeechInfo {
 public:
  static constexpr int Size = 1328;
  // Field offsets within the record.
  enum Offset : int {
    OfsCLSID = 0, OfsDefaultName = 80, OfsVoicePath = 240, OfsAge = 752, OfsGender = 773,
    OfsLanguage = 782, OfsName = 788, OfsVendor = 948, OfsVersion = 1108, OfsRating = 1120,
    OfsStarLevel = 1128, OfsDetail = 1140, OfsOnline = 1220, OfsAppID = 1221, OfsCharSet = 1232,
    OfsInfo = 1244, OfsImageIndex = 1324,
  };

  TSpeechInfo() { Init(); }
  // Every byte zero.
  void Init() { FBytes.fill(0); }

  QString CLSID() const;        void SetCLSID(const QString& v);
  QString DefaultName() const;  void SetDefaultName(const QString& v);
  QString VoicePath() const;    void SetVoicePath(const QString& v);
  QString Age() const;          void SetAge(const QString& v);
  QString Gender() const;       void SetGender(const QString& v);
  QString Language() const;     void SetLanguage(const QString& v);
  QString Name() const;         void SetName(const QString& v);
  QString Vendor() const;       void SetVendor(const QString& v);
  QString Version() const;      void SetVersion(const QString& v);
  double Rating() const;        void SetRating(double v);
  QString StarLevel() const;    void SetStarLevel(const QString& v);
  QString Detail() const;       void SetDetail(const QString& v);
  bool Online() const;          void SetOnline(bool v);
  QString AppID() const;        void SetAppID(const QString& v);
  QString Info() const;         void SetInfo(const QString& v);
  std::int32_t ImageIndex() const; void SetImageIndex(std::int32_t v);

  const std::uint8_t* data() const { return FBytes.data(); }
  std::uint8_t* data() { return FBytes.data(); }
  QByteArray toBytes() const;
  // Takes exactly Size bytes; false (record unchanged) for any other length.
  bool fromBytes(const QByteArray& bytes);
  bool operator==(const TSpeechInfo& other) const { return FBytes == other.FBytes; }

 private:
  std::array<std::uint8_t, Size> FBytes{};
};

// One broadcast document, 2144 bytes: the record of the document list file.
class TPeddleItem {
 public:
  static constexpr int Size = 2144;
  enum Offset : int {
    OfssGUID = 0, OfsDocTitle = 40, OfsTTSLib = 120, OfsOnLine = 280, OfsWavFile = 281,
    OfsSpeed = 284, OfsPitch = 288, OfsFormat = 292, OfsVolume = 296, OfsUseBGM = 297,
    OfsBGMCycle = 298, OfsBGMVolume = 299, OfsBGMFile = 300, OfsSpeech = 816,
  };

  TPeddleItem() { Init(); }
  void Init() { FBytes.fill(0); }

  QString sGUID() const;        void SetsGUID(const QString& v);
  QString DocTitle() const;     void SetDocTitle(const QString& v);
  QString TTSLib() const;       void SetTTSLib(const QString& v);
  bool OnLine() const;          void SetOnLine(bool v);
  std::int32_t Speed() const;   void SetSpeed(std::int32_t v);
  std::int32_t Pitch() const;   void SetPitch(std::int32_t v);
  std::int32_t Format() const;  void SetFormat(std::int32_t v);
  std::uint8_t Volume() const;  void SetVolume(std::uint8_t v);
  bool UseBGM() const;          void SetUseBGM(bool v);
  TSpeechInfo Speech() const;   void SetSpeech(const TSpeechInfo& v);

  const std::uint8_t* data() const { return FBytes.data(); }
  std::uint8_t* data() { return FBytes.data(); }
  QByteArray toBytes() const;
  bool fromBytes(const QByteArray& bytes);
  bool operator==(const TPeddleItem& other) const { return FBytes == other.FBytes; }

 private:
  std::array<std::uint8_t, Size> FBytes{};
};

// One background-music file (in memory only).
struct TBGMItem {
  static constexpr int CaptionUnits = 256;
  static constexpr int DurationBytes = 8;

  QString Caption;   // file name without its folder, at most 256 units
  QString Duration;  // playing time as text, at most 8 GBK bytes; "00:00" when unreadable
  QString FileName;  // full path of the file

  void Init() { *this = TBGMItem(); }
  // Setters that apply the field widths.
  void SetCaption(const QString& v) { Caption = v.left(CaptionUnits); }
  void SetDuration(const QString& v);
  void SetFileName(const QString& v) { FileName = v; }
};

// The play policy (in memory only); Init sets the defaults.
struct TPlayPolicySetup {
  bool DocTimeInterval = true;
  std::int32_t DocIntervalSec = 30;
  std::uint8_t DocIntervalBGM = 1;
  std::uint8_t DocPlayMode = 0;
  std::int32_t FadeIn = 300;
  std::int32_t FadeOut = 250;
  std::int32_t FadePause = 500;

  void Init() { *this = TPlayPolicySetup(); }
  bool operator==(const TPlayPolicySetup&) const = default;
};
