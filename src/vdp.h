// VDP: video memories, registers, data/control ports, DMA, status, interrupts and the
// line renderer that fills the frame buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest line the renderer produces: the normal width plus the widescreen columns.
constexpr int VDP_MAX_WIDTH = 448;
constexpr int VDP_MAX_LINES = 240;

// The bits a colour-RAM and a vertical-scroll-RAM word keep; the others read as 0.
constexpr uint16_t VDP_CRAM_MASK = 0x0EEE;
constexpr uint16_t VDP_VSRAM_MASK = 0x07FF;
constexpr unsigned VDP_VSRAM_WORDS = 40;

struct vdp_state {
    uint8_t vram[65536];     // console byte order: even address = high byte of the word
    uint16_t cram[64];       // only the bits of VDP_CRAM_MASK are stored
    uint16_t vsram[VDP_VSRAM_WORDS];   // only the bits of VDP_VSRAM_MASK; 2n plane A, 2n+1 plane B
    uint8_t regs[24];
    uint16_t addr;           // data-port access address
    uint8_t code;            // CD5-CD0: bits 0-3 target/direction, bit 5 DMA
    uint8_t pending;         // first word of a two-word command seen
    uint8_t fill_armed;      // a DMA fill waits for its data word
    uint8_t reserved0;
    uint16_t status;         // fixed status bits, 0x3400
    uint32_t reserved1;
    int32_t hint_counter;
    uint8_t vint;
    uint8_t hint;
    uint16_t readbuf;        // last data-port read
    uint32_t reserved2;
    int32_t width;           // 320 (H40) or 256 (H32)
    int32_t dma_stall;       // main-CPU clocks owed for 68000-to-VDP DMA
    // Not saved from here on.
    uint32_t frame[VDP_MAX_LINES][VDP_MAX_WIDTH];  // 0xRRGGBB
    int32_t line_width[VDP_MAX_LINES];
    int32_t lines;           // 224 or 240
};

// The saved block (everything before the picture) has a fixed byte image.
static_assert(offsetof(vdp_state, cram) == 0x10000);
static_assert(offsetof(vdp_state, vsram) == 0x10080);
static_assert(offsetof(vdp_state, regs) == 0x100D0);
static_assert(offsetof(vdp_state, addr) == 0x100E8);
static_assert(offsetof(vdp_state, code) == 0x100EA);
static_assert(offsetof(vdp_state, fill_armed) == 0x100EC);
static_assert(offsetof(vdp_state, status) == 0x100EE);
static_assert(offsetof(vdp_state, hint_counter) == 0x100F4);
static_assert(offsetof(vdp_state, vint) == 0x100F8);
static_assert(offsetof(vdp_state, readbuf) == 0x100FA);
static_assert(offsetof(vdp_state, width) == 0x10100);
static_assert(offsetof(vdp_state, dma_stall) == 0x10104);
static_assert(offsetof(vdp_state, frame) == 0x10108);
constexpr size_t VDP_SAVED_BLOCK = offsetof(vdp_state, frame);  // 65,800 bytes

extern vdp_state vdp;

// Widescreen hook points, set every frame by the widescreen code. Empty hooks and zero
// extra columns give the console's normal picture.
// Pixel source for a plane column outside 0..width-1: plane 0 = B, 1 = A. Returns a
// negative number to decline, else a 4-bit colour index (0 = transparent).
using vdp_plane_ext_fn = int (*)(int plane, int line, int column, int hscroll, int plane_row);
// Column whose plane pixels are shown at a column outside 0..width-1; may add a vertical
// offset through *dy (0 on entry). VDP_REMAP_TRANSPARENT makes the pixel transparent.
using vdp_plane_remap_fn = int (*)(int plane, int column, int line, int* dy, int plane_row);
// Called before the first word of every 68000-to-VDP DMA into VRAM.
using vdp_vram_dma_fn = void (*)(uint32_t vram_address, uint32_t source_address, uint32_t words);
constexpr int VDP_REMAP_TRANSPARENT = -100000;

extern int32_t vdp_exl;  // extra columns left of the picture
extern int32_t vdp_exr;  // extra columns right of the picture
extern vdp_plane_ext_fn vdp_plane_ext;
extern vdp_plane_remap_fn vdp_plane_remap;
extern vdp_vram_dma_fn vdp_vram_dma;

// Ports, by the low five bits of the address (the caller decodes the C00000 region).
uint8_t vdp_read8(uint32_t address);
uint16_t vdp_read16(uint32_t address);
void vdp_write8(uint32_t address, uint8_t value);
void vdp_write16(uint32_t address, uint16_t value);
uint16_t vdp_hv();

// Interrupts: level the VDP asks of the main CPU (6, 4 or 0), and its acknowledge.
int vdp_ipl();
void vdp_iack(int level);

// Scheduler calls: once per frame, then once per line 0-261 at master clock 2560.
void vdp_frame_start();
void vdp_line(int line);
void vdp_reset();

// One plane into a line buffer (index = column + vdp_exl); plane 0 = B, 1 = A. For plane A
// the normal columns window_start..window_end-1 are left to the window.
void render_plane(uint8_t* buffer, int line, int plane, int window_start, int window_end);

// Save states: the block of vdp before the picture, then the sprite cache, odd-frame flag,
// current line, word-RAM DMA latch and the two sprite flags, through ser_bytes.
struct ser_ctx;
void vdp_serialize(ser_ctx* ctx);
