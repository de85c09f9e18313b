// The console's one key: one key a look into an empty buffer only, a signal handed back to the
// caller, and Enter for every look once the console has gone, except while the keyboard is being
// emptied, which then finds nothing and ends.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/posix/console_key.hpp"

namespace quelfar::testing {
namespace {

using host::ConsoleKey;
using host::ConsoleLook;
using platform::PcKey;
using KeyWait = ConsoleKey::KeyWait;

constexpr PcKey enter = PcKey::from_character('\r');

// Empties `buffer`, the keys it held in order.
std::vector<PcKey> drain(platform::KeyBuffer& buffer) {
    std::vector<PcKey> keys;
    while (const std::optional<PcKey> key = buffer.pop()) keys.push_back(*key);
    return keys;
}

TEST(ConsoleKey, EachLookTakesAtMostOneKeyAndOnlyIntoAnEmptyBuffer) {
    struct Case {
        const char* name;
        ConsoleLook found;
        bool buffer_holds_a_key;
        bool looks;                 // the console is looked at
        bool woken;                 // collect says a signal woke the look
        std::vector<PcKey> buffer;  // the buffer afterwards
    };
    const PcKey a = PcKey::from_character('a');
    const PcKey b = PcKey::from_character('b');
    const Case cases[] = {
        {"a key", ConsoleLook::key, false, true, false, {a}},
        {"nothing yet", ConsoleLook::nothing, false, true, false, {}},
        {"woken by a signal", ConsoleLook::woken, false, true, true, {}},
        {"the console goes", ConsoleLook::gone, false, true, false, {enter}},
        {"a key already waits", ConsoleLook::key, true, false, false, {b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleKey console;
        platform::KeyBuffer buffer;
        if (c.buffer_holds_a_key) buffer.push(b);
        int looks = 0;
        const bool woken = console.collect(buffer, KeyWait::no_wait, [&](PcKey& key) {
            ++looks;
            key = a;
            return c.found;
        });
        EXPECT_EQ(looks, c.looks ? 1 : 0);
        EXPECT_EQ(woken, c.woken);
        EXPECT_EQ(drain(buffer), c.buffer);
        EXPECT_EQ(console.gone(), c.found == ConsoleLook::gone && c.looks);
    }
}

TEST(ConsoleKey, OnceTheConsoleHasGoneEveryLookGivesEnterWithoutLookingAgain) {
    for (const bool found_by_a_look : {true, false}) {
        SCOPED_TRACE(found_by_a_look ? "found by a look" : "marked gone");
        ConsoleKey console;
        platform::KeyBuffer buffer;
        int looks = 0;
        const auto look = [&](PcKey&) {
            ++looks;
            return ConsoleLook::gone;
        };
        if (found_by_a_look) {
            (void)console.collect(buffer, KeyWait::no_wait, look);
            (void)drain(buffer);
        } else {
            console.mark_gone();
        }
        const int looks_before = looks;
        // Nobody is left to answer: every look gives Enter, whether it may sleep or not, ...
        for (const KeyWait wait : {KeyWait::no_wait, KeyWait::until_event, KeyWait::no_wait}) {
            EXPECT_FALSE(console.collect(buffer, wait, look));
            EXPECT_EQ(drain(buffer), std::vector<PcKey>{enter});
        }
        // ... but the emptying before a prompt finds nothing, so that it ends.
        EXPECT_FALSE(console.collect(buffer, KeyWait::emptying, look));
        EXPECT_TRUE(drain(buffer).empty());
        EXPECT_EQ(looks, looks_before);
    }
}

}  // namespace
}  // namespace quelfar::testing
