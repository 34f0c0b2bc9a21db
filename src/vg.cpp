/*
 * Turns 2D shapes and text into anti-aliased pixels of an ARGB buffer. Shape calls pass their
 * points through the current transform at once and store device coordinates in one shared path.
 * vg_fill then adds the path's edges to a per-cell coverage accumulator, blends the colour row by
 * row and empties the path. Text only adds glyph outlines to the same path, so it appears at the
 * next vg_fill. Between vg_defer and vg_defer_end, fills of the chosen target are recorded
 * instead, for comparison with the previous recording and drawing by vg_defer_draw. All of this
 * state is file-wide and unlocked, so calls must not overlap between threads.
 */
#include "vg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct Transform {
    float a, b, c, d, e, f;
};

constexpr int kStackDepth = 16;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

argb_pixel* target = nullptr;
int pw = 0, ph = 0;

Transform m{1, 0, 0, 1, 0, 0};
Transform stack[kStackDepth];
int sp = 0;

// Device-space points (x, y pairs) and contour starts; grown by doubling, never shrunk.
float* pts = nullptr;
// Both count points, not floats: pts has room for 2 * cap values.
int npts = 0, cap = 0;
int* starts = nullptr;
int ncont = 0, ccap = 0;
// The last point added, before the transform. vg_quad starts its curve here.
float cx_ = 0, cy_ = 0;

// The coverage accumulator is all zeros between fills: compositing clears each cell
// it reads, so a fill never has to clear its whole box first.
float* acc = nullptr;
// Counted in cells. A row takes bw + 2 of them, so the row stride changes with the box of each
// fill.
size_t acc_cap = 0;
int bx0 = 0, by0 = 0, bw = 0, bh = 0;

// Damage record (vg_damage): per row of damage_target, the columns fills may change.
const argb_pixel* damage_target = nullptr;
int* damage_lo = nullptr;
int* damage_hi = nullptr;
int damage_rows = 0;

// Growth that cannot get memory keeps the old array: the shape is then cut short
// rather than the program stopped.
template <typename T>
bool grow(T*& array, int& capacity, int first, size_t per_entry) {
    // Capacity counts entries of per_entry values each. The point array starts at 4096 entries
    // (8192 floats) and goes to 8192 entries next. A failed realloc leaves the old block valid, so
    // array and capacity are changed only after success.
    int want = capacity ? capacity * 2 : first;
    T* bigger = static_cast<T*>(realloc(array, sizeof(T) * per_entry * size_t(want)));
    if (!bigger) return false;
    array = bigger;
    capacity = want;
    return true;
}

// Sets m to m * o, so the newest transform acts on points first. After vg_translate(10, 0) and
// vg_scale(2, 2), x = 3 lands at 3 * 2 + 10 = 16.
void mul(const Transform& o) {
    Transform n;
    n.a = m.a * o.a + m.c * o.b;
    n.b = m.b * o.a + m.d * o.b;
    n.c = m.a * o.c + m.c * o.d;
    n.d = m.b * o.c + m.d * o.d;
    n.e = m.a * o.e + m.c * o.f + m.e;
    n.f = m.b * o.e + m.d * o.f + m.f;
    m = n;
}

// Square root of the area factor, used as an average scale: vg_scale(2, 8) gives 4. Rotation and
// mirroring do not change it.
float device_scale() { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

// Must run before the contour's first point is added, because it stores the index that point will
// get.
void add_start() {
    if (ncont == ccap && !grow(starts, ccap, 256, 1)) return;
    starts[ncont++] = npts;
}

// Reverses the order of the points from index first to the end of the path.
void reverse_from(int first) {
    for (int i = first, j = npts - 1; i < j; ++i, --j) {
        std::swap(pts[2 * i], pts[2 * j]);
        std::swap(pts[2 * i + 1], pts[2 * j + 1]);
    }
}

// Makes the contour from point index first to the end of the path positively wound.
void fix_winding(int first) {
    int n = npts - first;
    if (n < 2) return;
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const float* p = &pts[2 * (first + i)];
        const float* q = &pts[2 * (first + (i + 1) % n)];
        sum += p[0] * q[1] - q[0] * p[1];
    }
    if (sum < 0) reverse_from(first);
}

// No point is repeated at the end, since filling joins the last point to the first.
void circle_contour(float x, float y, float r, int n) {
    vg_move(x + r, y);
    for (int i = 1; i < n; ++i) {
        float angle = kTwoPi * float(i) / float(n);
        vg_addp(x + r * std::cos(angle), y + r * std::sin(angle));
    }
}

// The vertex count follows the radius in device pixels: 10 pixels give 6 + 12 = 18, and large
// circles stop at 160.
int circle_vertices(float r) { return std::min(160, int(0.6f * r * device_scale()) + 12); }

// Adds one edge (device coordinates relative to the box) to the coverage accumulator.
void add_edge(float x0, float y0, float x1, float y1) {
    // A horizontal edge spans no height, so it adds no coverage.
    if (y0 == y1) return;
    // The edge is walked top to bottom. dir keeps its original direction as the sign of what it
    // adds.
    float dir = 1;
    if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1;
    }
    const float slope = (x1 - x0) / (y1 - y0);
    float x = x0, y = y0;
    int row;
    if (y0 < 0) {
        // The box is clipped at the target's top, so an edge may start above it. It is moved along
        // its slope to row 0.
        x = x0 - y0 * slope;
        y = 0;
        row = 0;
    } else {
        row = int(y0);
        if (row >= bh) return;
    }
    const float stop = std::min(y1, float(bh));
    const float fw = float(bw);
    for (; float(row) < stop && row < bh; ++row) {
        float dy = std::min(float(row + 1), stop) - std::max(y, float(row));
        if (dy > 0) {
            float nx = x + slope * dy;
            float d = dy * dir;
            // An edge left of the box is pressed into cell 0, so the pixels to its right still
            // count as covered. One right of the box lands in cell bw, which is never summed. That
            // spill and the A[i0 + 1] write need the two extra cells per row.
            float xa = std::clamp(std::min(x, nx), 0.0f, fw);
            float xb = std::clamp(std::max(x, nx), 0.0f, fw);
            int i0 = int(std::floor(xa)), i1 = int(std::ceil(xb));
            float* A = &acc[size_t(row) * size_t(bw + 2)];
            // Within one column the edge acts as a vertical line at its mean x. With d = 1 and x
            // from 3.2 to 3.6, mid is 0.4: cell 3 gets 0.6 and cell 4 gets 0.4, so the running sum
            // reaches 1 from cell 4 on.
            if (i1 <= i0 + 1) {
                float mid = (xa + xb) / 2 - float(i0);
                A[i0] += d - d * mid;
                A[i0 + 1] += d * mid;
            } else {
                // Across several columns each cell gets the increase in covered area, and the
                // shares add up to d. With d = 1 and x from 0.5 to 2.5, the cells get 0.0625,
                // 0.4375, 0.4375 and 0.0625, giving running sums of 0.0625, 0.5, 0.9375 and 1.
                float s = 1 / (xb - xa);
                float f0 = xa - float(i0);
                float a0 = s / 2 * (1 - f0) * (1 - f0);
                float f1 = xb - float(i1) + 1;
                float am = s / 2 * f1 * f1;
                A[i0] += d * a0;
                if (i1 == i0 + 2) {
                    A[i0 + 1] += d * (1 - a0 - am);
                } else {
                    float a1 = s * (1.5f - f0);
                    A[i0 + 1] += d * (a1 - a0);
                    for (int k = i0 + 2; k <= i1 - 2; ++k) A[k] += d * s;
                    A[i1 - 1] += d * (1 - (a1 + s * float(i1 - i0 - 3)) - am);
                }
                A[i1] += d * am;
            }
            x = nx;
        }
        // From the second row on, the edge enters at the row's top.
        y = float(row + 1);
    }
}

// Mixes colour over dst with weight k (0 to 255). The alpha byte of colour is ignored here, as
// callers have already worked it into k. k must not be 0: over a fully transparent dst, a would be
// 0 and the division below would fail.
argb_pixel blend(argb_pixel dst, argb_pixel colour, uint32_t k) {
    if (k >= 255) return colour | 0xFF000000u;
    const uint32_t v = 255 - k, da = dst >> 24;
    uint32_t out = 0;
    if (da == 255) {
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t dc = dst >> shift & 0xFF, sc = colour >> shift & 0xFF;
            out |= ((v * dc + k * sc + 127) / 255) << shift;
        }
        return out | 0xFF000000u;
    }
    // Colours are stored without alpha multiplied in, hence the division by the resulting alpha.
    // Over a transparent pixel with k = 128, a is 128 and the channels come out as the source's
    // own.
    const uint32_t a = k + (da * v) / 255;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t dc = dst >> shift & 0xFF, sc = colour >> shift & 0xFF;
        out |= ((k * sc + (da * dc * v) / 255) / a) << shift;
    }
    return out | a << 24;
}

void empty_path() {
    npts = 0;
    ncont = 0;
}

// Cells [x, end) of an accumulator row that are all zero (either sign), from x on.
int zero_run_end(const float* A, int x, int end) {
    while (x + 2 <= end) {
        uint64_t two;
        std::memcpy(&two, A + x, sizeof two);
        // Tests two floats at once. The mask drops both sign bits, so -0.0 counts as zero as well.
        if (two & 0x7FFFFFFF7FFFFFFFull) break;
        x += 2;
    }
    while (x < end && A[x] == 0.0f) ++x;
    return x;
}

// The blend factor of a coverage (the running sum of a row), 0 for none.
uint32_t coverage_k(float sum, uint32_t alpha) {
    const float cover = std::fabs(sum);
    // Drops the tiny remainders that rounding leaves where edges should cancel exactly.
    if (cover < 0.002f) return 0;
    // Overlapping shapes can sum above 1, which is held at full alpha. Half coverage at alpha 255
    // gives 127.5 + 0.5 = 128.
    return cover >= 1 ? alpha : uint32_t(float(alpha) * cover + 0.5f);
}

// One row of the box: each pixel takes the colour by the running sum of the cells up
// to it. Where cells are zero the sum and so the coverage stay the same: such runs are
// filled or blended whole (adding a zero never changes the sum's value).
void composite_row(float* A, argb_pixel* row, argb_pixel colour, uint32_t alpha) {
    float sum = 0;
    int x = 0;
    while (x < bw) {
        if (A[x] != 0.0f) {
            sum += A[x];
            // Clearing as it goes keeps the accumulator all zeros for the next fill.
            A[x] = 0;
            if (const uint32_t k = coverage_k(sum, alpha)) row[x] = blend(row[x], colour, k);
            ++x;
            continue;
        }
        // A[x] is zero here, so the run holds at least one cell and the loop moves on.
        const int end = zero_run_end(A, x, bw);
        const uint32_t k = coverage_k(sum, alpha);
        if (k >= 255) {
            std::fill(row + x, row + end, colour | 0xFF000000u);
        } else if (k > 0) {
            // Flat backgrounds: the same destination gives the same result.
            argb_pixel last_in = row[x], last_out = blend(last_in, colour, k);
            for (int i = x; i < end; ++i) {
                if (row[i] != last_in) {
                    last_in = row[i];
                    last_out = blend(last_in, colour, k);
                }
                row[i] = last_out;
            }
        }
        x = end;
    }
    // The two spill cells lie outside the loop but may have been written by add_edge.
    A[bw] = A[bw + 1] = 0;
}

}  // namespace

// The buffer is borrowed and must outlive its use as target. Rows are exactly width pixels apart.
// Saved transforms are dropped, but the current one stays until vg_reset.
void vg_target(argb_pixel* pixels, int width, int height) {
    target = pixels;
    pw = width;
    ph = height;
    sp = 0;
}

// The two arrays belong to the caller and need rows entries each. Fills only widen the ranges, so
// the caller must set each row to an empty range (low above high) beforehand. The high column is
// exclusive. If either array is null, recording is off.
void vg_damage(const argb_pixel* pixels, int* row_lo, int* row_hi, int rows) {
    damage_target = row_lo && row_hi ? pixels : nullptr;
    damage_lo = row_lo;
    damage_hi = row_hi;
    damage_rows = rows;
}

void vg_clear(argb_pixel colour) {
    if (!target || pw <= 0 || ph <= 0) return;
    std::fill(target, target + size_t(pw) * size_t(ph), colour);
}

void vg_reset() { m = {1, 0, 0, 1, 0, 0}; }

// Holds up to 16 saved transforms. A push beyond that is ignored, so nesting must stay within this
// depth for pops to match.
void vg_push() {
    if (sp < kStackDepth) stack[sp++] = m;
}

void vg_pop() {
    if (sp > 0) m = stack[--sp];
}

void vg_translate(float tx, float ty) { mul({1, 0, 0, 1, tx, ty}); }
void vg_scale(float sx, float sy) { mul({sx, 0, 0, sy, 0, 0}); }

// Turns +x towards +y: 90 degrees takes (1, 0) to (0, 1).
void vg_rotate(float degrees) {
    float r = degrees * kPi / 180;
    float c = std::cos(r), s = std::sin(r);
    mul({c, s, -s, c, 0, 0});
}

// Shifts x in proportion to y: 45 degrees moves (0, 10) to (10, 10).
void vg_skewx(float degrees) { mul({1, 0, std::tan(degrees * kPi / 180), 1, 0, 0}); }

void vg_begin() { empty_path(); }

// The transform is applied now, so later changes to it do not move points already added.
void vg_addp(float x, float y) {
    if (npts == cap && !grow(pts, cap, 4096, 2)) return;
    pts[2 * npts] = m.a * x + m.c * y + m.e;
    pts[2 * npts + 1] = m.b * x + m.d * y + m.f;
    ++npts;
    cx_ = x;
    cy_ = y;
}

void vg_move(float x, float y) {
    add_start();
    vg_addp(x, y);
}

void vg_line(float x, float y) { vg_addp(x, y); }

void vg_quad(float qx, float qy, float x, float y) {
    // Copied because each vg_addp below overwrites the current point.
    const float x0 = cx_, y0 = cy_;
    // Length of the control polygon in device pixels, an upper bound for the curve's length under
    // uniform scaling. A value of 30 gives 30 / 3 + 2 = 12 segments; from 64 on it is 24.
    float e = (std::fabs(qx - x0) + std::fabs(qy - y0) + std::fabs(x - qx) + std::fabs(y - qy)) * device_scale();
    int n = e < 2 ? 1 : e < 64 ? int(e / 3) + 2 : 24;
    for (int i = 1; i <= n; ++i) {
        float t = float(i) / float(n), u = 1 - t;
        // The end point is used as given, so rounding leaves no gap to the next segment.
        if (i == n) vg_addp(x, y);
        else vg_addp(u * u * x0 + 2 * u * t * qx + t * t * x, u * u * y0 + 2 * u * t * qy + t * t * y);
    }
}

// Nothing to do: fill_path joins each contour's last point to its first.
void vg_close() {}

void vg_poly(const float* xy, int n) {
    if (n <= 0) return;
    int first = npts;
    vg_move(xy[0], xy[1]);
    for (int i = 1; i < n; ++i) vg_addp(xy[2 * i], xy[2 * i + 1]);
    fix_winding(first);
}

// Negative sizes work too, since vg_poly corrects the winding.
void vg_rect(float x, float y, float w, float h) {
    const float xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    vg_poly(xy, 4);
}

void vg_circle(float x, float y, float r) {
    int first = npts;
    circle_contour(x, y, r, circle_vertices(r));
    fix_winding(first);
}

void vg_ring(float x, float y, float outer, float thickness) {
    int n = circle_vertices(outer);
    int first = npts;
    circle_contour(x, y, outer, n);
    fix_winding(first);
    first = npts;
    circle_contour(x, y, outer - thickness, n);
    fix_winding(first);
    // The inner circle runs against the outer one, so inside it the windings sum to 1 - 1 = 0 and
    // the hole stays empty.
    reverse_from(first);
}

// Builds one rectangle per segment and a disc at each point, which gives round joins and ends. All
// are wound the same way, so overlaps add up and are capped at full coverage instead of
// cancelling. For (0, 0) to (10, 0) at width 4, the rectangle spans y from -2 to 2.
void vg_stroke(const float* xy, int n, uint8_t closed, float width) {
    const float h = width / 2;
    const int segments = closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const float px = xy[2 * i], py = xy[2 * i + 1];
        const float qx = xy[2 * ((i + 1) % n)], qy = xy[2 * ((i + 1) % n) + 1];
        const float len = std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py));
        // Avoids dividing by a zero length. The discs still mark the point.
        if (len < 0.0001f) continue;
        const float nx = -(qy - py) / len * h, ny = (qx - px) / len * h;
        const float quad[8] = {px + nx, py + ny, qx + nx, qy + ny, qx - nx, qy - ny, px - nx, py - ny};
        vg_poly(quad, 4);
    }
    for (int i = 0; i < n; ++i) vg_circle(xy[2 * i], xy[2 * i + 1], h);
}

namespace {

// Fills one path (device points p, n of them, contours starting at the indices st)
// into the target.
void fill_path(const float* p, int n, const int* st, int nc, argb_pixel colour) {
    float minx = p[0], maxx = p[0], miny = p[1], maxy = p[1];
    for (int i = 1; i < n; ++i) {
        minx = std::min(minx, p[2 * i]);
        maxx = std::max(maxx, p[2 * i]);
        miny = std::min(miny, p[2 * i + 1]);
        maxy = std::max(maxy, p[2 * i + 1]);
    }
    // Points far outside int range are clamped before the box is taken.
    constexpr float kLimit = 1 << 24;
    minx = std::clamp(minx, -kLimit, kLimit);
    miny = std::clamp(miny, -kLimit, kLimit);
    maxx = std::clamp(maxx, -kLimit, kLimit);
    maxy = std::clamp(maxy, -kLimit, kLimit);
    // The box is clipped to the target, with one spare column and row at the far side. For x from
    // 2.5 to 5.2, bx0 is 2 and bw is 6 + 1 - 2 = 5.
    bx0 = std::max(0, int(std::floor(minx)));
    by0 = std::max(0, int(std::floor(miny)));
    bw = std::min(int(std::ceil(maxx)) + 1, pw) - bx0;
    bh = std::min(int(std::ceil(maxy)) + 1, ph) - by0;
    if (bw <= 0 || bh <= 0) return;
    const size_t cells = size_t(bw + 2) * size_t(bh);
    if (cells > acc_cap) {
        // The old cells are all zero, so nothing needs copying. calloc matters, as the new block
        // must start at zero. If it fails, this fill is skipped and the old block stays in use.
        float* bigger = static_cast<float*>(calloc(cells, sizeof(float)));
        if (!bigger) return;
        free(acc);
        acc = bigger;
        acc_cap = cells;
    }
    // Records the whole clipped box, which may be wider than the pixels that really change.
    if (target == damage_target) {
        for (int r = by0; r < by0 + bh && r < damage_rows; ++r) {
            damage_lo[r] = std::min(damage_lo[r], bx0);
            damage_hi[r] = std::max(damage_hi[r], bx0 + bw);
        }
    }

    for (int c = 0; c < nc; ++c) {
        const int first = st[c], last = c + 1 < nc ? st[c + 1] : n;
        for (int i = first; i < last; ++i) {
            // The last point of a contour connects back to its first.
            const int j = i + 1 < last ? i + 1 : first;
            add_edge(p[2 * i] - float(bx0), p[2 * i + 1] - float(by0), p[2 * j] - float(bx0), p[2 * j + 1] - float(by0));
        }
    }

    const uint32_t alpha = colour >> 24;
    // Runs even for alpha 0, because this pass is also what clears the accumulator.
    for (int r = 0; r < bh; ++r)
        composite_row(&acc[size_t(r) * size_t(bw + 2)], &target[size_t(by0 + r) * size_t(pw) + size_t(bx0)], colour,
                      alpha);
}

// Deferred fills (vg_defer): the fills of one recording, and of the one before.
struct fill_record {
    uint32_t colour;
    int32_t npts, ncont;
};
struct recording {
    std::vector<fill_record> fills;
    std::vector<float> points;
    std::vector<int> starts;
    int width = 0, height = 0;
    // The sizes are compared first, so memcmp stays inside both arrays. Comparing bytes treats 0.0
    // and -0.0 as different, which costs at most a needless redraw.
    bool same_as(const recording& o) const {
        return width == o.width && height == o.height && fills.size() == o.fills.size() &&
               points.size() == o.points.size() && starts.size() == o.starts.size() &&
               std::memcmp(fills.data(), o.fills.data(), fills.size() * sizeof(fill_record)) == 0 &&
               std::memcmp(points.data(), o.points.data(), points.size() * sizeof(float)) == 0 &&
               std::memcmp(starts.data(), o.starts.data(), starts.size() * sizeof(int)) == 0;
    }
    void clear() {
        fills.clear();
        points.clear();
        starts.clear();
    }
};
// Three 4-byte fields without padding, so memcmp sees no undefined bytes.
static_assert(sizeof(fill_record) == 12);
const argb_pixel* deferred_target = nullptr;
recording rec_now, rec_last;

}  // namespace

// Only fills are held back: vg_clear still writes to the target at once.
void vg_defer(const argb_pixel* pixels) {
    deferred_target = pixels;
    rec_now.clear();
    rec_now.width = rec_now.height = 0;
}

// Returns whether the recording differs from the previous one. The swap makes the new recording
// the one vg_defer_draw uses, so drawing comes after this call.
bool vg_defer_end() {
    deferred_target = nullptr;
    const bool changed = !rec_now.same_as(rec_last);
    std::swap(rec_now, rec_last);
    return changed;
}

void vg_defer_draw() {
    // Recorded points are device coordinates, so they fit only a target of the same size. The
    // current transform has no effect on them.
    if (!target || rec_last.width != pw || rec_last.height != ph) return;
    const float* p = rec_last.points.data();
    const int* st = rec_last.starts.data();
    for (const fill_record& f : rec_last.fills) {
        fill_path(p, f.npts, st, f.ncont, f.colour);
        p += 2 * f.npts;
        st += f.ncont;
    }
}

void vg_fill(argb_pixel colour) {
    if (npts == 0) return;
    if (!target) return;
    if (target == deferred_target) {
        rec_now.width = pw;
        rec_now.height = ph;
        rec_now.fills.push_back({colour, npts, ncont});
        // Copied, because the shared path is emptied below and reused.
        rec_now.points.insert(rec_now.points.end(), pts, pts + 2 * npts);
        rec_now.starts.insert(rec_now.starts.end(), starts, starts + ncont);
    } else {
        fill_path(pts, npts, starts, ncont, colour);
    }
    empty_path();
}

// ---- Text ----

#include <stb_truetype.h>

#include "ui_fonts.h"

namespace {

stbtt_fontinfo fonts[vg_font_count];
bool font_ok[vg_font_count];
bool fonts_init = false;

// Runs once, on first use. Fonts without data or rejected by stb_truetype stay marked unusable, so
// font_ok must be checked before a font is used.
void init_fonts() {
    if (fonts_init) return;
    fonts_init = true;
    for (int i = 0; i < vg_font_count; ++i)
        font_ok[i] = vg_font_size[i] > 0 && stbtt_InitFont(&fonts[i], vg_font_data[i], 0) != 0;
}

// Decodes one UTF-8 character without reading past the terminator; returns the bytes used.
int decode_utf8(const unsigned char* s, uint32_t* cp) {
    const unsigned char b = s[0];
    // The lead byte sets the length. A stray continuation byte (0x80 to 0xBF) counts as one
    // character with its own value.
    int len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    int used = 1;
    while (used < len && s[used] != 0) ++used;
    if (used == 1) {
        *cp = b;
        return 1;
    }
    static constexpr uint32_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t v = b & kLeadMask[used];
    // Each further byte adds six bits: E3 81 82 gives 3, then 0xC1, then 0x3042.
    for (int i = 1; i < used; ++i) v = v << 6 | (s[i] & 0x3F);
    *cp = v;
    return used;
}

// px is the height from ascent to descent, not the em size. With ascent 800 and descent -200, 20
// pixels give a scale of 0.02.
float font_scale(int font, float px) {
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&fonts[font], &ascent, &descent, &gap);
    return px / float(ascent - descent);
}

// Font y points up and device y down, so y is subtracted. The outline keeps its own winding, since
// its opposing contours form the holes in letters.
void draw_glyph(int font, int glyph, float scale, float ox, float y) {
    stbtt_vertex* v = nullptr;
    int n = stbtt_GetGlyphShape(&fonts[font], glyph, &v);
    for (int i = 0; i < n; ++i) {
        const float vx = ox + scale * float(v[i].x), vy = y - scale * float(v[i].y);
        if (v[i].type == STBTT_vmove) vg_move(vx, vy);
        else if (v[i].type == STBTT_vcurve) vg_quad(ox + scale * float(v[i].cx), y - scale * float(v[i].cy), vx, vy);
        else vg_addp(vx, vy);
    }
    stbtt_FreeShape(&fonts[font], v);
}

// Measuring and drawing share this loop, so vg_text_w returns the width that vg_text will use.
float run(int font, const char* text, bool draw, float px, float x, float y) {
    if (font < 0 || font >= vg_font_count || !text) return 0;
    init_fonts();
    float pen = 0;
    int prev_glyph = -1, prev_font = -1;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        uint32_t cp;
        s += decode_utf8(s, &cp);
        int use = font;
        int glyph = font_ok[font] ? stbtt_FindGlyphIndex(&fonts[font], int(cp)) : 0;
        // Glyph 0 means the font lacks the character. Font 2 then stands in below 0x3000 and font
        // 4 from there up. If that font is unusable, the character is skipped and takes no width.
        if (glyph == 0) {
            use = cp < 0x3000 ? 2 : 4;
            if (!font_ok[use]) continue;
            glyph = stbtt_FindGlyphIndex(&fonts[use], int(cp));
        }
        const float scale = font_scale(use, px);
        // Glyph indices belong to one font, so a pair is kerned only when both come from the same
        // one.
        if (prev_glyph >= 0 && prev_font == use)
            pen += scale * float(stbtt_GetGlyphKernAdvance(&fonts[use], prev_glyph, glyph));
        if (draw) draw_glyph(use, glyph, scale, x + pen, y);
        int advance, bearing;
        stbtt_GetGlyphHMetrics(&fonts[use], glyph, &advance, &bearing);
        pen += scale * float(advance);
        prev_glyph = glyph;
        prev_font = use;
    }
    return pen;
}

}  // namespace

float vg_text(int font, const char* text, float px, float x, float y) { return run(font, text, true, px, x, y); }

float vg_text_w(int font, const char* text, float px) { return run(font, text, false, px, 0, 0); }

float vg_ascent(int font, float px) {
    // Must come before the check, as it sets font_ok.
    init_fonts();
    if (font < 0 || font >= vg_font_count || !font_ok[font]) return px * 0.75f;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&fonts[font], &ascent, &descent, &gap);
    return px / float(ascent - descent) * float(ascent);
}

// Breaks at spaces only and returns the height of the lines drawn; y is the baseline of the first.
// A word wider than max_width gets a line of its own, because the first word on a line is not
// measured. This also ensures that each pass consumes text.
float vg_text_wrap(int font, const char* text, float px, float x, float y, float max_width, float line_height) {
    if (!text || !*text) return 0;
    char line[512];
    const char* p = text;
    int lines = 0;
    while (*p) {
        // Grow the line word by word: a candidate is the text up to the end of the next
        // word, with the blanks before it.
        size_t taken = 0;
        bool first = true;
        for (;;) {
            size_t end = taken;
            while (p[end] == ' ') ++end;
            if (!p[end]) {
                if (first) taken = end;   // only blanks left: they stay on this line
                break;
            }
            while (p[end] && p[end] != ' ') ++end;
            if (end > 510) {
                // 511 bytes plus the terminator fill the 512-byte buffer exactly.
                if (first) taken = 511;   // not even one word fits the buffer: cut it
                break;
            }
            if (!first) {
                memcpy(line, p, end);
                line[end] = 0;
                if (vg_text_w(font, line, px) > max_width) break;
            }
            taken = end;
            first = false;
        }
        // Copied again because the buffer may still hold the longer candidate that was rejected.
        memcpy(line, p, taken);
        line[taken] = 0;
        run(font, line, true, px, x, y + float(lines) * line_height);
        ++lines;
        p += taken;
        while (*p == ' ') ++p;
    }
    return float(lines) * line_height;
}
