// The page's keyboard: the browser's keydown and keyup events turned into PC key events, and which
// of them the lesson takes from the browser.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/web/web_keys.hpp"
#include "platform/keyboard.hpp"

namespace quelfar::host {
namespace {

using platform::PcKey;

WebKeyResult taken(PcKey key) { return WebKeyResult{key, true, false}; }
WebKeyResult character(std::uint8_t code) { return taken(PcKey::from_character(code)); }
WebKeyResult scan(std::uint8_t code) { return taken(PcKey::from_scan(code)); }
const WebKeyResult left_to_browser{};

WebKeyEvent plain(std::string_view code, std::string_view key) { return WebKeyEvent{code, key}; }
WebKeyEvent with_shift(std::string_view code, std::string_view key) { return WebKeyEvent{code, key, true}; }
WebKeyEvent with_ctrl(std::string_view code, std::string_view key) { return WebKeyEvent{code, key, false, true}; }
WebKeyEvent with_alt(std::string_view code, std::string_view key) { return WebKeyEvent{code, key, false, false, true}; }

TEST(WebKeys, OneKeyDownGivesThePcKeyByTheWindowsRules) {
    struct KeyCase {
        const char* what;
        WebKeyEvent event;
        WebKeyResult expected;
    };
    const std::vector<KeyCase> cases{
        {"a letter, by its character", plain("KeyA", "a"), character('a')},
        {"a shifted letter", with_shift("KeyA", "A"), character('A')},
        {"the character of another layout: AZERTY's A key", plain("KeyQ", "a"), character('a')},
        {"an accented letter in code page 437", plain("Digit2", "\xC3\xA9"), character(130)},
        {"the euro sign, which code page 437 lacks", plain("KeyE", "\xE2\x82\xAC"), character('?')},
        {"a CJK ideograph", plain("", "\xE6\x97\xA5"), character('?')},
        {"an emoji", plain("", "\xF0\x9F\x98\x80"), character('?')},
        {"a virtual keyboard's letter, with no physical key", plain("", "x"), character('x')},
        {"space", plain("Space", " "), character(' ')},
        {"Enter", plain("Enter", "Enter"), character(13)},
        {"keypad Enter", plain("NumpadEnter", "Enter"), character(13)},
        {"Esc", plain("Escape", "Escape"), character(27)},
        {"Tab", plain("Tab", "Tab"), character(9)},
        {"F1", plain("F1", "F1"), scan(59)},
        {"F12", plain("F12", "F12"), scan(134)},
        {"Up", plain("ArrowUp", "ArrowUp"), scan(72)},
        {"Shift-Tab", with_shift("Tab", "Tab"), scan(15)},
        {"Ctrl-C, by key code", with_ctrl("KeyC", "c"), character(3)},
        {"Ctrl-C where the layout's C key types another letter", with_ctrl("KeyC", "j"), character(3)},
        {"Alt-X, by key code", with_alt("KeyX", "x"), scan(45)},
        {"Alt-X where the system gives Alt a character", with_alt("KeyX", "\xE2\x89\x88"), scan(45)},
        {"Ctrl+Pause is Ctrl-Break, taken from the browser", with_ctrl("Pause", "Cancel"), taken(PcKey::ctrl_break())},
        {"keypad 7 typing its digit (Num Lock on)", plain("Numpad7", "7"), character('7')},
        {"keypad 7 as Home (Num Lock off)", plain("Numpad7", "Home"), scan(71)},
        {"Shift-keypad 7 as Home with Num Lock on", with_shift("Numpad7", "Home"), scan(71)},
        {"keypad period as Del", plain("NumpadDecimal", "Delete"), scan(83)},
        {"Shift alone", with_shift("ShiftLeft", "Shift"), left_to_browser},
        {"Ctrl alone", with_ctrl("ControlLeft", "Control"), left_to_browser},
        {"Alt alone", with_alt("AltLeft", "Alt"), left_to_browser},
        {"a dead key", plain("Quote", "Dead"), left_to_browser},
        {"Ctrl-1, which has no PC code", with_ctrl("Digit1", "1"), left_to_browser},
        {"Ctrl-Up, whose PC code the lesson's key table lacks", with_ctrl("ArrowUp", "ArrowUp"), left_to_browser},
        {"Alt-Left, the browser's Back, whose PC code the table lacks", with_alt("ArrowLeft", "ArrowLeft"),
         left_to_browser},
        {"Alt-Home, likewise", with_alt("Home", "Home"), left_to_browser},
        {"Ctrl with a letter the key table lacks", with_ctrl("Semicolon", ";"), left_to_browser},
        {"a key the browser cannot name", plain("", "Unidentified"), left_to_browser},
        {"Pause alone", plain("Pause", "Pause"), left_to_browser},
        {"F13, which the PC keyboard lacks", plain("F13", "F13"), left_to_browser},
        {"Shift-F24", with_shift("F24", "F24"), left_to_browser},
        {"Command-Q, the system's", WebKeyEvent{"KeyQ", "q", false, false, false, false, true}, left_to_browser},
    };
    for (const KeyCase& c : cases) {
        WebKeyboard keyboard;
        EXPECT_EQ(keyboard.key_down(c.event), c.expected) << c.what;
    }
}

TEST(WebKeys, AltEnterTogglesFullscreenAndGivesNoKey) {
    WebKeyboard keyboard;
    // Given Alt held, when Enter goes down, then the page toggles fullscreen and the key is taken
    EXPECT_EQ(keyboard.key_down(with_alt("Enter", "Enter")), (WebKeyResult{std::nullopt, true, true}));
    // And when it repeats, the key is still taken but fullscreen is not toggled again
    WebKeyEvent repeated = with_alt("Enter", "Enter");
    repeated.repeat = true;
    EXPECT_EQ(keyboard.key_down(repeated), (WebKeyResult{std::nullopt, true, false}));
    EXPECT_EQ(keyboard.key_down(with_alt("NumpadEnter", "Enter")), (WebKeyResult{std::nullopt, true, true}));
}

TEST(WebKeys, AltGraphTypesItsCharacterInsteadOfACtrlOrAltKey) {
    WebKeyboard keyboard;
    // Given the right Alt held, which some systems report as Ctrl and Alt together
    EXPECT_EQ(keyboard.key_down(WebKeyEvent{"AltRight", "AltGraph", false, true, true}), left_to_browser);
    // When Q goes down giving "@", then "@" is typed, not Alt-Q
    EXPECT_EQ(keyboard.key_down(WebKeyEvent{"KeyQ", "@", false, true, true}), character('@'));
    // And once the right Alt is up, Ctrl-Q is Ctrl-Q again
    EXPECT_EQ(keyboard.key_up(WebKeyEvent{"AltRight", "AltGraph"}), left_to_browser);
    EXPECT_EQ(keyboard.key_down(with_ctrl("KeyQ", "q")), character(17));
}

TEST(WebKeys, AltWithKeypadDigitsTypesACharacterByCode) {
    WebKeyboard keyboard;
    // Given the left Alt held and 6, 5 typed on the keypad
    EXPECT_EQ(keyboard.key_down(with_alt("AltLeft", "Alt")), left_to_browser);
    EXPECT_EQ(keyboard.key_down(with_alt("Numpad6", "6")), (WebKeyResult{std::nullopt, true, false}));
    EXPECT_EQ(keyboard.key_down(with_alt("Numpad5", "5")), (WebKeyResult{std::nullopt, true, false}));
    // When Alt is released, then the character 65 arrives
    EXPECT_EQ(keyboard.key_up(plain("AltLeft", "Alt")), character('A'));
    // And releasing Alt again gives nothing
    keyboard.key_down(with_alt("AltLeft", "Alt"));
    EXPECT_EQ(keyboard.key_up(plain("AltLeft", "Alt")), left_to_browser);
}

// Every key of the PC's extended key table can be typed on the page, and no key gives a scan code
// outside it: over every physical key the page knows, in every modifier state.
TEST(WebKeys, TheExtendedKeysAreExactlyThoseOfTheKeyTable) {
    const std::vector<std::string> codes = [] {
        std::vector<std::string> names{"Enter",         "NumpadEnter", "Escape",    "Backspace",   "Tab",
                                       "Space",         "Minus",       "Equal",     "PrintScreen", "Pause",
                                       "Insert",        "Home",        "PageUp",    "Delete",      "End",
                                       "PageDown",      "ArrowRight",  "ArrowLeft", "ArrowDown",   "ArrowUp",
                                       "NumpadDecimal", "BracketLeft", "Backslash", "BracketRight"};
        for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(std::string{"Key"} + letter);
        for (char digit = '0'; digit <= '9'; ++digit) {
            names.push_back(std::string{"Digit"} + digit);
            names.push_back(std::string{"Numpad"} + digit);
        }
        for (int f = 1; f <= 12; ++f) names.push_back(std::string{"F"}.append(std::to_string(f)));
        return names;
    }();
    std::set<int> given;
    for (const std::string& code : codes) {
        ASSERT_TRUE(usage_of_code(code).has_value()) << code;
        for (unsigned bits = 0; bits < 8; ++bits) {
            // A keypad key named by its cursor function, as with Num Lock off.
            WebKeyboard keyboard;
            const WebKeyResult result =
                keyboard.key_down(WebKeyEvent{code, "Named", (bits & 1U) != 0, (bits & 2U) != 0, (bits & 4U) != 0});
            if (!result.key || result.key->character != 0 || result.key->is_ctrl_break()) continue;
            EXPECT_TRUE(platform::is_extended_key(result.key->scan)) << code << " gives scan " << int{result.key->scan};
            given.insert(result.key->scan);
        }
    }
    for (int scan_code = 1; scan_code < 256; ++scan_code) {
        if (platform::is_extended_key(static_cast<std::uint8_t>(scan_code))) {
            EXPECT_EQ(given.count(scan_code), 1U) << "no key gives scan " << scan_code;
        }
    }
}

TEST(WebKeys, UnknownCodeNamesHaveNoUsage) {
    EXPECT_EQ(usage_of_code(""), std::nullopt);
    EXPECT_EQ(usage_of_code("keya"), std::nullopt);
    EXPECT_EQ(usage_of_code("Lang1"), std::nullopt);
}

}  // namespace
}  // namespace quelfar::host
