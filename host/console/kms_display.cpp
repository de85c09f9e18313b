/*
 * Finds a card with a connected display, makes a picture buffer for it and switches the display
 * between that buffer and the state it was found in. open() tries the cards in turn, and prepare()
 * takes master, picks connector, CRTC and mode, notes the CRTC as found and maps the buffer, all
 * without changing what shows. show() then sets the mode with the buffer, and put_back() undoes it
 * from the noted state. release() and take() give master up and ask for it again, as setting a
 * CRTC needs it; shown_ and master_ record what there is to undo.
 */
#include "host/console/kms_display.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/posix/streams.hpp"

namespace quelfar::host::console {
namespace {

// An ioctl, again while a signal interrupts it (as libdrm's drmIoctl does).
int drm_ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && (errno == EINTR || errno == EAGAIN));
    // After a -1, errno is still that of the last try; flush() tells its errors apart by it.
    return result;
}

template <typename T>
std::uint64_t pointer_of(std::vector<T>& items) {
    // The kernel's structures carry addresses as 64-bit integers. The vector must not grow between
    // this call and the ioctl that fills it, or the address goes stale.
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(items.data()));
}

// The connector, CRTC and modes of one display the card drives, and every connector the CRTC
// drives now (a display cloned on two outputs).
struct Found {
    std::uint32_t connector_id{0};
    std::uint32_t crtc_id{0};
    std::vector<drm_mode_modeinfo> modes;
    std::vector<std::uint32_t> on_crtc;
};

// The connectors of `connectors` that CRTC `crtc_id` drives now.
std::vector<std::uint32_t> connectors_on(int fd, std::uint32_t crtc_id, const std::vector<std::uint32_t>& connectors) {
    std::vector<std::uint32_t> on;
    for (const std::uint32_t id : connectors) {
        // A room for one mode: asked with none, the card would probe the connector again.
        drm_mode_modeinfo mode{};
        drm_mode_get_connector connector{};
        connector.connector_id = id;
        connector.count_modes = 1;
        connector.modes_ptr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&mode));
        // Encoder 0 means that nothing feeds the connector now, so it cannot be on the CRTC.
        if (drm_ioctl(fd, DRM_IOCTL_MODE_GETCONNECTOR, &connector) != 0 || connector.encoder_id == 0) continue;
        drm_mode_get_encoder encoder{};
        encoder.encoder_id = connector.encoder_id;
        if (drm_ioctl(fd, DRM_IOCTL_MODE_GETENCODER, &encoder) == 0 && encoder.crtc_id == crtc_id) on.push_back(id);
    }
    return on;
}

// The connector's modes and encoders (asked twice: counts, then the arrays; the count may grow in
// between, when the connector is probed again).
bool read_connector(int fd, std::uint32_t id, drm_mode_get_connector& connector, std::vector<drm_mode_modeinfo>& modes,
                    std::vector<std::uint32_t>& encoders) {
    // Each try asks for the counts afresh, so a list that grew gets its larger room on the next
    // one; a connector still growing after four tries is given up, and find_display() passes on to
    // the next.
    for (int attempt = 0; attempt < 4; ++attempt) {
        connector = drm_mode_get_connector{};
        connector.connector_id = id;
        if (drm_ioctl(fd, DRM_IOCTL_MODE_GETCONNECTOR, &connector) != 0) return false;
        modes.assign(connector.count_modes, drm_mode_modeinfo{});
        encoders.assign(connector.count_encoders, 0);
        const std::uint32_t count_modes = connector.count_modes;
        const std::uint32_t count_encoders = connector.count_encoders;
        // The first call filled this count in too, but no array for properties is given, so it
        // must be zero again before the second.
        connector.count_props = 0;
        connector.modes_ptr = pointer_of(modes);
        connector.encoders_ptr = pointer_of(encoders);
        if (drm_ioctl(fd, DRM_IOCTL_MODE_GETCONNECTOR, &connector) != 0) return false;
        // The card answers with the real counts: room for 10 modes and an answer of 12 means a
        // list not filled, hence another try; an answer of 8 means that the last two entries are
        // blank and are cut off.
        if (connector.count_modes <= count_modes && connector.count_encoders <= count_encoders) {
            modes.resize(connector.count_modes);
            encoders.resize(connector.count_encoders);
            return true;
        }
    }
    return false;
}

// The first connected connector with a mode, and the CRTC that drives it now, else the first that
// one of its encoders can drive.
std::optional<Found> find_display(int fd) {
    drm_mode_card_res resources{};
    if (drm_ioctl(fd, DRM_IOCTL_MODE_GETRESOURCES, &resources) != 0) return std::nullopt;
    std::vector<std::uint32_t> crtcs(resources.count_crtcs);
    std::vector<std::uint32_t> connectors(resources.count_connectors);
    // Clearing drops the counts of framebuffers and encoders from the first call, for which no
    // arrays are given.
    resources = drm_mode_card_res{};
    resources.count_crtcs = static_cast<std::uint32_t>(crtcs.size());
    resources.count_connectors = static_cast<std::uint32_t>(connectors.size());
    resources.crtc_id_ptr = pointer_of(crtcs);
    resources.connector_id_ptr = pointer_of(connectors);
    if (drm_ioctl(fd, DRM_IOCTL_MODE_GETRESOURCES, &resources) != 0) return std::nullopt;
    // The counts may have changed between the calls. With room for 2 and an answer of 3, the 2
    // read are kept; with an answer of 1, the blank second is dropped.
    crtcs.resize(std::min<std::size_t>(crtcs.size(), resources.count_crtcs));
    connectors.resize(std::min<std::size_t>(connectors.size(), resources.count_connectors));

    for (const std::uint32_t id : connectors) {
        drm_mode_get_connector connector{};
        Found found;
        std::vector<std::uint32_t> encoders;
        if (!read_connector(fd, id, connector, found.modes, encoders)) continue;
        if (connector.connection != 1 || found.modes.empty()) continue;  // 1: connected
        found.connector_id = id;
        std::vector<std::uint32_t> candidates;
        if (connector.encoder_id != 0) candidates.push_back(connector.encoder_id);
        // The encoder in use goes first, so that a CRTC already driving the connector is preferred
        // to one that merely could. It comes again in the full list, which only repeats the same
        // tests.
        candidates.insert(candidates.end(), encoders.begin(), encoders.end());
        for (const std::uint32_t encoder_id : candidates) {
            drm_mode_get_encoder encoder{};
            encoder.encoder_id = encoder_id;
            if (drm_ioctl(fd, DRM_IOCTL_MODE_GETENCODER, &encoder) != 0) continue;
            if (encoder_id == connector.encoder_id && encoder.crtc_id != 0) {
                found.crtc_id = encoder.crtc_id;
                found.on_crtc = connectors_on(fd, found.crtc_id, connectors);
                return found;
            }
            // possible_crtcs has a bit for each position in the card's CRTC list, not for an id: a
            // mask of 2 picks crtcs[1]. The mask has 32 bits, hence the bound. on_crtc stays empty
            // on this path, and prepare() fills in for that.
            for (std::size_t i = 0; i < crtcs.size() && i < 32; ++i) {
                if ((encoder.possible_crtcs & (1U << i)) != 0) {
                    found.crtc_id = crtcs[i];
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

KmsDisplay::~KmsDisplay() { close(); }

// A card that gives master but fails a later step is closed and the next one tried; a refused
// master ends the search. `facts` then describes the last card tried, for console_way() to name
// the reason.
bool KmsDisplay::open(CardFacts& facts) {
    // The cards of /dev/dri (card0, card1, ...), in the order of their numbers; one that is not
    // there answers ENOENT.
    for (int number = 0; number < 16; ++number) {
        const std::string path = "/dev/dri/card" + std::to_string(number);
        const int fd = above_standard_streams(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
        if (fd < 0 && errno == ENOENT) continue;
        facts.card_exists = true;
        if (fd < 0) {
            facts.card_open_error = errno;
            continue;
        }
        facts.card_open_error = 0;
        fd_ = fd;
        if (prepare(facts)) return true;
        // prepare() may have stopped halfway; close() undoes just the parts whose members are set,
        // and drops master.
        close();
        if (!facts.master) return false;  // another program drives the display
    }
    return false;
}

// Each result is stored in its member as soon as it exists, so that after any false return close()
// can find and free it. display_found is set at the very end, so it stands for a buffer mapped and
// ready, not just for a connector found.
bool KmsDisplay::prepare(CardFacts& facts) {
    // The first to open a card without master becomes it; otherwise this asks for it.
    facts.master = drm_ioctl(fd_, DRM_IOCTL_SET_MASTER, nullptr) == 0;
    if (!facts.master) return false;
    master_ = true;
    drm_get_cap dumb{DRM_CAP_DUMB_BUFFER, 0};
    if (drm_ioctl(fd_, DRM_IOCTL_GET_CAP, &dumb) != 0 || dumb.value == 0) return false;
    const std::optional<Found> found = find_display(fd_);
    if (!found) return false;
    crtc_id_ = found->crtc_id;
    connector_id_ = found->connector_id;

    found_crtc_ = drm_mode_crtc{};
    found_crtc_.crtc_id = crtc_id_;
    found_crtc_valid_ = drm_ioctl(fd_, DRM_IOCTL_MODE_GETCRTC, &found_crtc_) == 0;
    std::optional<ModeSize> current;
    // A CRTC that is off has no mode in force; choose_mode() then goes by the display's preference
    // where 640 x 480 is not offered.
    if (found_crtc_valid_ && found_crtc_.mode_valid != 0)
        current = ModeSize{found_crtc_.mode.hdisplay, found_crtc_.mode.vdisplay};
    std::vector<OfferedMode> offered;
    for (const drm_mode_modeinfo& mode : found->modes) {
        const bool preferred = (mode.type & DRM_MODE_TYPE_PREFERRED) != 0;
        offered.push_back(OfferedMode{ModeSize{mode.hdisplay, mode.vdisplay}, preferred});
    }
    // `offered` was built one for one from found->modes, so the index chosen serves for both.
    const std::optional<std::size_t> chosen = choose_mode(offered, current);
    if (!chosen) return false;
    chosen_mode_ = found->modes[*chosen];
    width_ = chosen_mode_.hdisplay;
    height_ = chosen_mode_.vdisplay;

    drm_mode_create_dumb create{};
    create.width = static_cast<std::uint32_t>(width_);
    create.height = static_cast<std::uint32_t>(height_);
    create.bpp = 32;
    if (drm_ioctl(fd_, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) return false;
    handle_ = create.handle;
    // The card chooses the row length, which may exceed width * 4 (2560 bytes at 640 pixels);
    // drawing must step by pitch_, not by the width.
    pitch_ = create.pitch;
    map_size_ = static_cast<std::size_t>(create.size);
    drm_mode_fb_cmd framebuffer{};
    framebuffer.width = create.width;
    framebuffer.height = create.height;
    framebuffer.pitch = create.pitch;
    framebuffer.bpp = 32;
    // 24 bits of colour in 32-bit pixels: the top byte is unused, as in the pixels that
    // xrgb_palette() makes.
    framebuffer.depth = 24;
    framebuffer.handle = handle_;
    if (drm_ioctl(fd_, DRM_IOCTL_MODE_ADDFB, &framebuffer) != 0) return false;
    fb_id_ = framebuffer.fb_id;
    drm_mode_map_dumb map{};
    map.handle = handle_;
    if (drm_ioctl(fd_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return false;
    // The offset is a token from MAP_DUMB that names this buffer on the card's descriptor, not a
    // position in a file.
    void* mapped = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(map.offset));
    if (mapped == MAP_FAILED) return false;
    // Not cleared: the buffer is shown only once a picture is drawn into it whole.
    pixels_ = static_cast<std::uint32_t*>(mapped);
    // The CRTC found goes back with the connectors it drove (the one chosen where it drove none).
    found_connector_count_ = 0;
    for (const std::uint32_t id : found->on_crtc) {
        if (found_connector_count_ < found_connectors_.size()) found_connectors_[found_connector_count_++] = id;
    }
    if (found_connector_count_ == 0) found_connectors_[found_connector_count_++] = connector_id_;
    // The saved structure points into this object's own array, so put_back() can use it from a
    // signal handler without building a list. The object must therefore stay where it is.
    found_crtc_.set_connectors_ptr = reinterpret_cast<std::uintptr_t>(found_connectors_.data());
    found_crtc_.count_connectors = static_cast<std::uint32_t>(found_connector_count_);
    facts.display_found = true;
    return true;
}

// Needs master, and a picture already in the buffer, since the mode set makes it visible at once.
// Only the chosen connector is attached.
bool KmsDisplay::show() {
    if (fd_ < 0 || fb_id_ == 0) return false;
    drm_mode_crtc crtc{};
    crtc.crtc_id = crtc_id_;
    crtc.fb_id = fb_id_;
    crtc.set_connectors_ptr = reinterpret_cast<std::uintptr_t>(&connector_id_);
    crtc.count_connectors = 1;
    crtc.mode = chosen_mode_;
    crtc.mode_valid = 1;
    // Shown already while the card sets it, so that a signal's put_back meanwhile puts the CRTC
    // found back.
    shown_ = true;
    shown_ = drm_ioctl(fd_, DRM_IOCTL_MODE_SETCRTC, &crtc) == 0;
    return shown_;
}

// Some drivers copy the buffer to the display only when told that it changed. No rectangles are
// given, so the whole buffer counts as changed. ENOSYS means that the driver has no such call, and
// it is not asked again; after other errors the next flush tries anew.
void KmsDisplay::flush() {
    if (!shown_ || fb_id_ == 0 || dirty_unknown_) return;
    drm_mode_fb_dirty_cmd dirty{};
    dirty.fb_id = fb_id_;
    dirty_unknown_ = drm_ioctl(fd_, DRM_IOCTL_MODE_DIRTYFB, &dirty) != 0 && errno == ENOSYS;
}

// Runs in signal handlers too, so it makes plain ioctl calls only and restores errno for the code
// it interrupted. Once shown_ is false, a repeated call does nothing.
void KmsDisplay::put_back() {
    if (!shown_) return;
    const int saved_errno = errno;
    if (found_crtc_valid_ && found_crtc_.fb_id != 0 && found_crtc_.mode_valid != 0) {
        (void)::ioctl(fd_, DRM_IOCTL_MODE_SETCRTC, &found_crtc_);
    } else {
        // The CRTC was off: off again.
        drm_mode_crtc off{};
        // With no mode, framebuffer or connectors given, setting the CRTC turns it off.
        off.crtc_id = crtc_id_;
        (void)::ioctl(fd_, DRM_IOCTL_MODE_SETCRTC, &off);
    }
    shown_ = false;
    errno = saved_errno;
}

// The CRTC goes back first, because the card accepts that only from its master.
void KmsDisplay::release() {
    put_back();
    if (!master_ || fd_ < 0) return;
    const int saved_errno = errno;
    (void)::ioctl(fd_, DRM_IOCTL_DROP_MASTER, nullptr);
    master_ = false;
    errno = saved_errno;
}

// Regains master but shows nothing: release() left shown_ false, so the next present draws the
// picture and calls show() to set the mode again.
bool KmsDisplay::take() {
    if (fd_ < 0) return false;
    if (!master_) master_ = drm_ioctl(fd_, DRM_IOCTL_SET_MASTER, nullptr) == 0;
    return master_;
}

// The order matters: the CRTC found goes back while the card is still open and before the
// framebuffer is removed, since removing one on show turns its CRTC off. The framebuffer goes
// before the buffer it refers to. A second call, such as the destructor's, returns at once on fd_
// -1.
void KmsDisplay::close() {
    if (fd_ < 0) return;
    release();
    if (pixels_ != nullptr) ::munmap(pixels_, map_size_);
    pixels_ = nullptr;
    if (fb_id_ != 0) (void)drm_ioctl(fd_, DRM_IOCTL_MODE_RMFB, &fb_id_);
    fb_id_ = 0;
    if (handle_ != 0) {
        drm_mode_destroy_dumb destroy{handle_};
        (void)drm_ioctl(fd_, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    }
    handle_ = 0;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace quelfar::host::console
