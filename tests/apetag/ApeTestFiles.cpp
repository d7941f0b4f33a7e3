/*
 * Builds fixtures for APEv2 tag tests. Short tone files are made by running ffmpeg, with a java
 * converter for .ape. The decoded audio stream is reduced to an MD5. A python helper script reads
 * and writes tags through mutagen as a second opinion. The raw* functions assemble tag bytes by
 * hand, little-endian; rawApeTag combines rawApeItems and rawApeBlock so the size and count fields
 * agree with the body. mutagenPython probes for a python interpreter once and caches it, and both
 * tag helpers give up when it is empty.
 */
#include "ApeTestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "TestSupport.h"

namespace bvx::test {

namespace {

// The helper script sits in the test source folder, which is fixed at build time through
// BRONDAVOX_APETAG_TEST_DIR.
QString scriptPath() {
  return QStringLiteral(BRONDAVOX_APETAG_TEST_DIR) + QStringLiteral("/mutagen_ape.py");
}

// Writes the value least significant byte first; for example 2000 (0x7D0) becomes D0 07 00 00.
void appendU32(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

bool makeToneFile(const QString& path, double seconds, const QStringList& extraArgs,
                  double silenceSeconds) {
  // The suffix is lowercased, so a .APE name also goes through the WAV step.
  const QString suffix = QFileInfo(path).suffix().toLower();
  const bool viaWav = suffix == QStringLiteral("ape");
  // For .ape, ffmpeg writes a temporary WAV next to the target, and the java tool then converts
  // that WAV to path.
  const QString target = viaWav ? path + QStringLiteral(".wav") : path;
  QString filter = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds);
  // adelay takes milliseconds and delays every channel, while apad adds the trailing silence in
  // seconds; for example 1.5 gives adelay=1500 and pad_dur=1.5.
  if (silenceSeconds > 0) {
    filter += QStringLiteral(",adelay=%1:all=1,apad=pad_dur=%2")
                  .arg(static_cast<int>(silenceSeconds * 1000))
                  .arg(silenceSeconds);
  }
  QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), filter,
                   QStringLiteral("-ac"), QStringLiteral("2")};
  if (suffix == QStringLiteral("ogg")) args << QStringLiteral("-c:a") << QStringLiteral("libvorbis");
  args << extraArgs << target;
  if (runProgram(QStringLiteral("ffmpeg"), args) != 0) return false;
  if (viaWav) {
    const int rc = runProgram(QStringLiteral("java"),
                              {QStringLiteral("-jar"), QStringLiteral("/usr/share/java/jmac.jar"),
                               QStringLiteral("c2"), target, path});
    // The temporary WAV is removed whether or not the conversion worked.
    QFile::remove(target);
    if (rc != 0) return false;
  }
  // A zero exit status is not enough: an empty or missing output still counts as failure.
  return QFileInfo(path).size() > 0;
}

QByteArray decodedPcmMd5(const QString& path) {
  QByteArray pcm;
  // Only the audio streams (0:a) are decoded, to raw 16-bit PCM on standard output, so tags and
  // pictures do not affect the hash. A failed run or no audio gives an empty result.
  if (runProgram(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                  QStringLiteral("s16le"), QStringLiteral("-")},
                 &pcm) != 0 ||
      pcm.isEmpty())
    return {};
  return QCryptographicHash::hash(pcm, QCryptographicHash::Md5).toHex();
}

QString mutagenPython() {
  // Probed once per process. The absolute path is tried before whatever python3 the PATH finds,
  // and a candidate counts only if it imports mutagen.apev2. An empty result is cached too.
  static const QString found = [] {
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
      if (runProgram(candidate, {QStringLiteral("-c"), QStringLiteral("import mutagen.apev2")}) == 0)
        return candidate;
    }
    return QString();
  }();
  return found;
}

QList<ApeItemSeen> readTagIndependently(const QString& path, bool* ok) {
  *ok = false;
  QList<ApeItemSeen> items;
  QByteArray out;
  if (mutagenPython().isEmpty() ||
      runProgram(mutagenPython(), {scriptPath(), QStringLiteral("read"), path}, &out) != 0)
    return items;
  const QJsonDocument doc = QJsonDocument::fromJson(out);
  // Each row is [key, kind, value]; missing fields read as empty strings.
  for (const QJsonValue& row : doc.array()) {
    const QJsonArray fields = row.toArray();
    items.append({fields.at(0).toString(), fields.at(1).toString(), fields.at(2).toString()});
  }
  *ok = doc.isArray();
  return items;
}

bool writeTagIndependently(const QString& path, const QStringList& assignments) {
  return !mutagenPython().isEmpty() &&
         runProgram(mutagenPython(), QStringList{scriptPath(), QStringLiteral("write"), path} +
                                         assignments) == 0;
}

QByteArray rawApeItems(const QList<RawApeItem>& items) {
  QByteArray out;
  for (const RawApeItem& item : items) {
    // Per item: value length, flags, key, a NUL, then the value; for example key "A" with value
    // "xy" takes 4+4+1+1+2 = 12 bytes.
    appendU32(out, static_cast<std::uint32_t>(item.value.size()));
    appendU32(out, item.flags);
    out += item.key;
    out += '\0';
    out += item.value;
  }
  return out;
}

QByteArray rawApeBlock(std::uint32_t version, std::uint32_t sizeBytes, std::uint32_t count,
                       std::uint32_t flags) {
  // Always 32 bytes: 8 bytes of magic, four 32-bit fields, and 8 zero bytes.
  QByteArray out("APETAGEX");
  appendU32(out, version);
  appendU32(out, sizeBytes);
  appendU32(out, count);
  appendU32(out, flags);
  out += QByteArray(8, '\0');
  return out;
}

QByteArray rawApeTag(const QList<RawApeItem>& items, std::uint32_t version, bool withHeader) {
  const QByteArray body = rawApeItems(items);
  // The size counts the items plus one 32-byte block, never the header. One 12-byte item gives 44,
  // and with a header the whole tag is 76 bytes.
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  const auto count = static_cast<std::uint32_t>(items.size());
  QByteArray out;
  if (withHeader) out += rawApeBlock(version, size, count, 0xA0000000u);
  out += body;
  out += rawApeBlock(version, size, count, withHeader ? 0x80000000u : 0u);
  return out;
}

QByteArray rawId3v1(const QByteArray& title) {
  QByteArray out("TAG");
  // The title is cut or NUL-padded to exactly 30 bytes after the 3-byte marker, and the remaining
  // 95 bytes are zero.
  out += title.left(30).leftJustified(30, '\0');
  out += QByteArray(128 - out.size(), '\0');
  return out;
}

}  // namespace bvx::test
