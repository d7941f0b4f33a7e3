#include "ui/X11KeyGrab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;

struct TFreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFreeReply>;

// The lock keys change the modifier state of every key press; without these variants the
// combination would be dead whenever CapsLock or NumLock is on.
std::vector<std::uint16_t> lockVariants(std::uint16_t numLockMask) {
  std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
  if (numLockMask != 0) {
    variants.push_back(numLockMask);
    variants.push_back(static_cast<std::uint16_t>(numLockMask | XCB_MOD_MASK_LOCK));
  }
  return variants;
}

}  // namespace

TX11KeyGrab::TX11KeyGrab(xcb_connection_t* connection) : FConnection(connection) {
  if (FConnection == nullptr || xcb_connection_has_error(FConnection) != 0) {
    FConnection = nullptr;
    return;
  }
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(FConnection)); it.rem != 0;
       xcb_screen_next(&it)) {
    FRoots.push_back(it.data->root);
  }
}

TX11KeyGrab::~TX11KeyGrab() { UngrabAll(); }

bool TX11KeyGrab::LoadKeyboard() {
  if (FKeyboardLoaded) return true;
  const xcb_setup_t* setup = xcb_get_setup(FConnection);
  FMinKeycode = setup->min_keycode;
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  TReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      FConnection, xcb_get_keyboard_mapping(FConnection, setup->min_keycode, count), nullptr));
  if (!mapping) return false;
  FKeysymsPerKeycode = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  FKeysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

  // NumLock is whichever modifier the Num_Lock key is bound to; it differs between set-ups.
  TReply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(FConnection, xcb_get_modifier_mapping(FConnection), nullptr));
  if (modifiers) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    const std::uint8_t numLock = KeycodeOf(kNumLockKeysym);
    for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        if (keycodes[modifier * perModifier + i] == numLock) FNumLockMask = static_cast<std::uint16_t>(1u << modifier);
      }
    }
  }
  FKeyboardLoaded = true;
  return true;
}

std::uint8_t TX11KeyGrab::KeycodeOf(std::uint32_t keysym) const {
  if (FKeysymsPerKeycode <= 0) return 0;
  const std::size_t keys = FKeysyms.size() / static_cast<std::size_t>(FKeysymsPerKeycode);
  // The unshifted meaning first; then any level, so the key that carries "1" only when shifted
  // (as on a French keyboard) is still the key in the "1" position.
  for (int column = 0; column < FKeysymsPerKeycode; ++column) {
    for (std::size_t key = 0; key < keys; ++key) {
      if (FKeysyms[key * static_cast<std::size_t>(FKeysymsPerKeycode) + static_cast<std::size_t>(column)] == keysym) {
        return static_cast<std::uint8_t>(FMinKeycode + key);
      }
    }
  }
  return 0;
}

bool TX11KeyGrab::Grab(const TCombination& combination) {
  if (FConnection == nullptr || FRoots.empty() || !LoadKeyboard()) return false;
  const std::uint8_t keycode = KeycodeOf(combination.keysym);
  if (keycode == 0) return false;
  std::vector<TGrabbed> taken;
  bool refused = false;
  for (const std::uint32_t root : FRoots) {
    for (const std::uint16_t variant : lockVariants(FNumLockMask)) {
      const auto modifiers = static_cast<std::uint16_t>(combination.modifiers | variant);
      // Checked one by one: a combination another client holds comes back as BadAccess, and
      // only the check tells us.
      xcb_generic_error_t* error = xcb_request_check(
          FConnection, xcb_grab_key_checked(FConnection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
      if (error != nullptr) {
        std::free(error);
        refused = true;
        break;
      }
      taken.push_back({root, keycode, modifiers});
    }
    if (refused) break;
  }
  if (refused) {
    // Half a combination is worse than none: it would work only with some lock keys on.
    for (const TGrabbed& grabbed : taken) xcb_ungrab_key(FConnection, grabbed.keycode, grabbed.root, grabbed.modifiers);
    xcb_flush(FConnection);
    return false;
  }
  FGrabbed.insert(FGrabbed.end(), taken.begin(), taken.end());
  FActive.push_back({combination.keysym, keycode, combination.modifiers});
  return true;
}

void TX11KeyGrab::UngrabAll() {
  if (FConnection == nullptr || FGrabbed.empty()) {
    FActive.clear();
    return;
  }
  for (const TGrabbed& grabbed : FGrabbed) xcb_ungrab_key(FConnection, grabbed.keycode, grabbed.root, grabbed.modifiers);
  xcb_flush(FConnection);
  FGrabbed.clear();
  FActive.clear();
}

std::uint32_t TX11KeyGrab::Match(const xcb_generic_event_t* event) const {
  if (event == nullptr || (event->response_type & 0x7f) != XCB_KEY_PRESS) return 0;
  const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
  // Lock keys, mouse buttons and the keyboard group say nothing about the combination.
  const auto ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | FNumLockMask | 0xff00u);
  const auto held = static_cast<std::uint16_t>(press->state & ~ignored);
  for (const TActive& active : FActive) {
    if (press->detail == active.keycode && held == active.modifiers) return active.keysym;
  }
  return 0;
}
