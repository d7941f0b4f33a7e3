#pragma once
// The speech markup of a document. Documents carry the classic SAPI XML tags ("<pitch
// absmiddle="5">", "<silence msec="500"/>"), and the placeholder expansion upper-cases them; the
// engine honours only lower-case SSML. Any thread.

#include <QString>

#include <functional>

namespace bvx::speech {

// The text wrapped in the document's pitch: "<pitch absmiddle="N">" + text + "</pitch>".
QString WrapInPitchMarkup(const QString& text, int pitch);

// Turns the SAPI XML subset into lower-case SSML, tags and attributes matched in any letter case:
// pitch absmiddle/middle -> prosody pitch, rate absspeed/speed -> prosody rate, volume level ->
// prosody volume, silence msec -> break, emph -> emphasis, spell -> say-as characters; every other
// tag is dropped and its text kept. A "<" or "&" that starts no tag or entity is text. Entities
// in the text are decoded, `readText` (when given) rewrites each run of plain text, and the text is
// escaped again for the engine. `baseRate` (-10..10) is the rate the engine speaks at, so that an
// absolute speed becomes the right factor of it. Every element opened is closed.
QString SapiToSsml(const QString& text, int baseRate = 0, const std::function<QString(const QString&)>& readText = {});

}  // namespace bvx::speech
