// VDP: ports, DMA, status, interrupts and the line renderer.
#include "vdp.h"

#include <cstring>

vdp_state vdp;
int32_t vdp_exl = 0;
int32_t vdp_exr = 0;
vdp_plane_ext_fn vdp_plane_ext = nullptr;
vdp_plane_remap_fn vdp_plane_remap = nullptr;
vdp_vram_dma_fn vdp_vram_dma = nullptr;

uint8_t vdp_read8(uint32_t) { return 0xFF; }
uint16_t vdp_read16(uint32_t) { return 0xFFFF; }
void vdp_write8(uint32_t, uint8_t) {}
void vdp_write16(uint32_t, uint16_t) {}
uint16_t vdp_hv() { return 0; }
int vdp_ipl() { return 0; }
void vdp_iack(int) {}
void vdp_frame_start() {}
void vdp_line(int line) { (void)line; }
void vdp_reset() {
    std::memset(&vdp, 0, sizeof vdp);
    vdp.status = 0x3400;
    vdp.width = 256;
    vdp.lines = 224;
}
void render_plane(uint8_t*, int, int, int, int) {}
void vdp_state_fields(void (*)(void*, void*, size_t), void*) {}
