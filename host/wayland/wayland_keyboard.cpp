#include "host/wayland/wayland_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/common/usb_keys.hpp"
#include "host/wayland/wayland_keys.hpp"

namespace quelfar::host::wayland {
namespace {

// xkb numbers keys by evdev code + 8.
constexpr std::uint32_t xkb_keycode_offset = 8;

// The locale whose compose table applies: the first of LC_ALL, LC_CTYPE and LANG that is set.
const char* compose_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

}  // namespace

XkbKeyboard::~XkbKeyboard() {
    if (compose_ != nullptr) xkb_.xkb_compose_state_unref(compose_);
    if (compose_table_ != nullptr) xkb_.xkb_compose_table_unref(compose_table_);
    if (state_ != nullptr) xkb_.xkb_state_unref(state_);
    if (keymap_ != nullptr) xkb_.xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_.xkb_context_unref(context_);
}

void XkbKeyboard::take_keymap(int fd, std::uint32_t size) {
    if (context_ == nullptr) context_ = xkb_.xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr || size == 0) {
        ::close(fd);
        return;
    }
    void* const text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) return;
    // The text ends with its NUL within `size` bytes.
    xkb_keymap* const keymap = xkb_.xkb_keymap_new_from_string(context_, static_cast<const char*>(text),
                                                               XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(text, size);
    if (keymap == nullptr) return;
    xkb_state* const state = xkb_.xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_.xkb_keymap_unref(keymap);
        return;
    }
    if (state_ != nullptr) xkb_.xkb_state_unref(state_);
    if (keymap_ != nullptr) xkb_.xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    // A physical keyboard's keymap names Esc's key (evdev 1) ESC and A's (evdev 30) AC01.
    const char* const esc = xkb_.xkb_keymap_key_get_name(keymap_, 1 + xkb_keycode_offset);
    const char* const a = xkb_.xkb_keymap_key_get_name(keymap_, 30 + xkb_keycode_offset);
    evdev_keymap_ = esc != nullptr && a != nullptr && std::strcmp(esc, "ESC") == 0 && std::strcmp(a, "AC01") == 0;
    if (compose_table_ == nullptr) {
        compose_table_ =
            xkb_.xkb_compose_table_new_from_locale(context_, compose_locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (compose_table_ != nullptr)
            compose_ = xkb_.xkb_compose_state_new(compose_table_, XKB_COMPOSE_STATE_NO_FLAGS);
    }
    if (compose_ != nullptr) xkb_.xkb_compose_state_reset(compose_);
}

void XkbKeyboard::take_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                 std::uint32_t group) {
    if (state_ == nullptr) return;
    (void)xkb_.xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
    // Alt or Ctrl let go with no key event of its own (Alt-Enter's Alt, released after the
    // Enter; a virtual keyboard's modifiers) must not keep the next character from counting.
    keyboard_.modifiers_changed(modifiers());
}

void XkbKeyboard::left() {
    right_alt_held_ = false;
    if (compose_ != nullptr) xkb_.xkb_compose_state_reset(compose_);
}

KeyModifiers XkbKeyboard::modifiers() const {
    if (state_ == nullptr) return {};
    const auto active = [&](const char* name) {
        return xkb_.xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    const auto locked = [&](const char* name) {
        return xkb_.xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_LOCKED) > 0;
    };
    // The right Alt is AltGr on many layouts: only the left one is Alt.
    return KeyModifiers{.shift = active(XKB_MOD_NAME_SHIFT),
                        .ctrl = active(XKB_MOD_NAME_CTRL),
                        .alt = active(XKB_MOD_NAME_ALT) && !right_alt_held_,
                        .num_lock = locked(XKB_MOD_NAME_NUM)};
}

std::optional<int> XkbKeyboard::usage_of(std::uint32_t evdev_code) const {
    if (evdev_keymap_ || state_ == nullptr) return usage_of_evdev_code(evdev_code);
    return usage_of_keysym(xkb_.xkb_state_key_get_one_sym(state_, evdev_code + xkb_keycode_offset));
}

XkbKeyboard::Press XkbKeyboard::key_down(std::uint32_t evdev_code) {
    Press press;
    const std::optional<int> usage = usage_of(evdev_code);
    if (usage == usb::right_alt) right_alt_held_ = true;
    const KeyModifiers held = modifiers();
    const bool enter = usage.has_value() && (*usage == usb::enter || *usage == usb::kp_enter);
    if (enter && held.alt) {
        press.alt_enter = true;
        return press;
    }
    if (usage) {
        if (const std::optional<platform::PcKey> key = keyboard_.key_down(*usage, held)) {
            press.keys.push_back(*key);
            return press;
        }
    }
    if (state_ == nullptr) return press;
    // The key's character, through the compose table: a dead key or a Compose sequence gives
    // nothing until its last key, which gives the composed character.
    const xkb_keycode_t keycode = evdev_code + xkb_keycode_offset;
    std::array<char, 64> text{};
    if (compose_ != nullptr) {
        (void)xkb_.xkb_compose_state_feed(compose_, xkb_.xkb_state_key_get_one_sym(state_, keycode));
        switch (xkb_.xkb_compose_state_get_status(compose_)) {
            case XKB_COMPOSE_COMPOSING:
            case XKB_COMPOSE_CANCELLED: return press;
            case XKB_COMPOSE_COMPOSED:
                (void)xkb_.xkb_compose_state_get_utf8(compose_, text.data(), text.size());
                xkb_.xkb_compose_state_reset(compose_);
                keyboard_.text_input(std::string_view(text.data()), press.keys);
                return press;
            case XKB_COMPOSE_NOTHING: break;
        }
    }
    (void)xkb_.xkb_state_key_get_utf8(state_, keycode, text.data(), text.size());
    // Control characters are the key table's (Enter, Tab, Esc, Ctrl-letters), never text.
    if (static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F) {
        keyboard_.text_input(std::string_view(text.data()), press.keys);
    }
    return press;
}

std::optional<platform::PcKey> XkbKeyboard::key_up(std::uint32_t evdev_code) {
    const std::optional<int> usage = usage_of(evdev_code);
    if (usage == usb::right_alt) right_alt_held_ = false;
    if (!usage) return std::nullopt;
    return keyboard_.key_up(*usage, modifiers());
}

}  // namespace quelfar::host::wayland
