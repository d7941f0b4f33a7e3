/*
 * Codes the fields of the voice and document records at fixed byte offsets. The bvx::records
 * helpers read and write UTF-16 text, length-prefixed GBK text, 32-bit integers and doubles, all
 * little-endian. Most accessors of TSpeechInfo and TPeddleItem are one helper call on the record's
 * byte array with the field's offset and width. Each field's width in bytes ends where the next
 * offset begins: DocTitle at 40 with 40 units takes 80 bytes, up to TTSLib at 120. TBGMItem's
 * Duration is cut to its GBK width in memory only.
 */
#include "documents/Records.h"

#include <cstring>

#include "common/GbkText.h"

namespace bvx::records {

QString readUtf16Text(const std::uint8_t* bytes, int offset, int units) {
  QString text;
  text.reserve(units);
  for (int i = 0; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
    // A NUL unit ends the text. A field filled to all its units has no terminator and is read
    // whole.
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

void writeUtf16Text(std::uint8_t* bytes, int offset, int units, const QString& text) {
  // A text longer than the field is cut to `units` code units, and then no terminator is written.
  const int count = static_cast<int>(std::min<qsizetype>(text.size(), units));
  for (int i = 0; i < count; ++i) {
    const char16_t unit = text.at(i).unicode();
    bytes[offset + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
    bytes[offset + 2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  // Only bytes up to the terminator change. "AB" in a 40-unit field writes A, B and one NUL, and
  // units 3 to 39 keep what they held, which keeps a read-and-write-back byte-exact.
  if (count < units) {
    bytes[offset + 2 * count] = 0;
    bytes[offset + 2 * count + 1] = 0;
  }
}

QString readShortText(const std::uint8_t* bytes, int offset, int maxBytes) {
  // A length byte beyond the field (a record from elsewhere) is taken as the field's width, so a
  // reader never strays into the next field; the text then ends at its first NUL, as a C string
  // of the producer did, instead of carrying the field's padding along.
  const int length = std::min<int>(bytes[offset], maxBytes);
  const auto* text = reinterpret_cast<const char*>(bytes + offset + 1);
  const auto* nul = static_cast<const char*>(std::memchr(text, 0, static_cast<size_t>(length)));
  return FromGbk(QByteArray(text, nul != nullptr ? static_cast<int>(nul - text) : length));
}

void writeShortText(std::uint8_t* bytes, int offset, int maxBytes, const QString& text) {
  // The length byte counts the cut GBK bytes, at most maxBytes, and bytes behind them keep their
  // old values. For example, three two-byte characters in the 5-byte Language field are cut to 4
  // bytes, length 4.
  const QByteArray gbk = CutGbk(ToGbk(text), maxBytes);
  bytes[offset] = static_cast<std::uint8_t>(gbk.size());
  std::memcpy(bytes + offset + 1, gbk.constData(), static_cast<size_t>(gbk.size()));
}

std::int32_t readInt32(const std::uint8_t* bytes, int offset) {
  // Little-endian: bytes 10 27 00 00 (hex) give 0x2710, which is 10000. Assembling in uint32 keeps
  // the 24-bit shift of the top byte defined.
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[offset]) |
                          (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
  return static_cast<std::int32_t>(v);
}

void writeInt32(std::uint8_t* bytes, int offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

double readDouble(const std::uint8_t* bytes, int offset) {
  std::uint64_t bits = 0;
  // Bytes are collected from the last one down, so byte 0 ends up lowest: the stored bytes are the
  // little-endian form of the double's bits.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[offset + i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void writeDouble(std::uint8_t* bytes, int offset, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace bvx::records

using namespace bvx::records;

namespace {

// Readers take exactly 1 as true.
bool readBool(const std::uint8_t* bytes, int offset) { return bytes[offset] == 1; }
// Only 1 or 0 is written, so a written value reads back the same.
void writeBool(std::uint8_t* bytes, int offset, bool value) { bytes[offset] = value ? 1 : 0; }

template <std::size_t N>
bool copyIn(std::array<std::uint8_t, N>& target, const QByteArray& bytes) {
  // N comes from the target array, so the length is checked against Size for both record types.
  if (bytes.size() != static_cast<qsizetype>(N)) return false;
  std::memcpy(target.data(), bytes.constData(), N);
  return true;
}

}  // namespace

// TSpeechInfo

QString TSpeechInfo::CLSID() const { return readUtf16Text(data(), OfsCLSID, 40); }
// Widths are counted in code units for UTF-16 fields and in bytes for GBK fields. CLSID is 40
// units, which is 80 bytes, from 0 up to DefaultName at 80.
void TSpeechInfo::SetCLSID(const QString& v) { writeUtf16Text(data(), OfsCLSID, 40, v); }
QString TSpeechInfo::DefaultName() const { return readUtf16Text(data(), OfsDefaultName, 80); }
void TSpeechInfo::SetDefaultName(const QString& v) { writeUtf16Text(data(), OfsDefaultName, 80, v); }
QString TSpeechInfo::VoicePath() const { return readUtf16Text(data(), OfsVoicePath, 256); }
void TSpeechInfo::SetVoicePath(const QString& v) { writeUtf16Text(data(), OfsVoicePath, 256, v); }
// Age is 20 GBK bytes behind a length byte, 21 bytes in all, ending at Gender's offset 773.
QString TSpeechInfo::Age() const { return readShortText(data(), OfsAge, 20); }
void TSpeechInfo::SetAge(const QString& v) { writeShortText(data(), OfsAge, 20, v); }
QString TSpeechInfo::Gender() const { return readShortText(data(), OfsGender, 8); }
void TSpeechInfo::SetGender(const QString& v) { writeShortText(data(), OfsGender, 8, v); }
QString TSpeechInfo::Language() const { return readShortText(data(), OfsLanguage, 5); }
void TSpeechInfo::SetLanguage(const QString& v) { writeShortText(data(), OfsLanguage, 5, v); }
QString TSpeechInfo::Name() const { return readUtf16Text(data(), OfsName, 80); }
void TSpeechInfo::SetName(const QString& v) { writeUtf16Text(data(), OfsName, 80, v); }
QString TSpeechInfo::Vendor() const { return readUtf16Text(data(), OfsVendor, 80); }
void TSpeechInfo::SetVendor(const QString& v) { writeUtf16Text(data(), OfsVendor, 80, v); }
QString TSpeechInfo::Version() const { return readShortText(data(), OfsVersion, 10); }
void TSpeechInfo::SetVersion(const QString& v) { writeShortText(data(), OfsVersion, 10, v); }
// Rating's 8 bytes at 1120 end before StarLevel at 1128.
double TSpeechInfo::Rating() const { return readDouble(data(), OfsRating); }
void TSpeechInfo::SetRating(double v) { writeDouble(data(), OfsRating, v); }
QString TSpeechInfo::StarLevel() const { return readUtf16Text(data(), OfsStarLevel, 6); }
void TSpeechInfo::SetStarLevel(const QString& v) { writeUtf16Text(data(), OfsStarLevel, 6, v); }
QString TSpeechInfo::Detail() const { return readUtf16Text(data(), OfsDetail, 40); }
void TSpeechInfo::SetDetail(const QString& v) { writeUtf16Text(data(), OfsDetail, 40, v); }
bool TSpeechInfo::Online() const { return readBool(data(), OfsOnline); }
void TSpeechInfo::SetOnline(bool v) { writeBool(data(), OfsOnline, v); }
QString TSpeechInfo::AppID() const { return readShortText(data(), OfsAppID, 10); }
void TSpeechInfo::SetAppID(const QString& v) { writeShortText(data(), OfsAppID, 10, v); }
QString TSpeechInfo::Info() const { return readUtf16Text(data(), OfsInfo, 40); }
void TSpeechInfo::SetInfo(const QString& v) { writeUtf16Text(data(), OfsInfo, 40, v); }
// ImageIndex takes the record's last 4 bytes, 1324 to 1327.
std::int32_t TSpeechInfo::ImageIndex() const { return readInt32(data(), OfsImageIndex); }
void TSpeechInfo::SetImageIndex(std::int32_t v) { writeInt32(data(), OfsImageIndex, v); }

QByteArray TSpeechInfo::toBytes() const {
  return QByteArray(reinterpret_cast<const char*>(FBytes.data()), Size);
}
bool TSpeechInfo::fromBytes(const QByteArray& bytes) { return copyIn(FBytes, bytes); }

// TPeddleItem

QString TPeddleItem::sGUID() const { return readShortText(data(), OfssGUID, 38); }
// sGUID holds at most 38 GBK bytes behind its length byte, 39 bytes before DocTitle at 40.
void TPeddleItem::SetsGUID(const QString& v) { writeShortText(data(), OfssGUID, 38, v); }
QString TPeddleItem::DocTitle() const { return readUtf16Text(data(), OfsDocTitle, 40); }
void TPeddleItem::SetDocTitle(const QString& v) { writeUtf16Text(data(), OfsDocTitle, 40, v); }
QString TPeddleItem::TTSLib() const { return readUtf16Text(data(), OfsTTSLib, 80); }
void TPeddleItem::SetTTSLib(const QString& v) { writeUtf16Text(data(), OfsTTSLib, 80, v); }
bool TPeddleItem::OnLine() const { return readBool(data(), OfsOnLine); }
void TPeddleItem::SetOnLine(bool v) { writeBool(data(), OfsOnLine, v); }
std::int32_t TPeddleItem::Speed() const { return readInt32(data(), OfsSpeed); }
void TPeddleItem::SetSpeed(std::int32_t v) { writeInt32(data(), OfsSpeed, v); }
std::int32_t TPeddleItem::Pitch() const { return readInt32(data(), OfsPitch); }
void TPeddleItem::SetPitch(std::int32_t v) { writeInt32(data(), OfsPitch, v); }
std::int32_t TPeddleItem::Format() const { return readInt32(data(), OfsFormat); }
void TPeddleItem::SetFormat(std::int32_t v) { writeInt32(data(), OfsFormat, v); }
// Volume is a raw byte, 0 to 255, with no conversion.
std::uint8_t TPeddleItem::Volume() const { return data()[OfsVolume]; }
void TPeddleItem::SetVolume(std::uint8_t v) { data()[OfsVolume] = v; }
bool TPeddleItem::UseBGM() const { return readBool(data(), OfsUseBGM); }
void TPeddleItem::SetUseBGM(bool v) { writeBool(data(), OfsUseBGM, v); }

// Returns a copy of the 1328 bytes at OfsSpeech, and 816 + 1328 ends at Size, 2144. Changing the
// returned TSpeechInfo leaves this record alone until SetSpeech copies it back.
TSpeechInfo TPeddleItem::Speech() const {
  TSpeechInfo speech;
  std::memcpy(speech.data(), data() + OfsSpeech, TSpeechInfo::Size);
  return speech;
}
void TPeddleItem::SetSpeech(const TSpeechInfo& v) {
  std::memcpy(data() + OfsSpeech, v.data(), TSpeechInfo::Size);
}

QByteArray TPeddleItem::toBytes() const {
  return QByteArray(reinterpret_cast<const char*>(FBytes.data()), Size);
}
bool TPeddleItem::fromBytes(const QByteArray& bytes) { return copyIn(FBytes, bytes); }

// TBGMItem

void TBGMItem::SetDuration(const QString& v) { Duration = FromGbk(CutGbk(ToGbk(v), DurationBytes)); }
