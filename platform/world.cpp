// The world window and the two points of a figure.
//
// A figure's points are recorded by set_first_point / set_second_point and converted only when
// the drawing operation runs. Conversion works in extended precision (long double, a 64-bit
// significand on x86-64): the single coordinate and the double bounds and scale factors are
// widened, their difference and product formed, and the product rounded to the nearest integer,
// ties to even. Pixel positions are 16-bit: a position beyond -32768..32767 saturates to the
// nearer bound, so a far-away point still lies on the correct side of every viewport edge.
#include <cmath>
#include <limits>
#include <utility>

#include "platform/graph.hpp"
#include "platform/graph_internal.hpp"
#include "platform/machine.hpp"
#include "platform/program.hpp"

namespace quelfar::platform {
namespace {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits >= 64, "conversion needs a 64-bit significand");

// The 16-bit position of origin + R(offset); saturates beyond the 16-bit range.
std::int16_t position(std::int16_t origin, Extended offset) {
    if (std::isnan(offset)) fail(error_illegal_function_call);
    // std::rint rounds in the rounding mode in force, which this program never changes from
    // the default: to nearest, ties to even. (nearbyint would also save and restore the
    // floating-point environment on each call, for a flag that nothing reads.)
    const Extended rounded = std::rint(offset) + origin;
    if (rounded < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    if (rounded > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    // lrint converts the whole number as it stands, without the switch of the x87 rounding
    // mode that a truncating cast costs.
    return static_cast<std::int16_t>(std::lrint(rounded));
}

// The 16-bit position of origin + offset for an integer offset; saturates likewise.
std::int16_t position(std::int16_t origin, std::int16_t offset) {
    const int sum = origin + offset;
    if (sum < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    if (sum > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(sum);
}

void record(PointSlot& slot, std::int16_t x, std::int16_t y) {
    slot = PointSlot{PointSlot::Form::integers, x, y, 0.0F, 0.0F};
}

void record(PointSlot& slot, float x, float y) { slot = PointSlot{PointSlot::Form::singles, 0, 0, x, y}; }

}  // namespace

void set_world_window(float x1, float y1, float x2, float y2, std::int16_t y_downward) {
    enter_service(ServiceFamily::graph);
    WorldWindow& window = machine().drawing.world_window;
    window.on = false;
    if (!graphics_showing()) fail(error_illegal_function_call);
    // Also refuses NaN corners, which compare unequal but order nothing.
    if (!(x1 < x2 || x2 < x1) || !(y1 < y2 || y2 < y1)) fail(error_illegal_function_call);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);

    const Viewport& v = machine().drawing.viewport;
    window.xmin = x1;
    window.xmax = x2;
    window.ymin = y1;
    window.ymax = y2;
    window.sx = static_cast<double>(static_cast<Extended>(v.right - v.left) /
                                    (static_cast<Extended>(window.xmax) - window.xmin));
    window.sy = static_cast<double>(static_cast<Extended>(v.bottom - v.top) /
                                    (static_cast<Extended>(window.ymax) - window.ymin));
    window.y_downward = y_downward != 0;
    window.on = true;
}

void set_first_point(std::int16_t x, std::int16_t y) {
    enter_service(ServiceFamily::graph);
    record(machine().drawing.first_point, x, y);
}

void set_first_point(float x, float y) {
    enter_service(ServiceFamily::graph);
    record(machine().drawing.first_point, x, y);
}

void set_second_point(std::int16_t x, std::int16_t y) {
    enter_service(ServiceFamily::graph);
    record(machine().drawing.second_point, x, y);
}

PixelPoint convert_point(PointSlot& slot) {
    DrawingState& drawing = machine().drawing;
    if (!graphics_showing()) fail(error_illegal_function_call);
    if (slot.form == PointSlot::Form::empty) fail(error_illegal_function_call);

    const Viewport& v = drawing.viewport;
    const WorldWindow& w = drawing.world_window;
    PixelPoint p{};
    if (w.on) {
        // An integer coordinate becomes a single first; every int16 is exact as a single.
        const bool singles = slot.form == PointSlot::Form::singles;
        const Extended x = singles ? slot.fx : static_cast<float>(slot.ix);
        const Extended y = singles ? slot.fy : static_cast<float>(slot.iy);
        p.x = position(v.left, (x - w.xmin) * w.sx);
        p.y = position(v.top, w.y_downward ? (y - w.ymin) * w.sy : (w.ymax - y) * w.sy);
    } else if (slot.form == PointSlot::Form::integers) {
        p.x = position(v.left, slot.ix);
        p.y = position(v.top, slot.iy);
    } else {
        p.x = position(v.left, static_cast<Extended>(slot.fx));
        p.y = position(v.top, static_cast<Extended>(slot.fy));
    }
    drawing.last_point = p;
    slot = PointSlot{};
    return p;
}

PixelPoint figure_start() {
    DrawingState& drawing = machine().drawing;
    if (drawing.first_point.form == PointSlot::Form::empty) return drawing.last_point;
    return convert_point(drawing.first_point);
}

}  // namespace quelfar::platform
