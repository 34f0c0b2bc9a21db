| origin: 0xFF0000
| Initial program for the headless-runner tests. Every vertical interrupt appends one
| 4-byte record to a table at 0xFF9000 (indexed by the interrupt count, 1024 records):
| the port-1 pad byte read with TH high, the byte read with TH low, the byte at 0xFF8100
| (which the input scripts poke), and a 0. The picture is a blue background with display
| on; VRAM word 0x8000 (outside every table the picture uses) is 0x1234 and CRAM entry 0
| is 0x0E00, so the dumps show their byte orders.
    .equ    FRAMES, 0xFF8000
    .equ    POKED, 0xFF8100
    .equ    TABLE, 0xFF9000
    .equ    VINT_SLOT, 0xFFFD06
    .equ    IO_DATA1, 0xA10003
    .equ    IO_CTRL1, 0xA10009
    .equ    VDP_DATA, 0xC00000
    .equ    VDP_CTRL, 0xC00004

start:
    move.w  #0x2700,sr
    move.b  #0x40,IO_CTRL1          | TH is an output
    move.b  #0x40,IO_DATA1
    move.w  #0x8700,VDP_CTRL        | background: colour 0
    move.l  #0xC0000000,VDP_CTRL    | CRAM write, address 0
    move.w  #0x0E00,VDP_DATA
    move.l  #0x40000002,VDP_CTRL    | VRAM write, address 0x8000
    move.w  #0x1234,VDP_DATA
    move.w  #0x4EF9,VINT_SLOT       | JMP vint
    move.l  #vint,VINT_SLOT+2
    move.w  #0x8174,VDP_CTRL        | display on, vertical interrupt on
    move.w  #0x2000,sr
idle:
    addq.l  #1,d7
    bra.s   idle

vint:
    movem.l d0/a0,-(sp)
    move.w  FRAMES,d0
    andi.w  #0x3FF,d0
    lsl.w   #2,d0
    lea     TABLE,a0
    adda.w  d0,a0
    move.b  #0x40,IO_DATA1          | TH high: C B Right Left Down Up
    nop
    move.b  IO_DATA1,(a0)+
    move.b  #0x00,IO_DATA1          | TH low: Start A 0 0 Down Up
    nop
    move.b  IO_DATA1,(a0)+
    move.b  #0x40,IO_DATA1
    move.b  POKED,(a0)+
    clr.b   (a0)
    addq.w  #1,FRAMES
    movem.l (sp)+,d0/a0
    rte
