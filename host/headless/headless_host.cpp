/*
 * Calls leave their trace in public counters and flags for a test to read: frames are told apart
 * by generation alone, and key_looks is the clock by which scripted keys arrive.
 */
#include "host/headless/headless_host.hpp"

namespace quelfar::host {

std::optional<std::uint8_t> HeadlessHost::read_stdin_byte() {
    if (!stdin_bytes || stdin_read >= stdin_bytes->size()) return std::nullopt;
    return static_cast<std::uint8_t>((*stdin_bytes)[stdin_read++]);
}

void HeadlessHost::show_graphics_screen(const platform::Framebuffer& framebuffer, const platform::Palette&) {
    ++graphics_entered;
    showing_graphics = true;
    // Counts this frame as shown, so a present() of the same generation adds nothing to presents.
    presented_generation = framebuffer.generation();
}

void HeadlessHost::show_text_screen() {
    ++text_entered;
    showing_graphics = false;
}

void HeadlessHost::present(const platform::Framebuffer& framebuffer) {
    if (framebuffer.generation() == presented_generation) return;
    presented_generation = framebuffer.generation();
    ++presents;
}

void HeadlessHost::collect_keys(platform::KeyBuffer& buffer, KeyWait wait) {
    ++key_looks;
    if (wait == KeyWait::until_event) {
        ++sleeping_looks;
        if (first_sleeping_look == 0) first_sleeping_look = key_looks;
    }
    // The count is never reset: with 2 allowed, the third look that finds both script and buffer
    // empty throws.
    if (script.empty() && buffer.empty() && ++empty_looks_ > empty_looks_allowed) throw HeadlessStall{};
    int handed = 0;
    // Only the front key is tested, so one due at look 5 also holds back those queued behind it.
    // The push comes last and the pop after it, so a refused key stays in the script.
    while (!script.empty() && script.front().arrives_at_look <= key_looks &&
           (keys_per_look == 0 || handed < keys_per_look) && buffer.push(script.front().key)) {
        script.pop_front();
        ++handed;
    }
}

}  // namespace quelfar::host
