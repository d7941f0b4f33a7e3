#pragma once
// Test helpers for the tag kit and the music library: audio files made with ffmpeg, a checksum of
// their decoded sound, the independent APEv2 reader/writer (python3-mutagen), and hand-made tag
// bytes for the cases no writer produces.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace bvx::test {

// Makes `seconds` of a sine tone at `path` with ffmpeg; the extension picks the format (mp3, flac,
// wav, ogg, wma, ape through jmac). `extraArgs` go before the output name (e.g. "-write_id3v1",
// "1"). `silenceSeconds` of silence lead and trail the tone. False when the file was not made.
bool makeToneFile(const QString& path, double seconds, const QStringList& extraArgs = {},
                  double silenceSeconds = 0);

// MD5 of the sound decoded by ffmpeg to 16-bit PCM, as hex; empty when it cannot be decoded.
QByteArray decodedPcmMd5(const QString& path);

// A python interpreter that can import mutagen; empty when there is none.
QString mutagenPython();

struct ApeItemSeen {
  QString key;
  QString kind;   // "text", "binary" or "locator"
  QString value;  // binary values in hex
};
// The tag's items as the independent reader sees them; `ok` false when it found no tag or failed.
QList<ApeItemSeen> readTagIndependently(const QString& path, bool* ok);
// Sets items with the independent writer ("KEY=VALUE", "KEY:b=HEX"); false on failure.
bool writeTagIndependently(const QString& path, const QStringList& assignments);

// Hand-made tag bytes.
struct RawApeItem {
  QByteArray key;
  QByteArray value;
  std::uint32_t flags = 0;
};
QByteArray rawApeItems(const QList<RawApeItem>& items);
QByteArray rawApeBlock(std::uint32_t version, std::uint32_t sizeBytes, std::uint32_t count,
                       std::uint32_t flags);
// A whole tag: header (when `withHeader`), the items, the footer, with sizes that add up.
QByteArray rawApeTag(const QList<RawApeItem>& items, std::uint32_t version = 2000,
                     bool withHeader = true);
// A 128-byte ID3v1 tag with the given title.
QByteArray rawId3v1(const QByteArray& title);

}  // namespace bvx::test
