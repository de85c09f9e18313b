// The machine: all the state that the services share, in one place.
//
// There is one machine per process, reached through machine(). prepare_platform() resets it, so
// every test starts from the state of a freshly started program.
#pragma once

#include <array>
#include <cstdint>

#include "platform/host_interface.hpp"
#include "platform/keyboard.hpp"
#include "platform/program.hpp"
#include "platform/screen.hpp"
#include "platform/strings.hpp"

namespace quelfar::platform {

inline constexpr int text_mode = 0;
inline constexpr int graphics_mode_640x480 = 12;

// What the display is set to.
struct DisplayMode {
    int mode{text_mode};   // 0 for the text mode, 12 for 640 x 480 in 16 colours
    int colour_switch{0};  // as last given to set_screen_mode
    int active_page{0};    // the page drawn on
    int visual_page{0};    // the page shown
    int text_columns{80};  // the text grid
    int text_rows{25};
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// The display as start-up found it, put back at the end.
struct InitialDisplay {
    DisplayMode mode;  // the text mode with its colour switch, grid and pages
    TextScreen text;   // the cursor's position and the grid as the host sees it
};

// A pixel position: 16-bit signed column and row.
struct PixelPoint {
    std::int16_t x;
    std::int16_t y;
    friend constexpr bool operator==(PixelPoint, PixelPoint) = default;
};

// The rectangle of the screen in which figures are drawn; all four bounds inclusive. Its
// top-left corner is the origin added to every converted position.
struct Viewport {
    std::int16_t left;
    std::int16_t top;
    std::int16_t right;
    std::int16_t bottom;
};

// The world-coordinate window laid over the viewport.
struct WorldWindow {
    bool on{false};          // whether world coordinates are in force
    bool y_downward{false};  // whether y grows downward
    double xmin{}, xmax{};   // xmin < xmax
    double ymin{}, ymax{};   // ymin < ymax
    double sx{}, sy{};       // pixels per world unit
};

// A point handed to a drawing operation and not yet converted.
struct PointSlot {
    enum class Form : std::uint8_t { empty, integers, singles };
    Form form{Form::empty};
    std::int16_t ix{}, iy{};  // when form is integers
    float fx{}, fy{};         // when form is singles
};

inline constexpr std::uint16_t solid_line_style = 0xFFFF;

struct DrawingState {
    Viewport viewport{0, 0, screen_width_px - 1, screen_height_px - 1};
    WorldWindow world_window{};
    PixelPoint last_point{screen_width_px / 2, screen_height_px / 2};
    PointSlot first_point{};
    PointSlot second_point{};
    std::uint16_t line_style{solid_line_style};
};

struct TextState {
    int row{1};         // 1-30
    int column{1};      // 1-81; 81 means the row is full
    int window_top{1};  // the rows that scroll
    int window_bottom{29};
};

// The colours of the mode-12 screen, which no service changes: a colour argument of -1 draws in
// the foreground colour; text is drawn in the text colour on the background colour, which also
// fills the row that a scroll clears.
inline constexpr std::uint8_t foreground_colour = 15;
inline constexpr std::uint8_t text_colour = 15;
inline constexpr std::uint8_t background_colour = 0;

// Everything the machine holds but its pixels.
struct MachineState {
    // Every field back to the state of a process that has just started; the string space keeps
    // its storage.
    void reset();

    Host* host{nullptr};
    bool stdin_is_console{false};  // noted at start-up
    bool stdout_is_console{false};
    bool graphics_available{false};  // whether the display can show mode 12, found at start-up
    InitialDisplay initial_display{};
    DisplayMode display{};           // the mode in force
    bool screen_service_ran{false};  // whether the display must be put back at the end
    Palette palette{standard_palette};
    DrawingState drawing{};
    TextState text{};
    StringSpace strings{};
    KeyBuffer keys{};
    // Whether the program has done nothing since its last look at the keyboard, which found no
    // key, but compare strings: the next look may then let the host sleep until an event.
    bool only_looking{false};
    Location call{0, 0};          // the service call being made
    std::uint32_t calls_made{0};  // service calls since start
};

// The pixels stand apart so that a restart need not touch them: they are not shown until a
// mode selection clears them. There is one machine, the_machine, of static storage duration:
// its pixels are black from the zeroed storage, without a write.
struct Machine : MachineState {
    Framebuffer framebuffer{Framebuffer::InZeroedStorage{}};
};

// The one machine of the process.
extern Machine the_machine;
inline Machine& machine() { return the_machine; }
Host& host();

// Whether the display shows the 640 x 480, 16-colour screen.
inline bool graphics_showing() { return machine().display.mode == graphics_mode_640x480; }

}  // namespace quelfar::platform
