// The console's own screen through the framebuffer device (/dev/fb0), where the machine has no
// card (no /dev/dri/card*): at the mode in force only, since fbdev "accepts" a new mode and
// changes nothing. The picture goes at the largest whole scale, centred on black. Only a
// framebuffer of 32-bit pixels in XRGB order is taken; any other leaves the run to the terminal.
// KD_GRAPHICS keeps the console from drawing over it, and KD_TEXT has the console repaint its
// text, so there is nothing of the device's to put back.
#pragma once

#include "host/console/kms_display.hpp"

namespace quelfar::host::console {

class FbDisplay final : public Display {
public:
    FbDisplay() = default;
    ~FbDisplay() override;
    FbDisplay(const FbDisplay&) = delete;
    FbDisplay& operator=(const FbDisplay&) = delete;

    // Opens /dev/fb0 and maps its visible screen; false, with nothing left open, where it does
    // not open or its pixels are not 32-bit XRGB.
    bool open();

    bool show() override {
        shown_ = pixels_ != nullptr;
        return pixels_ != nullptr;
    }
    bool showing() const override { return shown_; }
    void put_back() override { shown_ = false; }
    void release() override { shown_ = false; }
    bool take() override { return pixels_ != nullptr; }
    bool drawn_on_screen() const override { return true; }
    void close() override;

private:
    int fd_{-1};
    void* map_{nullptr};
    std::size_t map_size_{0};
    volatile bool shown_{false};
};

}  // namespace quelfar::host::console
