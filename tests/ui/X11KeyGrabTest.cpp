// The X11 key grab behind the global hotkeys, on a private Xvfb display with keys sent by xdotool
// through the XTEST extension, as a keyboard would. Skips where Xvfb or xdotool is missing.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>

#include "XvfbDisplay.h"
#include "ui/X11KeyGrab.h"

namespace {

constexpr std::uint32_t kOne = 0x31;
constexpr std::uint32_t kTwo = 0x32;

struct TConnection {
  explicit TConnection(const QString& display) : c(xcb_connect(display.toLatin1().constData(), nullptr)) {}
  ~TConnection() { xcb_disconnect(c); }
  xcb_connection_t* c;
};

// The key code whose unshifted meaning is `keysym`; 0 for none.
std::uint8_t keycodeOf(xcb_connection_t* connection, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  std::uint8_t found = 0;
  for (int k = 0; k < count && found == 0; ++k) {
    if (syms[k * reply->keysyms_per_keycode] == keysym) found = static_cast<std::uint8_t>(setup->min_keycode + k);
  }
  std::free(reply);
  return found;
}

// The keysym the grab reports for the next key press on `connection` within a second; 0 when none
// of ours came.
std::uint32_t nextMatch(xcb_connection_t* connection, const TX11KeyGrab& grab) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 1000) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      usleep(5000);
      continue;
    }
    const std::uint32_t keysym = grab.Match(event);
    std::free(event);
    if (keysym != 0) return keysym;
  }
  return 0;
}

}  // namespace

TEST(X11KeyGrab, GrabsWithTheLockKeysAndLeavesAKeyAnotherProgramHolds) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  bvx::test::XvfbDisplay display;
  if (!display.usable()) GTEST_SKIP() << display.reason().toStdString();

  // Another program holds Ctrl+1 (only the plain combination, as many do).
  TConnection other(display.name());
  TConnection ours(display.name());
  ASSERT_EQ(xcb_connection_has_error(other.c), 0);
  ASSERT_EQ(xcb_connection_has_error(ours.c), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.c)).data->root;
  const std::uint8_t oneKeycode = keycodeOf(other.c, kOne);
  const std::uint8_t twoKeycode = keycodeOf(other.c, kTwo);
  ASSERT_NE(twoKeycode, 0);
  ASSERT_NE(oneKeycode, 0);
  ASSERT_EQ(xcb_request_check(other.c, xcb_grab_key_checked(other.c, 1, root, XCB_MOD_MASK_CONTROL, oneKeycode,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);

  TX11KeyGrab grab(ours.c);
  EXPECT_FALSE(grab.Grab({kOne, XCB_MOD_MASK_CONTROL}));  // taken: left alone, nothing kept
  ASSERT_TRUE(grab.Grab({kTwo, XCB_MOD_MASK_CONTROL}));
  xcb_flush(ours.c);

  struct Case {
    const char* name;
    QStringList keys;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"ctrl+2", {QStringLiteral("ctrl+2")}, kTwo},
      {"ctrl+2 with CapsLock on", {QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+2"), QStringLiteral("Caps_Lock")}, kTwo},
      {"ctrl+2 with NumLock on", {QStringLiteral("Num_Lock"), QStringLiteral("ctrl+2"), QStringLiteral("Num_Lock")}, kTwo},
      {"ctrl+shift+2 is another combination", {QStringLiteral("ctrl+shift+2")}, 0},
      {"2 alone", {QStringLiteral("2")}, 0},
      {"ctrl+1 belongs to the other program", {QStringLiteral("ctrl+1")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(display.xdotool(QStringList{QStringLiteral("key")} + c.keys));
    EXPECT_EQ(nextMatch(ours.c, grab), c.expected);
  }

  // Released: the other program can now take Ctrl+2 itself.
  grab.UngrabAll();
  grab.UngrabAll();
  xcb_flush(ours.c);
  xcb_generic_error_t* error = xcb_request_check(
      other.c, xcb_grab_key_checked(other.c, 1, root, XCB_MOD_MASK_CONTROL,
                                    twoKeycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  EXPECT_EQ(error, nullptr);
  std::free(error);
}
