// A stand-in for the online speech service's client library, for tests only (never installed).
// It exports the six calls online synthesis makes, checks what it receives, and answers as the
// service does: 16 kHz 16-bit mono audio in pieces with status 1 and then 2, some calls bringing
// nothing yet.
//
// What it does is chosen by what it receives:
//   application id "00000000"       the login is refused (10407)
//   text holding "#refuse"          the text is refused (10109)
//   text holding "#midfail"         one piece of audio, then an error (10114)
//   text holding "#noaudio"         the session ends at once without audio
//   text holding "#stall"           no audio ever, status 1 for good
//   text holding "#loud"            audio at full scale (clipping)
//   otherwise                       1600 bytes (50 ms) of a tone per byte of text
// A parameter string of the wrong form is refused with 10106, a call out of order with 10108.
// When BVX_MSC_STANDIN_LOG names a file, every call appends one line to it: the call's name and
// what it received, tab-separated (the text in hexadecimal).
//
// Built without QTTSAudioGet when STANDIN_LACKS_AUDIO_GET is defined.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int kPieceBytes = 3200;

bool g_loggedIn = false;
bool g_inSession = false;
std::string g_text;
std::vector<char> g_audio;
std::size_t g_sent = 0;
int g_calls = 0;

void record(const std::string& line) {
  const char* path = std::getenv("BVX_MSC_STANDIN_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

std::string hex(const char* bytes, unsigned int size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool has(const char* word) { return g_text.find(word) != std::string::npos; }

void makeAudio() {
  g_audio.clear();
  g_sent = 0;
  g_calls = 0;
  if (has("#noaudio") || has("#stall")) return;
  const std::size_t samples = has("#midfail") ? kPieceBytes : g_text.size() * 800;
  const double amplitude = has("#loud") ? 32767.0 : 8000.0;
  for (std::size_t i = 0; i < samples; ++i) {
    double v = amplitude * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0);
    if (has("#loud")) v = v >= 0 ? 32767.0 : -32768.0;
    const auto s = static_cast<std::int16_t>(v);
    g_audio.push_back(static_cast<char>(s & 0xFF));
    g_audio.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
}

const char kSession[] = "standin-session-1";

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int MSPLogin(const char* userName, const char* password, const char* params) {
  record(std::string("MSPLogin\t") + (userName ? userName : "(null)") + "\t" + (password ? password : "(null)") +
         "\t" + (params ? params : "(null)"));
  if (userName == nullptr || password == nullptr || params == nullptr || *userName || *password) return 10106;
  static const std::regex form("appid = ([0-9a-zA-Z]{8}), work_dir = \\.");
  std::cmatch match;
  if (!std::regex_match(params, match, form)) return 10106;
  if (match[1] == "00000000") return 10407;
  g_loggedIn = true;
  return 0;
}

__attribute__((visibility("default"))) int MSPLogout() {
  record("MSPLogout");
  g_loggedIn = false;
  return 0;
}

__attribute__((visibility("default"))) const char* QTTSSessionBegin(const char* params, int* errorCode) {
  record(std::string("QTTSSessionBegin\t") + (params ? params : "(null)"));
  static const std::regex form(
      "voice_name = [a-z]+, text_encoding = gb2312, sample_rate = 16000, speed = (0|[1-9][0-9]?|100), "
      "volume = (0|[1-9][0-9]?|100), pitch = (0|[1-9][0-9]?|100), rdn = 2, background_sound = [01]");
  if (!g_loggedIn || g_inSession) {
    if (errorCode) *errorCode = 10108;
    return nullptr;
  }
  if (params == nullptr || !std::regex_match(params, form)) {
    if (errorCode) *errorCode = 10106;
    return nullptr;
  }
  g_inSession = true;
  g_text.clear();
  g_audio.clear();
  if (errorCode) *errorCode = 0;
  return kSession;
}

__attribute__((visibility("default"))) int QTTSTextPut(const char* sessionId, const char* text, unsigned int textBytes,
                                                       const char* params) {
  record(std::string("QTTSTextPut\t") + (sessionId ? sessionId : "(null)") + "\t" +
         (text ? hex(text, textBytes) : "(null)") + "\t" + std::to_string(textBytes) + "\t" +
         (params ? params : "(null)"));
  if (!g_inSession || sessionId == nullptr || std::strcmp(sessionId, kSession) != 0) return 10108;
  if (text == nullptr || textBytes == 0 || std::strlen(text) != textBytes) return 10106;
  g_text.assign(text, textBytes);
  if (has("#refuse")) return 10109;
  makeAudio();
  return 0;
}

#ifndef STANDIN_LACKS_AUDIO_GET
__attribute__((visibility("default"))) const void* QTTSAudioGet(const char* sessionId, unsigned int* audioBytes,
                                                                int* synthStatus, int* errorCode) {
  record(std::string("QTTSAudioGet\t") + (sessionId ? sessionId : "(null)"));
  *audioBytes = 0;
  *errorCode = 0;
  *synthStatus = 1;
  if (!g_inSession || sessionId == nullptr || std::strcmp(sessionId, kSession) != 0) {
    *errorCode = 10108;
    return nullptr;
  }
  ++g_calls;
  if (has("#stall")) return nullptr;
  if (has("#midfail") && g_sent > 0) {
    *errorCode = 10114;
    return nullptr;
  }
  // Every other call has nothing ready yet, as while the service is still working.
  if (g_calls % 2 == 1) return nullptr;
  const std::size_t left = g_audio.size() - g_sent;
  const std::size_t piece = left < kPieceBytes ? left : kPieceBytes;
  const char* at = g_audio.data() + g_sent;
  g_sent += piece;
  *audioBytes = static_cast<unsigned int>(piece);
  if (g_sent == g_audio.size() && !has("#midfail")) *synthStatus = 2;
  return piece > 0 ? at : nullptr;
}
#endif

__attribute__((visibility("default"))) int QTTSSessionEnd(const char* sessionId, const char* hints) {
  record(std::string("QTTSSessionEnd\t") + (sessionId ? sessionId : "(null)") + "\t" + (hints ? hints : "(null)"));
  g_inSession = false;
  return 0;
}

}  // extern "C"
